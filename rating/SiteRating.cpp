/*
 * Turns rating JSON into CSiteRating records and back, and derives the display class from a
 * record's value and weight. FromJsonText first tries the exact layout ToFullJson writes and falls
 * back to ParseJsonText and FromJson for any other text, so the writer and the fast reader have to
 * stay in step. Neither text format holds expiry times: both readers work them out from the ttl
 * and the current time. The functions share no changing state, so the caller has to guard a record
 * that several threads use.
 */
#include "rating/SiteRating.h"

#include <json/reader.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>

#include "core/SystemTime.h"

// The order is part of the data format: FromJson stores the member named at index i in flags[i],
// and FromJsonText takes flags[i] from the i-th flag number of the text.
const char* const kRatingFlagNames[kFlagCount] = {
    "shopping",    "social",   "news",     "it",    "corporate",
    "pornography", "violence", "gambling", "drugs", "illegal"};

namespace {

constexpr int kDefaultPhishingTtl = 3600;

// A member as a 32-bit number, following JsonCpp's conversions: reals truncate toward zero,
// booleans give 1 and 0, null 0; text, containers and out-of-range numbers fail.
bool ReadInt(const Json::Value& v, int* out) {
  switch (v.type()) {
    case Json::nullValue:
      *out = 0;
      return true;
    case Json::booleanValue:
      *out = v.asBool() ? 1 : 0;
      return true;
    case Json::intValue:
      // Checked before the cast, which would otherwise wrap: 2147483648 fails instead of turning
      // into -2147483648.
      if (v.asLargestInt() < INT_MIN || v.asLargestInt() > INT_MAX) return false;
      *out = static_cast<int>(v.asLargestInt());
      return true;
    case Json::uintValue:
      if (v.asLargestUInt() > static_cast<Json::LargestUInt>(INT_MAX)) return false;
      *out = static_cast<int>(v.asLargestUInt());
      return true;
    case Json::realValue: {
      double d = v.asDouble();
      // Written as a negated range test so that NaN, for which both comparisons are false, fails
      // too. The test comes before truncation: -2.9 gives -2, but 2147483647.5 fails.
      if (!(d >= static_cast<double>(INT_MIN) && d <= static_cast<double>(INT_MAX))) return false;
      *out = static_cast<int>(std::trunc(d));
      return true;
    }
    default:
      return false;
  }
}

// Missing, null, false, 0 and empty text or containers are false; anything else is true.
bool ReadTruth(const Json::Value& v) {
  switch (v.type()) {
    case Json::nullValue:
      return false;
    case Json::booleanValue:
      return v.asBool();
    case Json::intValue:
      return v.asLargestInt() != 0;
    case Json::uintValue:
      return v.asLargestUInt() != 0;
    case Json::realValue:
      return v.asDouble() != 0.0;
    case Json::stringValue:
      // Only the length counts, so the texts "false" and "0" are true.
      return !v.asString().empty();
    default:
      return !v.empty();
  }
}

// The fallback stands in for an absent member only. A member that is present but null gives 0, and
// one that can't be converted returns false with *out unset. The object must be a JSON object or
// null, as JsonCpp's find requires.
bool ReadMember(const Json::Value& object, const char* name, int fallback, int* out) {
  const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
  if (!member) {
    *out = fallback;
    return true;
  }
  return ReadInt(*member, out);
}

// Returns a reference into object, or to one shared null value when the member is absent, so that
// lookups can be chained without pointer checks. The result is good only while object lives.
const Json::Value& Member(const Json::Value& object, const char* name) {
  static const Json::Value null;
  const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
  return member ? *member : null;
}

// UTC, so expiry times don't shift with the time zone or daylight saving.
SYSTEMTIME Now() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  return st;
}

zel::OleString Widen(const char* ascii) {
  zel::OleString out;
  for (const char* p = ascii; *p; ++p) out.push_back(static_cast<OLECHAR>(*p));
  return out;
}

}  // namespace

// The -1 lies outside the 0 to 100 scale of the band functions, so a record without a rating gets
// the class "zel0".
CSiteRating::CSiteRating()
    : value(-1), weight(-1), flags{}, ttl(0), phishingExpires{}, visited(false), ratingExpires{} {}

void CSiteRating::Reset() {
  value = -1;
  weight = -1;
  flags.fill(false);
  ttl = 0;
  visited = false;
  phishingExpires = {};
  ratingExpires = {};
}

