// The search rules: which pages are search-result pages, which pages to leave alone, and how the
// rating icons on them look. One store per process, shared by every tab; the update reply feeds
// it and the current user's registry key keeps a copy.
#pragma once
#include <atlbase.h>
#include <json/value.h>
#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct SearchRule {
  std::u16string name;     // the rule's key, and the name of its registry subkey
  std::u16string url;      // must match a whole document address for the rule to apply
  std::u16string ignore;   // an address it matches as a whole is excluded from every rule
  std::u16string style;    // icon CSS template with the tokens "ZELN" and "IMAGE"
  std::u16string iconCss;  // BuildIconCss(style), filled by Load only; never stored
};

class CSearchRules {
 public:
  // resourceBase replaces "$DLL" in the icon addresses of iconCss. With cachePatterns the
  // store keeps each pattern compiled, keyed by its text; results are the same either way.
  explicit CSearchRules(std::u16string resourceBase, bool cachePatterns = true);
  ~CSearchRules();
  CSearchRules(const CSearchRules&) = delete;
  CSearchRules& operator=(const CSearchRules&) = delete;

  // Every operation below takes the store's lock for its whole run, so any thread may call it.

  // The rules version held: empty when no rules were ever stored, "0" when the registry has
  // rules but no version.
  std::u16string GetVersion();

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
  std::optional<SearchRule> Match(std::u16string_view address);

  // Eleven copies of style, one per rating class, "ZELN" replaced by the class and "IMAGE" by
  // the class's icon address.
  std::u16string BuildIconCss(std::u16string_view style) const;
  static std::u16string BuildIconCss(std::u16string_view style, std::u16string_view resourceBase);

 private:
  struct Compiled;  // a compiled pattern, or the mark of one that does not compile

  bool PatternMatches(const std::u16string& pattern, const std::wstring& text);
  void PrunePatternCache();

  CComCriticalSection lock_;
  const std::u16string resourceBase_;
  const bool cachePatterns_;
  std::map<std::u16string, SearchRule> rules_;  // ordinal order of the UTF-16 names
  std::u16string version_;
  // Compiled patterns by text, when cachePatterns; only those of the current rules are kept.
  std::unordered_map<std::u16string, std::unique_ptr<Compiled>> patterns_;
};

// Whether pattern, compiled as a search-rule pattern, matches all of text. False for a pattern
// that does not compile or is too complex to run; never throws. For callers that test a rule's
// url against other addresses (result links).
bool SearchRuleFullMatch(std::u16string_view pattern, std::u16string_view text);

// The process-wide store, created on first use (under moduleLock) and then loaded from the
// registry. resourceBase is the module resource base; only the call that creates the store
// uses it. The pointer stays valid until DestroySearchRules.
CSearchRules* GetSearchRules(std::u16string_view resourceBase);

// Destroys the process-wide store, if it exists. Called by the teardown of the last add-on
// object, when no tab can still use the store.
void DestroySearchRules();
