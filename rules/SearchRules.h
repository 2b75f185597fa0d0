// The search rules: which pages are search-result pages, which pages to leave alone, and how the
// rating icons on them look. One store per process, shared by every tab; the update reply feeds
// it and the current user's registry key keeps a copy.
#pragma once
#include <atlbase.h>
#include <json/value.h>
#include <windows.h>
#include <zel/text.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct SearchRule {
  zel::OleString name;     // the rule's key, and the name of its registry subkey
  zel::OleString url;      // must match a whole document address for the rule to apply
  zel::OleString ignore;   // an address it matches as a whole is excluded from every rule
  zel::OleString style;    // icon CSS template with the tokens "ZELN" and "IMAGE"
  zel::OleString iconCss;  // BuildIconCss(style), filled by Load only; never stored
};

class CSearchRules {
 public:
  // resourceBase replaces "$DLL" in the icon addresses of iconCss. With cachePatterns the
  // store keeps each pattern compiled, keyed by its text; results are the same either way.
  explicit CSearchRules(zel::OleString resourceBase, bool cachePatterns = true);
  ~CSearchRules();
  CSearchRules(const CSearchRules&) = delete;
  CSearchRules& operator=(const CSearchRules&) = delete;

  // Every operation below takes the store's lock for its whole run, so any thread may call it.

  // The rules version held: empty when no rules were ever stored, "0" when the registry has
  // rules but no version.
  zel::OleString GetVersion();

  // A copy of the rules, in name order.
  std::vector<SearchRule> GetRules();

  // Merges the "rules" member of an update reply, an object of the form
  //   {"version": "<text>", "rules": {"<name>": {"url": "...", "style": "...",
  //                                              "ignore": "..."} | null, ...}}
  // into the store. A rule object with string "url" and "style" replaces the rule of that
  // name, null removes it, anything else leaves it alone; rules not named stay. Names that
  // cannot be registry key names (empty, longer than 255, with a backslash or a zero) are
  // skipped. Returns true when a new, different, non-empty version was taken (even if no rule
  // changed); false, with nothing changed, when the version is missing, not a string, empty or
  // the one held, or when "rules" is not an object. Never throws on the shape of `rules`.
  // On true the caller runs Save and then Load, which computes the new rules' iconCss.
  bool ApplyUpdate(const Json::Value& rules);

  // Replaces the registry copy with the store's rules and version. False on any failure; all
  // but a product key that cannot be opened also show a message box.
  bool Save();

  // Replaces the rules with the registry copy and reads its version. True when every rule and
  // the version were read; rules read before a failure stay loaded.
  bool Load();

  // The rule that applies to a document address: none when any rule's ignore matches the whole
  // address; otherwise a copy of the first rule, in name order, whose url matches it whole.
  // A pattern that does not compile, or that is too complex to run against the address,
  // counts as not matching.
  std::optional<SearchRule> Match(zel::OleStringView address);

  // Eleven copies of style, one per rating class, "ZELN" replaced by the class and "IMAGE" by
  // the class's icon address.
  zel::OleString BuildIconCss(zel::OleStringView style) const;
  static zel::OleString BuildIconCss(zel::OleStringView style, zel::OleStringView resourceBase);

 private:
  struct Compiled;  // a compiled pattern, or the mark of one that does not compile

  bool PatternMatches(const zel::OleString& pattern, const std::wstring& text);
  void PrunePatternCache();

  CComCriticalSection lock_;
  const zel::OleString resourceBase_;
  const bool cachePatterns_;
  std::map<zel::OleString, SearchRule> rules_;  // ordinal order of the UTF-16 names
  zel::OleString version_;
  // Compiled patterns by text, when cachePatterns; only those of the current rules are kept.
  std::unordered_map<zel::OleString, std::unique_ptr<Compiled>> patterns_;
};

// Whether pattern, compiled as a search-rule pattern, matches all of text. False for a pattern
// that does not compile or is too complex to run; never throws. For callers that test a rule's
// url against other addresses (result links).
bool SearchRuleFullMatch(zel::OleStringView pattern, zel::OleStringView text);

// The process-wide store, created on first use (under moduleLock) and then loaded from the
// registry. resourceBase is the module resource base; only the call that creates the store
// uses it. The pointer stays valid until DestroySearchRules.
CSearchRules* GetSearchRules(zel::OleStringView resourceBase);

// Destroys the process-wide store, if it exists. Called by the teardown of the last add-on
// object, when no tab can still use the store.
void DestroySearchRules();
