#include "rules/SearchRules.h"

#include <atlbase.h>
#include <shlwapi.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <boost/version.hpp>
#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/Escape.h"
#include "core/ModuleGlobals.h"

namespace {

constexpr const OLECHAR* kCaption = ZT("ZEL");
constexpr const OLECHAR* kSearchRulesKey = ZT("SearchRules");
constexpr const OLECHAR* kRulesVersionKey = ZT("RulesVersion");
constexpr DWORD kReadBufferBytes = 0x8000;
constexpr DWORD kKeyNameChars = 256;  // 255 characters and the terminator
constexpr DWORD kSpinCount = 4000;

void ShowError(const OLECHAR* text) { MessageBoxW(nullptr, text, kCaption, MB_OK); }

// Rule texts travel as ASCII; each byte becomes one unit, sign-extended as a signed char would
// be, so that the registry copy stays what earlier versions of the add-on wrote.
zel::OleString WidenBytes(const std::string& bytes) {
  zel::OleString out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    out.push_back(static_cast<OLECHAR>(static_cast<int16_t>(static_cast<signed char>(c))));
  }
  return out;
}

// The regular expressions see each UTF-16 unit as one character, as they would over 16-bit
// wide characters.
std::wstring ToRegexText(zel::OleStringView text) { return std::wstring(text.begin(), text.end()); }

// A rule name becomes a subkey of SearchRules, so it must be one plain key name: a backslash
// would write below another rule, an empty name onto SearchRules itself, and a zero would cut
// the name short onto another rule's key.
bool IsKeyName(zel::OleStringView name) {
  return !name.empty() && name.size() < kKeyNameChars &&
         name.find_first_of(zel::OleStringView(ZT("\\\0"), 2)) == zel::OleStringView::npos;
}

zel::OleString ReplaceAll(zel::OleStringView text, zel::OleStringView token,
                          zel::OleStringView with) {
  zel::OleString out;
  size_t from = 0;
  for (size_t at; (at = text.find(token, from)) != zel::OleStringView::npos;
       from = at + token.size()) {
    out.append(text.substr(from, at - from)).append(with);
  }
  out.append(text.substr(from));
  return out;
}

bool SetText(HKEY key, const OLECHAR* name, const zel::OleString& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(OLECHAR))) == ERROR_SUCCESS;
}

// The text of a REG_SZ value read into buffer, cut at its first zero; empty when the value is
// missing, of another type or larger than the buffer.
zel::OleString ReadText(HKEY key, const OLECHAR* name, std::vector<OLECHAR>& buffer) {
  DWORD type = REG_NONE;
  DWORD bytes = kReadBufferBytes;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  zel::OleStringView text(buffer.data(), bytes / sizeof(OLECHAR));
  return zel::OleString(text.substr(0, text.find(ZT('\0'))));
}

// The most states of the expression that one match may visit before it gives up. Boost's own
// bound grows with the square of the pattern's length, so that a rule listing many sites let
// one address take seconds; it is kept where it is lower.
constexpr std::ptrdiff_t kMatchStates = 1000000;

using TextIterator = std::wstring::const_iterator;

// The allocator of the add-on's matches: a type of this file's own, so that the matcher Boost
// makes for it, with the bound set below, serves these matches and no other code's.
template <class T>
struct BoundedMatchAllocator : std::allocator<T> {
  using value_type = T;
  BoundedMatchAllocator() noexcept = default;
  template <class U>
  BoundedMatchAllocator(const BoundedMatchAllocator<U>&) noexcept {}
};
using BoundedMatch =
    boost::match_results<TextIterator, BoundedMatchAllocator<boost::sub_match<TextIterator>>>;

}  // namespace