bool FromJson(CSiteRating& record, const Json::Value& value) {
  // A root that isn't an object clears the rating, flags and visited, but leaves ttl, the phishing
  // data and both expiry times as they were.
  if (!value.isObject()) {
    record.value = -1;
    record.weight = -1;
    record.flags.fill(false);
    record.visited = false;
    return false;
  }

  int ttl;
  // A ttl that can't be converted also forces visited to false, whatever the text says; a missing
  // ttl gives -1 and still reads visited.
  if (ReadMember(value, "ttl", -1, &ttl)) {
    record.ttl = ttl;
    record.visited = ReadTruth(Member(value, "visited"));
  } else {
    record.ttl = -1;
    record.visited = false;
  }
  record.ratingExpires = SystemTimeAfter(Now(), record.ttl);

  const Json::Value& rating = Member(value, "rating");
  // Value and weight are taken together or not at all: {"value": 80, "weight": "high"} stores -1
  // for both. Without a rating object the record keeps the pair it had.
  if (rating.isObject()) {
    int v, w;
    if (ReadMember(rating, "value", -1, &v) && ReadMember(rating, "weight", -1, &w)) {
      record.value = v;
      record.weight = w;
    } else {
      record.value = -1;
      record.weight = -1;
    }
  }

  const Json::Value& flags = Member(value, "flags");
  for (int i = 0; i < kFlagCount; ++i) {
    // The isObject test has to come first, because Member may not search an array or a number.
    // Without a flags object every flag becomes false.
    record.flags[i] = flags.isObject() && ReadTruth(Member(flags, kRatingFlagNames[i]));
  }

  const Json::Value& phishing = Member(value, "phishing");
  int url = 0, domain = 0, phTtl = kDefaultPhishingTtl;
  // A missing phishing object counts as converted: it stores zeros with the default ttl and renews
  // the expiry. One bad member discards all three numbers, and phishingExpires then keeps its old
  // value.
  bool converted =
      !phishing.isObject() || (ReadMember(phishing, "phishing_url", 0, &url) &&
                               ReadMember(phishing, "phishing_domain", 0, &domain) &&
                               ReadMember(phishing, "phishing_ttl", kDefaultPhishingTtl, &phTtl));
  if (!converted) {
    url = 0;
    domain = 0;
    phTtl = kDefaultPhishingTtl;
  }
  record.phishing.set_phishing_url(url);
  record.phishing.set_phishing_domain(domain);
  record.phishing.set_phishing_ttl(phTtl);
  if (converted) record.phishingExpires = SystemTimeAfter(Now(), phTtl);
  return true;
}

zel::OleString ToFullJson(const CSiteRating& r) {
  const auto& f = r.flags;
  const auto& p = r.phishing;
  char buffer[1024];
  // Seventeen numbers of at most 11 characters each fit the buffer with room to spare. Spacing and
  // order must match kPieces in ReadFullJson; a difference would send every stored text through
  // the slower general parser.
  std::snprintf(buffer, sizeof buffer,
                "{\"rating\": {\"value\": %d, \"weight\": %d}, \"flags\": {\"shopping\": %d, "
                "\"social\": %d, \"news\": %d, \"it\": %d, \"corporate\": %d, \"pornography\": "
                "%d, \"violence\": %d, \"gambling\": %d, \"drugs\": %d, \"illegal\": %d}, "
                "\"ttl\": %d, \"visited\": %d, \"phishing\": { \"phishing_domain\": %d, "
                "\"phishing_url\": %d, \"phishing_ttl\": %d }}",
                r.value, r.weight, f[kFlagShopping], f[kFlagSocial], f[kFlagNews], f[kFlagIt],
                f[kFlagCorporate], f[kFlagPornography], f[kFlagViolence], f[kFlagGambling],
                f[kFlagDrugs], f[kFlagIllegal], r.ttl, r.visited ? 1 : 0,
                p.has_phishing_domain() ? p.phishing_domain() : 0,
                p.has_phishing_url() ? p.phishing_url() : 0, p.phishing_ttl());
  return Widen(buffer);
}

namespace {

// Reads ToFullJson's own layout: literal pieces with a decimal number after each. Fails on any
// other spelling (spacing, order, extra members, numbers out of 32-bit range).
bool ReadFullJson(zel::OleStringView text, int (&numbers)[17]) {
  static const char* const kPieces[17] = {"{\"rating\": {\"value\": ",
                                          ", \"weight\": ",
                                          "}, \"flags\": {\"shopping\": ",
                                          ", \"social\": ",
                                          ", \"news\": ",
                                          ", \"it\": ",
                                          ", \"corporate\": ",
                                          ", \"pornography\": ",
                                          ", \"violence\": ",
                                          ", \"gambling\": ",
                                          ", \"drugs\": ",
                                          ", \"illegal\": ",
                                          "}, \"ttl\": ",
                                          ", \"visited\": ",
                                          ", \"phishing\": { \"phishing_domain\": ",
                                          ", \"phishing_url\": ",
                                          ", \"phishing_ttl\": "};
  size_t pos = 0;
  for (int i = 0; i < 17; ++i) {
    for (const char* c = kPieces[i]; *c; ++c, ++pos) {
      if (pos >= text.size() || text[pos] != static_cast<OLECHAR>(*c)) return false;
    }
    bool negative = pos < text.size() && text[pos] == ZT('-');
    if (negative) ++pos;
    size_t start = pos;
    long long v = 0;
    // The cap of 11 digits keeps v far from overflowing, and still lets a number that is too long
    // reach the range check below.
    while (pos < text.size() && text[pos] >= ZT('0') && text[pos] <= ZT('9') && pos - start < 11)
      v = v * 10 + (text[pos++] - ZT('0'));
    // Rejects a missing number and leading zeros such as "007", while a single "0" passes.
    if (pos == start || (pos - start > 1 && text[start] == ZT('0'))) return false;
    v = negative ? -v : v;
    if (v < INT_MIN || v > INT_MAX) return false;
    numbers[i] = static_cast<int>(v);
  }
  // The rest must be exactly the closing braces, so trailing text fails as well.
  return text.substr(pos) == ZT(" }}");
}

}  // namespace

