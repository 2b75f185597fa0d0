// The search rules: which pages are search-result pages, which pages to leave alone, and how the
// rating icons on them look. One store per process, shared by every tab; the update reply feeds
// it and the current user's registry key keeps a copy.
#pragma once
#include <atlbase.h>
#include <json/value.h>
#include <windows.h>
#include <zel/locks.h>
#include <zel/text.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A rule's url and ignore, compiled (SearchRules.cpp).
struct SearchRulePatterns;

struct SearchRule {
  zel::OleString name;     // the rule's key, and the name of its registry subkey
  zel::OleString url;      // must match a whole document address for the rule to apply
  zel::OleString ignore;   // an address it matches as a whole is excluded from every rule
  zel::OleString style;    // icon CSS template with the tokens "ZELN" and "IMAGE"
  zel::OleString iconCss;  // BuildIconCss(style), filled by Load only; never stored
  // url and ignore as the store compiled them when it took the rule, shared by every copy;
  // never stored. Null in a rule made elsewhere, whose patterns are compiled when matched.
  std::shared_ptr<const SearchRulePatterns> patterns;

  // Whether url matches all of address, as SearchRuleFullMatch, with the compiled url when the
  // rule has one. For callers that test a rule's url against other addresses (result links).
  bool UrlMatches(zel::OleStringView address) const;
};

// Matching. A pattern that does not compile matches nothing. One match may visit at most a fixed
// number of the expression's states, however long the pattern (a rule listing many sites) and
// the address are; a match that would need more counts as no match for that address, so a
// pattern of nested repetitions costs a tab a few milliseconds at worst, never seconds.
class CSearchRules {
 public:
  // resourceBase replaces "$DLL" in the icon addresses of iconCss. With compileOnce (the
  // add-on's way) each pattern is compiled once, when the rules are loaded or merged; without,
  // at each match. The results are the same either way.
  explicit CSearchRules(zel::OleString resourceBase, bool compileOnce = true);
  ~CSearchRules();
  CSearchRules(const CSearchRules&) = delete;
  CSearchRules& operator=(const CSearchRules&) = delete;

  // Every operation below may be called from any thread. Match works on the rules as they stood
  // when it began and holds no lock while it matches, so no tab waits for another tab's match
  // (nor for an update being merged, saved or loaded). The others take the store's lock for
  // their whole run.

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
  // On true the caller runs Save and then Load, which computes the new rules' iconCss. The
  // rules keep their texts as the service sent them, patterns that do not compile included.
  bool ApplyUpdate(const Json::Value& rules);

  // Replaces the registry copy with the store's rules and version. False on any failure; all
  // but a product key that cannot be opened and a value that cannot be written also show a
  // message box. What a failed Save could not store (another process may hold the registry) is
  // kept for SaveUnsaved, though the Load that follows forgets it.
  bool Save();

  // Stores what the last Save could not, if a later one has not stored newer rules since, and
  // then loads the store from it. Quiet: the failed Save gave its message already.
  void SaveUnsaved();

  // Replaces the rules with the registry copy and reads its version. True when every rule and
  // the version were read; rules read before a failure stay loaded.
  bool Load();

  // The rule that applies to a document address: none when any rule's ignore matches the whole
  // address; otherwise a copy of the first rule, in name order, whose url matches it whole.
  // A pattern that does not compile, or whose match reaches the bound, counts as not matching;
  // neither is reported.
  std::optional<SearchRule> Match(zel::OleStringView address);

  // Eleven copies of style, one per rating class, "ZELN" replaced by the class and "IMAGE" by
  // the class's icon address.
  zel::OleString BuildIconCss(zel::OleStringView style) const;
  static zel::OleString BuildIconCss(zel::OleStringView style, zel::OleStringView resourceBase);

 private:
  using Rules = std::vector<SearchRule>;  // in name order

  // Compiles what rules_ holds uncompiled (patterns of the texts compiled before are taken
  // again) and makes it the rules Match works on.
  void Publish(std::vector<std::shared_ptr<const SearchRulePatterns>> before = {})
      ZEL_REQUIRES(lock_);
  // Load's work.
  bool LoadLocked() ZEL_REQUIRES(lock_);
  bool LoadRules(std::vector<OLECHAR>& buffer) ZEL_REQUIRES(lock_);
  // Replaces the registry copy with these rules and version; report shows the messages.
  bool WriteCopy(const std::map<zel::OleString, SearchRule>& rules, const zel::OleString& version,
                 bool report);

  struct Unsaved {
    std::map<zel::OleString, SearchRule> rules;
    zel::OleString version;
  };

  CComCriticalSection lock_;
  const zel::OleString resourceBase_;
  const bool compileOnce_;
  // In ordinal order of the UTF-16 names.
  std::map<zel::OleString, SearchRule> rules_ ZEL_GUARDED_BY(lock_);
  zel::OleString version_ ZEL_GUARDED_BY(lock_);
  std::optional<Unsaved> unsaved_ ZEL_GUARDED_BY(lock_);  // what the last Save could not store
  // Held only to take or replace published_.
  CComCriticalSection publishedLock_;
  // What Match works on, never changed once made.
  std::shared_ptr<const Rules> published_ ZEL_GUARDED_BY(publishedLock_);
};

// Whether pattern, compiled as a search-rule pattern, matches all of text, within the bound of
// one match. False for a pattern that does not compile or reaches the bound; never throws.
bool SearchRuleFullMatch(zel::OleStringView pattern, zel::OleStringView text);

// The process-wide store, created on first use (under moduleLock) and then loaded from the
// registry. resourceBase is the module resource base; only the call that creates the store
// uses it. The pointer stays valid until DestroySearchRules.
CSearchRules* GetSearchRules(zel::OleStringView resourceBase);

// SaveUnsaved on the process-wide store, if it exists: at each chance the add-on has to write
// the registry again (where it saves the rating cache).
void SaveUnsavedSearchRules();

// Destroys the process-wide store, if it exists, after a last SaveUnsaved. Called by the
// teardown of the last add-on object, when no tab can still use the store.
void DestroySearchRules();