// The bound is set where Boost sets its own, in the matcher of Boost 1.81; another version
// needs this member looked at again.
static_assert(BOOST_VERSION == 108100, "the search rules' match bound is set for Boost 1.81");
namespace boost::BOOST_REGEX_DETAIL_NS {
template <>
void perl_matcher<TextIterator, BoundedMatch::allocator_type, boost::wregex::traits_type>::
    estimate_max_state_count(std::random_access_iterator_tag*) {
  // Boost's estimate: 100000 states and the greater of the text's length squared and the
  // length times the pattern's length squared.
  const double text = static_cast<double>(std::max<std::ptrdiff_t>(std::distance(base, last), 1));
  const double pattern = static_cast<double>(std::max<std::size_t>(re.size(), 1));
  const double own = 100000 + std::max(text * text, text * pattern * pattern);
  max_state_count = own < kMatchStates ? static_cast<std::ptrdiff_t>(own) : kMatchStates;
}
}  // namespace boost::BOOST_REGEX_DETAIL_NS

namespace {

// A pattern as compiled once, with its text.
struct CompiledPattern {
  zel::OleString text;
  std::optional<boost::wregex> regex;  // none when the text does not compile
};

std::shared_ptr<const CompiledPattern> Compile(const zel::OleString& pattern) {
  auto compiled = std::make_shared<CompiledPattern>();
  compiled->text = pattern;
  try {
    compiled->regex.emplace(ToRegexText(pattern));
  } catch (const boost::regex_error&) {
    // Matches nothing.
  }
  return compiled;
}

bool FullMatch(const CompiledPattern& pattern, const std::wstring& text) {
  if (!pattern.regex) return false;
  try {
    BoundedMatch match;
    return boost::regex_match(text.cbegin(), text.cend(), match, *pattern.regex,
                              boost::match_default | boost::match_any);
  } catch (...) {
    // The bound was reached (or memory ran out) for this address: the rule does not apply.
    return false;
  }
}

std::unique_ptr<CSearchRules> processRules ZEL_GUARDED_BY(moduleLock);

}  // namespace

struct SearchRulePatterns {
  std::shared_ptr<const CompiledPattern> url, ignore;
};

bool SearchRule::UrlMatches(zel::OleStringView address) const {
  if (patterns && patterns->url->text == url)
    return FullMatch(*patterns->url, ToRegexText(address));
  return SearchRuleFullMatch(url, address);
}

CSearchRules::CSearchRules(zel::OleString resourceBase, bool compileOnce)
    : resourceBase_(std::move(resourceBase)),
      compileOnce_(compileOnce),
      published_(std::make_shared<const Rules>()) {
  InitializeCriticalSectionAndSpinCount(&lock_.m_sec, kSpinCount);
  InitializeCriticalSectionAndSpinCount(&publishedLock_.m_sec, kSpinCount);
}

CSearchRules::~CSearchRules() {
  publishedLock_.Term();
  lock_.Term();
}

zel::OleString CSearchRules::GetVersion() {
  CComCritSecLock<CComCriticalSection> guard(lock_);
  return version_;
}

std::vector<SearchRule> CSearchRules::GetRules() {
  CComCritSecLock<CComCriticalSection> guard(lock_);
  std::vector<SearchRule> rules;
  rules.reserve(rules_.size());
  for (const auto& [name, rule] : rules_) rules.push_back(rule);
  return rules;
}

bool CSearchRules::ApplyUpdate(const Json::Value& rules) {
  CComCritSecLock<CComCriticalSection> guard(lock_);
  if (!rules.isObject()) return false;
  const Json::Value& version = rules["version"];
  if (!version.isString()) return false;
  zel::OleString newVersion = WidenBytes(version.asString());
  if (newVersion.empty() || newVersion == version_) return false;
  const Json::Value& members = rules["rules"];
  if (!members.isObject()) return false;

  version_ = std::move(newVersion);
  for (const std::string& member : members.getMemberNames()) {
    zel::OleString name = zel::FromCodePage(member, CP_THREAD_ACP);
    if (!IsKeyName(name)) continue;
    const Json::Value& value = members[member];
    if (value.isNull()) {
      rules_.erase(name);
    } else if (value.isObject() && value["url"].isString() && value["style"].isString()) {
      SearchRule rule;
      rule.name = name;
      rule.url = WidenBytes(value["url"].asString());
      rule.style = WidenBytes(value["style"].asString());
      if (value["ignore"].isString()) rule.ignore = WidenBytes(value["ignore"].asString());
      rules_.insert_or_assign(std::move(name), std::move(rule));
    }
  }
  Publish();
  return true;
}