bool FromJsonText(CSiteRating& record, zel::OleStringView text) {
  int n[17];
  // Nothing is written to record until the whole text has matched, so the fallback starts from an
  // untouched record.
  if (!ReadFullJson(text, n)) {
    Json::Value parsed;
    // The result can be ignored: a failed parse leaves null, which FromJson rejects as not an
    // object.
    ParseJsonText(text, &parsed);
    return FromJson(record, parsed);
  }
  // Taken once, so that both expiry times count from the same moment.
  SYSTEMTIME now = Now();
  record.value = n[0];
  record.weight = n[1];
  for (int i = 0; i < kFlagCount; ++i) record.flags[i] = n[2 + i] != 0;
  record.ttl = n[12];
  record.visited = n[13] != 0;
  record.ratingExpires = SystemTimeAfter(now, record.ttl);
  record.phishing.set_phishing_domain(n[14]);
  record.phishing.set_phishing_url(n[15]);
  record.phishing.set_phishing_ttl(n[16]);
  record.phishingExpires = SystemTimeAfter(now, n[16]);
  return true;
}

// Here "rating" is a plain number rather than an object, so FromJson would not take a value from
// this text.
zel::OleString FormatVoteJson(const CSiteRating& r) {
  const auto& f = r.flags;
  char buffer[512];
  std::snprintf(buffer, sizeof buffer,
                "{\"rating\": %d, \"flags\": {\"shopping\": %d, \"social\": %d, \"news\": %d, "
                "\"it\": %d, \"corporate\": %d, \"pornography\": %d, \"violence\": %d, "
                "\"gambling\": %d, \"drugs\": %d, \"illegal\": %d}}",
                r.value, f[kFlagShopping], f[kFlagSocial], f[kFlagNews], f[kFlagIt],
                f[kFlagCorporate], f[kFlagPornography], f[kFlagViolence], f[kFlagGambling],
                f[kFlagDrugs], f[kFlagIllegal]);
  return Widen(buffer);
}

// High values give low bands: 0 to 33 is 3, 34 to 67 is 2, 68 to 100 is 1, and anything outside is
// 0.
int ColourBand(int value) {
  if (value < 0 || value > 100) return 0;
  return value <= 33 ? 3 : value <= 67 ? 2 : 1;
}

// Runs the other way from ColourBand: a weight of 20 gives 1 and a weight of 90 gives 3.
int LevelBand(int weight) {
  if (weight < 0 || weight > 100) return 0;
  return weight <= 33 ? 1 : weight <= 67 ? 2 : 3;
}

// Value 80 with weight 50 has bands 1 and 2 and gives "zel12". If either band is 0, the result is
// "zel0", with a single digit.
zel::OleString ClassFromBands(int colour, int level) {
  if (colour < 1 || colour > 3 || level < 1 || level > 3) return ZT("zel0");
  return {ZT('z'), ZT('e'), ZT('l'), static_cast<OLECHAR>(ZT('0') + colour),
          static_cast<OLECHAR>(ZT('0') + level)};
}

zel::OleString GetRatingClass(const CSiteRating& record) {
  return ClassFromBands(ColourBand(record.value), LevelBand(record.weight));
}

namespace {

// An upper bound of the values in text: every "{", "[", ":" and "," outside strings.
bool HoldsMoreValuesThan(std::string_view text, size_t limit) {
  size_t count = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote doesn't end the string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if ((c == '{' || c == '[' || c == ':' || c == ',') && ++count > limit) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseJsonText(std::string_view text, Json::Value* out, bool* tooLarge) {
  *out = Json::Value();
  // Counted on the raw text, before the reader builds a tree that takes far more memory than the
  // text.
  const bool large = HoldsMoreValuesThan(text, kMaxJsonValues);
  if (tooLarge) *tooLarge = large;
  if (large) return false;
  Json::Reader reader;  // comments allowed, any root
  try {
    if (reader.parse(text.data(), text.data() + text.size(), *out, false)) return true;
  } catch (const std::exception&) {
    // Nesting beyond the reader's stack limit.
  }
  *out = Json::Value();
  // Reached after a syntax error or an exception; the reset just before it drops the partly built
  // tree, so callers see null on every failure.
  return false;
}

bool ParseJsonText(zel::OleStringView text, Json::Value* out, bool* tooLarge) {
  // Set before the early return, so that empty text also gives the caller a defined answer.
  if (tooLarge) *tooLarge = false;
  if (text.empty()) {
    *out = Json::Value();
    return false;
  }
  return ParseJsonText(zel::ToCodePage(text, CP_THREAD_ACP), out, tooLarge);
}
