// The rating record of one site, its JSON forms and its rating classes.
#pragma once
#include <atlbase.h>
#include <json/value.h>
#include <windows.h>
#include <zel/text.h>

#include <array>
#include <string>
#include <string_view>

#include "zel_gpb.pb.h"

// Content categories, in the order of CSiteRating::flags and of the JSON texts.
enum RatingFlag {
  kFlagShopping,
  kFlagSocial,
  kFlagNews,
  kFlagIt,
  kFlagCorporate,
  kFlagPornography,
  kFlagViolence,
  kFlagGambling,
  kFlagDrugs,
  kFlagIllegal,
  kFlagCount
};
extern const char* const kRatingFlagNames[kFlagCount];

class CSiteRating {
 public:
  CSiteRating();

  // Back to "no rating"; keeps phishing and userVote.
  void Reset();

  int value;   // 0 (worst) to 100 (best), -1 for none
  int weight;  // confidence 0 to 100, -1 for none
  std::array<bool, kFlagCount> flags;
  int ttl;  // seconds, as the service sent it
  zel_gpb::All::Phishing::Response phishing;
  SYSTEMTIME phishingExpires;
  bool visited;       // rated by a single-site request or by the user's vote
  CComBSTR userVote;  // the user's own vote as JSON text, or null
  SYSTEMTIME ratingExpires;
};

// Fills record from a rating object; false (and no rating) when value is not an object.
// Members of the wrong type fall back group by group and never fail the whole.
bool FromJson(CSiteRating& record, const Json::Value& value);

// The full JSON text kept in the registry and given to result icons.
zel::OleString ToFullJson(const CSiteRating& record);

// FromJson of a rating text, as parsed by ParseJsonText. Texts in exactly the form ToFullJson
// writes are read directly, without building a JSON tree; any other text goes through the
// JSON reader. Either way the record ends as FromJson leaves it.
bool FromJsonText(CSiteRating& record, zel::OleStringView text);

// The short text of a vote: the rating as a plain number and the ten flags.
zel::OleString FormatVoteJson(const CSiteRating& record);

// 1 green, 2 yellow, 3 red, 0 none (outside 0..100).
int ColourBand(int value);
// 1 to 3 by confidence, 0 none (outside 0..100).
int LevelBand(int weight);
// "zel11" to "zel33", or "zel0".
zel::OleString GetRatingClass(const CSiteRating& record);
zel::OleString ClassFromBands(int colour, int level);

// The most values (objects, arrays, members and elements) a JSON text may hold to be parsed. A
// reply of the real services holds a few thousand; the tree of a 64 MB reply of tiny members
// would take gigabytes, so a text past this is refused before any of it is built.
inline constexpr size_t kMaxJsonValues = size_t{1} << 18;

// Parses narrow JSON text (comments allowed). A text that does not parse, nests too deeply or
// holds more than kMaxJsonValues values leaves a null value and gives false; tooLarge, when
// given, tells the last case apart.
bool ParseJsonText(std::string_view text, Json::Value* out, bool* tooLarge = nullptr);
// The same for wide text, narrowed through the thread's ANSI code page.
bool ParseJsonText(zel::OleStringView text, Json::Value* out, bool* tooLarge = nullptr);