bool CSearchRules::Save() {
  CComCritSecLock<CComCriticalSection> guard(lock_);
  if (WriteCopy(rules_, version_, true)) {
    unsaved_.reset();
  } else {
    // Kept for the next chance (SaveUnsaved), as the Load that follows forgets it.
    unsaved_ = Unsaved{rules_, version_};
  }
  return !unsaved_;
}

void CSearchRules::SaveUnsaved() {
  CComCritSecLock<CComCriticalSection> guard(lock_);
  if (!unsaved_ || !WriteCopy(unsaved_->rules, unsaved_->version, false)) return;
  unsaved_.reset();
  LoadLocked();
}

bool CSearchRules::WriteCopy(const std::map<zel::OleString, SearchRule>& rules,
                             const zel::OleString& version, bool report) {
  auto fail = [report](const OLECHAR* message) {
    if (report) ShowError(message);
    return false;
  };
  CRegKey product;
  if (RegCreateKeyW(HKEY_CURRENT_USER, kZelKeyPath, &product.m_hKey) != ERROR_SUCCESS) return false;
  // Replace the registry copy as a whole, never merge into it.
  SHDeleteKeyW(product.m_hKey, kRulesVersionKey);
  SHDeleteKeyW(product.m_hKey, kSearchRulesKey);

  CRegKey rulesKey;
  if (RegCreateKeyExW(product.m_hKey, kSearchRulesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &rulesKey.m_hKey, nullptr) != ERROR_SUCCESS) {
    return fail(ZT("Cannot save search rules"));
  }
  // A value that could not be written leaves the copy incomplete, without a message of its own.
  bool whole = true;
  // Registry names ignore letter case (every letter, as the registry folds it): of rules whose
  // names differ only in case, the first in name order is stored and the others are skipped.
  auto registryLess = [](const zel::OleString& a, const zel::OleString& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  };
  std::set<zel::OleString, decltype(registryLess)> written(registryLess);
  for (const auto& [name, rule] : rules) {
    if (!written.insert(name).second) continue;
    CRegKey ruleKey;
    if (RegCreateKeyW(rulesKey.m_hKey, name.c_str(), &ruleKey.m_hKey) != ERROR_SUCCESS) {
      return fail(ZT("Cannot save search rules"));
    }
    whole = SetText(ruleKey.m_hKey, ZT("url"), rule.url) && whole;
    whole = SetText(ruleKey.m_hKey, ZT("ignore"), rule.ignore) && whole;
    whole = SetText(ruleKey.m_hKey, ZT("style"), rule.style) && whole;
  }

  CRegKey versionKey;
  if (RegCreateKeyW(product.m_hKey, kRulesVersionKey, &versionKey.m_hKey) != ERROR_SUCCESS) {
    return fail(ZT("Cannot save rules version"));
  }
  return SetText(versionKey.m_hKey, nullptr, version) && whole;
}

bool CSearchRules::Load() {
  CComCritSecLock<CComCriticalSection> guard(lock_);
  return LoadLocked();
}

bool CSearchRules::LoadLocked() {
  // What was compiled before serves the same texts again: the Save and Load that follow an
  // update read back the rules it merged.
  std::vector<std::shared_ptr<const SearchRulePatterns>> before;
  before.reserve(rules_.size());
  for (const auto& [name, rule] : rules_) before.push_back(rule.patterns);
  rules_.clear();

  std::vector<OLECHAR> buffer;
  try {
    buffer.resize(kReadBufferBytes / sizeof(OLECHAR));
  } catch (const std::bad_alloc&) {
    ShowError(ZT("Cannot load search rules (not enough memory)"));
    Publish();
    return false;
  }
  const bool whole = LoadRules(buffer);
  Publish(std::move(before));
  return whole;
}

bool CSearchRules::LoadRules(std::vector<OLECHAR>& buffer) {
  CRegKey product;
  CRegKey rulesKey;
  if (RegCreateKeyW(HKEY_CURRENT_USER, kZelKeyPath, &product.m_hKey) != ERROR_SUCCESS ||
      RegOpenKeyExW(product.m_hKey, kSearchRulesKey, 0, KEY_READ, &rulesKey.m_hKey) !=
          ERROR_SUCCESS) {
    return false;
  }
  for (DWORD index = 0;; ++index) {
    OLECHAR name[kKeyNameChars];
    DWORD nameChars = kKeyNameChars;
    if (RegEnumKeyExW(rulesKey.m_hKey, index, name, &nameChars, nullptr, nullptr, nullptr,
                      nullptr) != ERROR_SUCCESS) {
      break;
    }
    CRegKey ruleKey;
    if (RegOpenKeyExW(rulesKey.m_hKey, name, 0, KEY_READ, &ruleKey.m_hKey) != ERROR_SUCCESS) {
      return false;
    }
    SearchRule rule;
    rule.name.assign(name, nameChars);
    rule.ignore = ReadText(ruleKey.m_hKey, ZT("ignore"), buffer);
    rule.url = ReadText(ruleKey.m_hKey, ZT("url"), buffer);
    rule.style = ReadText(ruleKey.m_hKey, ZT("style"), buffer);
    rule.iconCss = BuildIconCss(rule.style);
    zel::OleString key = rule.name;
    rules_.insert_or_assign(std::move(key), std::move(rule));
  }

  CRegKey versionKey;
  if (RegOpenKeyExW(product.m_hKey, kRulesVersionKey, 0, KEY_READ, &versionKey.m_hKey) !=
      ERROR_SUCCESS) {
    version_.assign(1, ZT('0'));
    return false;
  }
  // A version key without a readable default value holds no version.
  version_ = ReadText(versionKey.m_hKey, nullptr, buffer);
  return true;
}

void CSearchRules::Publish(std::vector<std::shared_ptr<const SearchRulePatterns>> before) {
  if (compileOnce_) {
    for (const auto& [name, rule] : rules_) before.push_back(rule.patterns);
    std::map<zel::OleStringView, std::shared_ptr<const CompiledPattern>> compiled;
    std::map<std::pair<zel::OleStringView, zel::OleStringView>,
             std::shared_ptr<const SearchRulePatterns>>
        pairs;
    for (const auto& patterns : before) {
      if (!patterns) continue;
      compiled.emplace(patterns->url->text, patterns->url);
      compiled.emplace(patterns->ignore->text, patterns->ignore);
      pairs.emplace(std::pair(zel::OleStringView(patterns->url->text),
                              zel::OleStringView(patterns->ignore->text)),
                    patterns);
    }
    auto compile = [&compiled](const zel::OleString& text) {
      auto found = compiled.find(text);
      if (found != compiled.end()) return found->second;
      std::shared_ptr<const CompiledPattern> made = Compile(text);
      compiled.emplace(made->text, made);
      return made;
    };
    for (auto& [name, rule] : rules_) {
      if (rule.patterns && rule.patterns->url->text == rule.url &&
          rule.patterns->ignore->text == rule.ignore)
        continue;
      auto found =
          pairs.find(std::pair(zel::OleStringView(rule.url), zel::OleStringView(rule.ignore)));
      if (found != pairs.end()) {
        rule.patterns = found->second;
        continue;
      }
      auto patterns = std::make_shared<SearchRulePatterns>();
      patterns->url = compile(rule.url);
      patterns->ignore = compile(rule.ignore);
      pairs.emplace(std::pair(zel::OleStringView(patterns->url->text),
                              zel::OleStringView(patterns->ignore->text)),
                    patterns);
      rule.patterns = std::move(patterns);
    }
  }
  auto rules = std::make_shared<Rules>();
  rules->reserve(rules_.size());
  for (const auto& [name, rule] : rules_) rules->push_back(rule);
  CComCritSecLock<CComCriticalSection> guard(publishedLock_);
  published_ = std::move(rules);
}

std::optional<SearchRule> CSearchRules::Match(zel::OleStringView address) {
  std::shared_ptr<const Rules> rules;
  {
    CComCritSecLock<CComCriticalSection> guard(publishedLock_);
    rules = published_;
  }
  const std::wstring text = ToRegexText(address);
  auto matches = [&text](const std::shared_ptr<const CompiledPattern>& compiled,
                         const zel::OleString& pattern) {
    return compiled ? FullMatch(*compiled, text) : FullMatch(*Compile(pattern), text);
  };
  // Any rule's ignore vetoes every rule.
  for (const SearchRule& rule : *rules) {
    if (matches(rule.patterns ? rule.patterns->ignore : nullptr, rule.ignore)) return std::nullopt;
  }
  for (const SearchRule& rule : *rules) {
    if (matches(rule.patterns ? rule.patterns->url : nullptr, rule.url)) return rule;
  }
  return std::nullopt;
}

zel::OleString CSearchRules::BuildIconCss(zel::OleStringView style) const {
  return BuildIconCss(style, resourceBase_);
}

zel::OleString CSearchRules::BuildIconCss(zel::OleStringView style,
                                          zel::OleStringView resourceBase) {
  static constexpr std::pair<const OLECHAR*, const OLECHAR*> kClasses[] = {
      {ZT("zelx"), ZT("$DLL/grey-16.png")},     {ZT("zel0"), ZT("$DLL/grey-16.png")},
      {ZT("zel11"), ZT("$DLL/green1-16.png")},  {ZT("zel12"), ZT("$DLL/green2-16.png")},
      {ZT("zel13"), ZT("$DLL/green3-16.png")},  {ZT("zel21"), ZT("$DLL/yellow1-16.png")},
      {ZT("zel22"), ZT("$DLL/yellow2-16.png")}, {ZT("zel23"), ZT("$DLL/yellow3-16.png")},
      {ZT("zel31"), ZT("$DLL/red1-16.png")},    {ZT("zel32"), ZT("$DLL/red2-16.png")},
      {ZT("zel33"), ZT("$DLL/red3-16.png")},
  };
  zel::OleString css;
  const zel::OleString base = EscapeForCss(resourceBase);  // it lands in a url()
  for (const auto& [className, icon] : kClasses) {
    zel::OleString image = ReplaceAll(icon, ZT("$DLL"), base);
    css += ReplaceAll(ReplaceAll(style, ZT("ZELN"), className), ZT("IMAGE"), image);
  }
  return css;
}

bool SearchRuleFullMatch(zel::OleStringView pattern, zel::OleStringView text) {
  try {
    return FullMatch(*Compile(zel::OleString(pattern)), ToRegexText(text));
  } catch (...) {
    return false;  // out of memory
  }
}

CSearchRules* GetSearchRules(zel::OleStringView resourceBase) {
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  if (!processRules) {
    processRules = std::make_unique<CSearchRules>(zel::OleString(resourceBase));
    processRules->Load();
  }
  return processRules.get();
}

void SaveUnsavedSearchRules() {
  CSearchRules* store;
  {
    CComCritSecLock<CComCriticalSection> guard(moduleLock);
    store = processRules.get();
  }
  if (store) store->SaveUnsaved();
}

void DestroySearchRules() {
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  if (processRules) processRules->SaveUnsaved();
  processRules.reset();
}
