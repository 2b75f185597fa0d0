#include <gtest/gtest.h>
#include <json/reader.h>
#include <pthread.h>
#include <shlwapi.h>
#include <time.h>
#include <windows.h>
#include <zel/text.h>
#include <zel/windows.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ModuleGlobals.h"
#include "rules/SearchRules.h"
#include "support/ScopedEnv.h"
#include "support/TempRegistry.h"
#include "support/Text.h"

namespace {

constexpr const OLECHAR* kBase = ZT("res://C:%5CProgram Files%5CZEL%5CqndLumvexIE.dll");
constexpr const OLECHAR* kRulesPath = ZT("Software\\Tamur Software\\ZEL\\SearchRules");
constexpr const OLECHAR* kVersionPath = ZT("Software\\Tamur Software\\ZEL\\RulesVersion");

// A parse failure is reported with the text but does not stop the test; the caller then gets
// whatever the reader left in the value.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

// A rule as the tests write it down: name, url, ignore, style.
struct Rule {
  zel::OleString name, url, ignore, style;
  bool operator==(const Rule&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Rule.
// Without it a failed comparison would not show the four texts readably.
void PrintTo(const Rule& r, std::ostream* os) {
  *os << "{" << Narrow(r.name) << ", " << Narrow(r.url) << ", " << Narrow(r.ignore) << ", "
      << Narrow(r.style) << "}";
}

// Keeps the order of GetRules, so comparisons check the sorting too. iconCss is left out because
// it differs between a merged and a loaded store.
std::vector<Rule> RulesOf(CSearchRules& store) {
  std::vector<Rule> out;
  for (const SearchRule& r : store.GetRules()) out.push_back({r.name, r.url, r.ignore, r.style});
  return out;
}

void WriteText(const zel::OleString& path, const OLECHAR* name, const zel::OleString& text) {
  CRegKey key = CreateKey(path);
  ASSERT_TRUE(key.m_hKey);
  ASSERT_EQ(ERROR_SUCCESS, WriteString(key, name ? name : ZT(""), text));
}

// Type and raw bytes of a value, or an error code as the type when it cannot be read.
struct Stored {
  DWORD type;
  std::vector<BYTE> bytes;
};
Stored ReadStored(const zel::OleString& path, const OLECHAR* name) {
  CRegKey key = OpenKey(path);
  if (!key.m_hKey) return {0xFFFFFFFF, {}};
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key.m_hKey, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return {0xFFFFFFFE, {}};
  }
  std::vector<BYTE> bytes(size);
  RegQueryValueExW(key.m_hKey, name, nullptr, &type, bytes.data(), &size);
  return {type, bytes};
}
std::vector<BYTE> Bytes(const zel::OleString& text) {
  const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
  return std::vector<BYTE>(p, p + (text.size() + 1) * sizeof(OLECHAR));
}

std::vector<zel::OleString> SubkeysOf(const zel::OleString& path) {
  CRegKey key = OpenKey(path);
  return key.m_hKey ? SubkeyNames(key) : std::vector<zel::OleString>{};
}

constexpr const char* kInitial = R"({"version": "1", "rules": {
    "a": {"url": "A", "style": "SA", "ignore": "IA"},
    "b": {"url": "B", "style": "SB"}}})";
const Rule kA{ZT("a"), ZT("A"), ZT("IA"), ZT("SA")};
const Rule kB{ZT("b"), ZT("B"), ZT(""), ZT("SB")};

class SearchRulesTest : public TempRegistryTest {
 protected:
  // Message boxes are collected process-wide, so the list is emptied for the counts in a test to
  // start at zero.
  void SetUp() override { ZelClearMessageBoxes(); }
};

// Each case prepares the registry, then makes it refuse writes, and runs an update's Save and
// the Load that follows against it.
struct SaveFailureCase {
  const char* label;
  std::vector<zel::OleString> rulesKeys;  // subkeys of SearchRules that exist; none: no key
  const OLECHAR* message;
  std::vector<zel::OleString> loadedRules;
  const OLECHAR* loadedVersion;
};

#if !defined(_WIN32)
// Failures of the stand-in's database, one held by another writer and one that cannot be opened.
TEST_F(SearchRulesTest, SaveFailuresShowTheirMessageAndLoadFallsBack) {
  const SaveFailureCase cases[] = {
      {"SearchRules cannot be created", {}, ZT("Cannot save search rules"), {}, ZT("2")},
      {"a rule subkey cannot be created",
       {ZT("a")},
       ZT("Cannot save search rules"),
       {ZT("a")},
       ZT("0")},
      {"RulesVersion cannot be created",
       {ZT("a"), ZT("b")},
       ZT("Cannot save rules version"),
       {ZT("a"), ZT("b")},
       ZT("0")},
  };
  for (const SaveFailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempRegistry registry;
    ZelClearMessageBoxes();
    ASSERT_TRUE(CreateKey(kZelKeyPath).m_hKey);
    if (!c.rulesKeys.empty()) {
      ASSERT_TRUE(CreateKey(kRulesPath).m_hKey);
    }
    for (const zel::OleString& name : c.rulesKeys) {
      WriteText(zel::OleString(kRulesPath) + ZT("\\") + name, ZT("url"), ZT("old"));
    }
    CSearchRules store(kBase);
    ASSERT_TRUE(store.ApplyUpdate(ParseJson(kInitial)));
    ASSERT_TRUE(store.ApplyUpdate(ParseJson(R"({"version": "2", "rules": {}})")));
    {
      zel::test::ScopedEnv busy("ZEL_REGISTRY_BUSY_TIMEOUT_MS", "20");
      RegistryWriteLock otherProcess(registry.path());
      testing::internal::CaptureStderr();
      EXPECT_FALSE(store.Save());
      testing::internal::GetCapturedStderr();
      ASSERT_EQ(1u, ZelMessageBoxCount());
      LPCWSTR caption = nullptr;
      LPCWSTR text = nullptr;
      ASSERT_TRUE(ZelGetMessageBox(0, &caption, &text));
      EXPECT_EQ(zel::OleString(ZT("ZEL")), caption);
      EXPECT_EQ(zel::OleString(c.message), text);

      EXPECT_FALSE(store.Load());
    }
    std::vector<zel::OleString> names;
    for (const SearchRule& rule : store.GetRules()) names.push_back(rule.name);
    EXPECT_EQ(c.loadedRules, names);
    EXPECT_EQ(zel::OleString(c.loadedVersion), store.GetVersion());
    EXPECT_EQ(1u, ZelMessageBoxCount());
  }
}

// What a Save could not store while another process held the registry is stored by the next
// SaveUnsaved, quietly, and the store then holds it; a newer update stored since wins.
TEST_F(SearchRulesTest, WhatASaveCouldNotStoreIsStoredAtTheNextChance) {
  zel::test::ScopedEnv busy("ZEL_REGISTRY_BUSY_TIMEOUT_MS", "20");
  for (bool newerSince : {false, true}) {
    SCOPED_TRACE(newerSince ? "a newer update stored since" : "nothing since");
    TempRegistry registry;
    ZelClearMessageBoxes();
    ASSERT_TRUE(CreateKey(kZelKeyPath).m_hKey);
    CSearchRules store(kBase);
    ASSERT_TRUE(store.ApplyUpdate(ParseJson(kInitial)));
    {
      RegistryWriteLock otherProcess(registry.path());
      testing::internal::CaptureStderr();
      EXPECT_FALSE(store.Save());
      store.Load();
      testing::internal::GetCapturedStderr();
      store.SaveUnsaved();  // still held: nothing changes
    }
    EXPECT_TRUE(RulesOf(store).empty());
    EXPECT_EQ(1u, ZelMessageBoxCount());
    if (newerSince) {
      ASSERT_TRUE(store.ApplyUpdate(ParseJson(R"({"version": "2", "rules": {"c": {"url": "C",
                                                  "style": "SC"}}})")));
      ASSERT_TRUE(store.Save());
      ASSERT_TRUE(store.Load());
    }
    store.SaveUnsaved();
    EXPECT_EQ(1u, ZelMessageBoxCount());
    const std::vector<Rule> expected = newerSince
                                           ? std::vector<Rule>{{ZT("c"), ZT("C"), ZT(""), ZT("SC")}}
                                           : std::vector<Rule>{kA, kB};
    EXPECT_EQ(expected, RulesOf(store));
    EXPECT_EQ(zel::OleString(newerSince ? ZT("2") : ZT("1")), store.GetVersion());
    CSearchRules reloaded(kBase);
    ASSERT_TRUE(reloaded.Load());
    EXPECT_EQ(expected, RulesOf(reloaded));
  }
}

TEST_F(SearchRulesTest, AnUnusableRegistrySavesNothingAndShowsNothing) {
  // A database path below a plain file cannot be opened.
  const std::string blocker = registry_.folder() + "/file";
  std::ofstream(blocker) << "x";
  ASSERT_EQ(0, setenv("ZEL_REGISTRY", (blocker + "/registry.db").c_str(), 1));
  CSearchRules store(kBase);
  ASSERT_TRUE(store.ApplyUpdate(ParseJson(kInitial)));
  EXPECT_FALSE(store.Save());
  EXPECT_FALSE(store.Load());
  EXPECT_TRUE(store.GetRules().empty());
  EXPECT_EQ(ZT("1"), store.GetVersion());
  EXPECT_EQ(0u, ZelMessageBoxCount());
  ASSERT_EQ(0, setenv("ZEL_REGISTRY", registry_.path().c_str(), 1));
}

#endif

// Each case starts from the store of kInitial.
struct UpdateCase {
  const char* label;
  std::string json;
  bool accepted;
  zel::OleString version;
  std::vector<Rule> rules;
};

TEST_F(SearchRulesTest, ApplyUpdateMergesOrLeavesTheStoreAlone) {
  const std::string n255(255, 'n');
  const std::string n256(256, 'n');
  const UpdateCase cases[] = {
      {"same version, other rules",
       R"({"version": "1", "rules": {"c": {"url": "C", "style": "SC"}}})",
       false,
       ZT("1"),
       {kA, kB}},
      {"empty version",
       R"({"version": "", "rules": {"c": {"url": "C", "style": "SC"}}})",
       false,
       ZT("1"),
       {kA, kB}},
      {"missing version",
       R"({"rules": {"c": {"url": "C", "style": "SC"}}})",
       false,
       ZT("1"),
       {kA, kB}},
      {"number version",
       R"({"version": 2, "rules": {"c": {"url": "C", "style": "SC"}}})",
       false,
       ZT("1"),
       {kA, kB}},
      {"object version", R"({"version": {"v": "2"}, "rules": {}})", false, ZT("1"), {kA, kB}},
      {"rules missing", R"({"version": "2"})", false, ZT("1"), {kA, kB}},
      {"rules an array",
       R"({"version": "2", "rules": [{"url": "C", "style": "SC"}]})",
       false,
       ZT("1"),
       {kA, kB}},
      {"rules a string", R"({"version": "2", "rules": "c"})", false, ZT("1"), {kA, kB}},
      {"rules null", R"({"version": "2", "rules": null})", false, ZT("1"), {kA, kB}},
      {"reply not an object", R"([{"version": "2", "rules": {}}])", false, ZT("1"), {kA, kB}},
      {"reply null", "null", false, ZT("1"), {kA, kB}},
      {"new version, no rules", R"({"version": "2", "rules": {}})", true, ZT("2"), {kA, kB}},
      {"version compared whole", R"({"version": "1 ", "rules": {}})", true, ZT("1 "), {kA, kB}},
      {"null removes",
       R"({"version": "2", "rules": {"a": null, "zz": null}})",
       true,
       ZT("2"),
       {kB}},
      {"other member types change nothing",
       R"({"version": "2", "rules": {"a": "A2", "b": 5, "c": [1], "d": {"url": "D"},
           "e": {"style": "SE"}, "f": {"url": 1, "style": "SF"}, "g": true,
           "a2": {"url": "A2", "style": ["SA2"]}}})",
       true,
       ZT("2"),
       {kA, kB}},
      {"replace and add",
       R"({"version": "2", "rules": {"a": {"url": "A2", "style": "SA2"},
           "c": {"url": "C", "style": "SC", "ignore": "IC"}}})",
       true,
       ZT("2"),
       {{ZT("a"), ZT("A2"), ZT(""), ZT("SA2")}, kB, {ZT("c"), ZT("C"), ZT("IC"), ZT("SC")}}},
      {"ignore not a string",
       R"({"version": "2", "rules": {"c": {"url": "C", "style": "SC",
           "ignore": 7}}})",
       true,
       ZT("2"),
       {kA, kB, {ZT("c"), ZT("C"), ZT(""), ZT("SC")}}},
      {"names that cannot be key names are skipped",
       R"({"version": "2", "rules": {"": {"url": "E", "style": "S"}, "x\\y": {"url": "X",
           "style": "S"}, "x\u0000y": {"url": "Z", "style": "S"}, ")" +
           n256 + R"(": {"url": "L", "style": "S"}, ")" + n255 + R"(": {"url": "N", "style": "S"},
           "": null}})",
       true,
       ZT("2"),
       {kA, kB, {Widen(n255), ZT("N"), ZT(""), ZT("S")}}},
      {"values widened byte by byte, names from the code page",
       R"({"version": "v\u00e9", "rules": {"\u00e9t\u00e9": {"url": "caf\u00e9",
           "style": "S"}}})",
       true,
       ZT("v\uFFC3\uFFA9"),
       {kA, kB, {FromThreadCodePage("\xC3\xA9t\xC3\xA9"), ZT("caf\uFFC3\uFFA9"), ZT(""), ZT("S")}}},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.label);
    CSearchRules store(kBase);
    ASSERT_TRUE(store.ApplyUpdate(ParseJson(kInitial)));
    EXPECT_EQ(c.accepted, store.ApplyUpdate(ParseJson(c.json)));
    EXPECT_EQ(c.version, store.GetVersion());
    EXPECT_EQ(c.rules, RulesOf(store));
  }
}

TEST_F(SearchRulesTest, UpdatesOfAnyShapeNeverThrow) {
  std::string deep = "1";
  for (int i = 0; i < 500; ++i) deep = "[" + deep + "]";
  std::string many = R"({"version": "2", "rules": {)";
  for (int i = 0; i < 3000; ++i) {
    many.append(i ? ",\"r" : "\"r").append(std::to_string(i));
    many.append(R"(": {"url": "u", "style": "s"})");
  }
  many += "}}";
  const std::string huge(1 << 20, 'h');
  const std::pair<std::string, size_t> cases[] = {
      {R"({"version": "2", "rules": {"a": {"url": )" + deep + R"(, "style": "S"}}})", 2},
      {R"({"version": "2", "rules": {"c": )" + deep + "}}", 2},
      {R"({"version": )" + deep + R"(, "rules": {}})", 2},
      {R"({"version": "2", "rules": )" + deep + "}", 2},
      {R"({"version": "2", "rules": {"c": {"url": "C", "style": "S", "ignore": {"a": [null]}}}})",
       3},
      {many, 3002},
      {R"({"version": "2", "rules": {"big": {"url": ")" + huge + R"(", "style": ")" + huge +
           R"("}}})",
       3},
  };
  for (const auto& [json, count] : cases) {
    CSearchRules store(kBase);
    ASSERT_TRUE(store.ApplyUpdate(ParseJson(kInitial)));
    EXPECT_NO_THROW(store.ApplyUpdate(ParseJson(json)));
    EXPECT_EQ(count, store.GetRules().size()) << json.substr(0, 80);
    EXPECT_NO_THROW(store.Match(ZT("http://search.example/?q=x")));
  }
}

// The registry takes names that differ only in letter case (any letter) for one key: the first
// rule in name order is stored with its own values, the later one is skipped.
TEST_F(SearchRulesTest, RulesOfOneRegistryNameKeepTheFirst) {
  // Names come through the thread's code page. Where it reads U-umlaut and u-umlaut as two
  // letters of one case pair (UTF-8 on the stand-in), the registry's folding of every letter is
  // at stake; where it makes other characters of them (Windows' Western page), ASCII letters
  // stand in.
  std::string upper =
                  "\xC3\x9C"
                  "ber",
              lower =
                  "\xC3\xBC"
                  "ber";
  const zel::OleString a = FromThreadCodePage(upper), b = FromThreadCodePage(lower);
  if (CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) != CSTR_EQUAL) {
    upper = "Uber";
    lower = "uber";
  }
  CSearchRules store(kBase);
  ASSERT_TRUE(store.ApplyUpdate(ParseJson(R"({"version": "7", "rules": {")" + upper +
                                          R"(": {"url": "first", "style": "S1"}, ")" + lower +
                                          R"(": {"url": "second", "style": "S2"}}})")));
  ASSERT_TRUE(store.Save());
  ASSERT_TRUE(store.Load());
  std::vector<SearchRule> rules = store.GetRules();
  ASSERT_EQ(1u, rules.size());
  EXPECT_EQ(FromThreadCodePage(upper), rules[0].name);
  EXPECT_EQ(ZT("first"), rules[0].url);
  EXPECT_EQ(ZT("S1"), rules[0].style);
}

TEST_F(SearchRulesTest, ManyRulesRoundTripAndOversizedTextsLoadEmpty) {
  Json::Value update(Json::objectValue);
  update["version"] = "big";
  for (int i = 0; i < 2000; ++i) {
    Json::Value& rule = update["rules"]["rule" + std::to_string(i)];
    rule["url"] = std::string("u").append(std::to_string(i));
    rule["style"] = "s";
  }
  update["rules"]["huge"]["url"] = std::string(1 << 20, 'h');
  update["rules"]["huge"]["style"] = std::string(16383, 's');
  CSearchRules store(kBase);
  ASSERT_TRUE(store.ApplyUpdate(update));
  ASSERT_TRUE(store.Save());
  ASSERT_TRUE(store.Load());
  std::vector<SearchRule> rules = store.GetRules();
  ASSERT_EQ(2001u, rules.size());
  EXPECT_EQ(ZT("huge"), rules[0].name);
  EXPECT_EQ(ZT(""), rules[0].url);  // more than the read buffer holds
  EXPECT_EQ(zel::OleString(16383, ZT('s')), rules[0].style);
  EXPECT_EQ(ZT("rule0"), rules[1].name);
  EXPECT_EQ(ZT("u0"), rules[1].url);
  EXPECT_EQ(ZT("big"), store.GetVersion());
}

TEST_F(SearchRulesTest, SaveWritesTheRegistryLayoutAndLoadReadsItBack) {
  CSearchRules store(kBase);
  ASSERT_TRUE(store.ApplyUpdate(ParseJson(kInitial)));
  // Merged but not reloaded yet: no icon CSS.
  ASSERT_EQ(2u, store.GetRules().size());
  EXPECT_EQ(ZT(""), store.GetRules()[0].iconCss);
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(0u, ZelMessageBoxCount());

  EXPECT_EQ((std::vector<zel::OleString>{ZT("a"), ZT("b")}), SubkeysOf(kRulesPath));
  const zel::OleString a = zel::OleString(kRulesPath) + ZT("\\a");
  const zel::OleString b = zel::OleString(kRulesPath) + ZT("\\b");
  const std::tuple<zel::OleString, const OLECHAR*, zel::OleString> values[] = {
      {a, ZT("url"), ZT("A")},          {a, ZT("ignore"), ZT("IA")}, {a, ZT("style"), ZT("SA")},
      {b, ZT("url"), ZT("B")},          {b, ZT("ignore"), ZT("")},   {b, ZT("style"), ZT("SB")},
      {kVersionPath, nullptr, ZT("1")},
  };
  for (const auto& [path, name, text] : values) {
    SCOPED_TRACE(Narrow(path) + " " + (name ? Narrow(name) : "(default)"));
    Stored stored = ReadStored(path, name);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), stored.type);
    EXPECT_EQ(Bytes(text), stored.bytes);
  }

  CSearchRules loaded(kBase);
  EXPECT_TRUE(loaded.Load());
  EXPECT_EQ(ZT("1"), loaded.GetVersion());
  EXPECT_EQ((std::vector<Rule>{kA, kB}), RulesOf(loaded));
  for (const SearchRule& rule : loaded.GetRules()) {
    EXPECT_EQ(CSearchRules::BuildIconCss(rule.style, kBase), rule.iconCss);
  }
  // Match hands out all five fields.
  std::optional<SearchRule> match = loaded.Match(ZT("A"));
  ASSERT_TRUE(match);
  EXPECT_EQ(ZT("a"), match->name);
  EXPECT_EQ(ZT("IA"), match->ignore);
  EXPECT_EQ(CSearchRules::BuildIconCss(ZT("SA"), kBase), match->iconCss);
}

TEST_F(SearchRulesTest, SaveReplacesTheRegistryCopyAndLoadReplacesTheStore) {
  WriteText(zel::OleString(kRulesPath) + ZT("\\stale"), ZT("url"), ZT("S"));
  WriteText(zel::OleString(kVersionPath) + ZT("\\child"), ZT("x"), ZT("y"));
  CSearchRules store(kBase);
  ASSERT_TRUE(store.ApplyUpdate(ParseJson(kInitial)));
  ASSERT_TRUE(store.ApplyUpdate(ParseJson(R"({"version": "2", "rules": {"a": null}})")));
  ASSERT_TRUE(store.Save());
  EXPECT_EQ((std::vector<zel::OleString>{ZT("b")}), SubkeysOf(kRulesPath));
  EXPECT_TRUE(SubkeysOf(kVersionPath).empty());

  // Load empties the store first: rules only in memory are gone.
  ASSERT_TRUE(store.ApplyUpdate(
      ParseJson(R"({"version": "3", "rules": {"c": {"url": "C", "style": "SC"}}})")));
  EXPECT_TRUE(store.Load());
  EXPECT_EQ(ZT("2"), store.GetVersion());
  EXPECT_EQ((std::vector<Rule>{kB}), RulesOf(store));
}

TEST_F(SearchRulesTest, LoadFallsBackOnWhatTheRegistryLacks) {
  {
    CSearchRules empty(kBase);
    EXPECT_FALSE(empty.Load());
    EXPECT_EQ(ZT(""), empty.GetVersion());
    EXPECT_TRUE(empty.GetRules().empty());
    EXPECT_FALSE(empty.Match(ZT("http://search.example/")));
    EXPECT_FALSE(empty.Match(ZT("")));
  }

  // Rules without a version key; values missing, of another type or too large for the buffer.
  const zel::OleString rules = kRulesPath;
  WriteText(rules + ZT("\\only-url"), ZT("url"), ZT("U"));
  WriteText(rules + ZT("\\largest"), ZT("style"), zel::OleString(16383, ZT('s')));
  WriteText(rules + ZT("\\too-large"), ZT("url"), ZT("T"));
  WriteText(rules + ZT("\\too-large"), ZT("style"), zel::OleString(16384, ZT('s')));
  {
    CRegKey key = CreateKey(rules + ZT("\\number"));
    DWORD number = 7;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.m_hKey, ZT("url"), 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&number), 4));
  }
  CSearchRules store(kBase);
  EXPECT_FALSE(store.Load());
  EXPECT_EQ(ZT("0"), store.GetVersion());
  const std::vector<Rule> expected = {
      {ZT("largest"), ZT(""), ZT(""), zel::OleString(16383, ZT('s'))},
      {ZT("number"), ZT(""), ZT(""), ZT("")},
      {ZT("only-url"), ZT("U"), ZT(""), ZT("")},
      {ZT("too-large"), ZT("T"), ZT(""), ZT("")},
  };
  EXPECT_EQ(expected, RulesOf(store));
  EXPECT_EQ(ZT(""), store.GetRules()[2].iconCss);

  // A version key without a default value holds no version.
  ASSERT_TRUE(CreateKey(kVersionPath).m_hKey);
  EXPECT_TRUE(store.Load());
  EXPECT_EQ(ZT(""), store.GetVersion());
  WriteText(kVersionPath, nullptr, ZT("7"));
  EXPECT_TRUE(store.Load());
  EXPECT_EQ(ZT("7"), store.GetVersion());
  EXPECT_EQ(4u, store.GetRules().size());
  EXPECT_EQ(0u, ZelMessageBoxCount());
}

// The expected CSS: one copy of make(class, icon address) per rating class, in order.
template <class Make>
zel::OleString PerClass(zel::OleStringView base, Make make) {
  const std::pair<const OLECHAR*, const OLECHAR*> classes[] = {
      {ZT("zelx"), ZT("grey-16")},     {ZT("zel0"), ZT("grey-16")},
      {ZT("zel11"), ZT("green1-16")},  {ZT("zel12"), ZT("green2-16")},
      {ZT("zel13"), ZT("green3-16")},  {ZT("zel21"), ZT("yellow1-16")},
      {ZT("zel22"), ZT("yellow2-16")}, {ZT("zel23"), ZT("yellow3-16")},
      {ZT("zel31"), ZT("red1-16")},    {ZT("zel32"), ZT("red2-16")},
      {ZT("zel33"), ZT("red3-16")}};
  zel::OleString css;
  for (const auto& [name, icon] : classes) {
    css += make(zel::OleString(name), zel::OleString(base) + ZT("/") + icon + ZT(".png"));
  }
  return css;
}

TEST(SearchRulesIconCss, OneCopyOfTheStylePerRatingClass) {
  const zel::OleString style = ZT("a.ZELN{background:url(IMAGE)} ZEL IMAGES ZELN");
  const zel::OleString expected = PerClass(kBase, [](auto cls, auto image) {
    return ZT("a.") + cls + ZT("{background:url(") + image + ZT(")} ZEL ") + image + ZT("S ") + cls;
  });
  EXPECT_EQ(expected, CSearchRules::BuildIconCss(style, kBase));
  EXPECT_EQ(expected, CSearchRules(kBase).BuildIconCss(style));

  // Without the tokens: eleven identical copies; lower case is no token.
  EXPECT_EQ(PerClass(kBase, [](auto, auto) { return ZT("img{zeln:image}"); }),
            CSearchRules::BuildIconCss(ZT("img{zeln:image}"), kBase));
  EXPECT_EQ(ZT(""), CSearchRules::BuildIconCss(ZT(""), kBase));

  // Inserted text is never scanned again, even when it holds a token.
  EXPECT_EQ(PerClass(ZT("res://IMAGE%5CZELN"),
                     [](auto cls, auto image) { return cls + ZT("|") + image; }),
            CSearchRules::BuildIconCss(ZT("ZELN|IMAGE"), ZT("res://IMAGE%5CZELN")));
}

struct MatchCase {
  const OLECHAR* address;
  const OLECHAR* rule;  // expected rule name, or empty for none
};

TEST_F(SearchRulesTest, MatchAppliesTheFirstWholeMatchUnlessAnyIgnoreVetoes) {
  constexpr const char* kRules = R"({"version": "1", "rules": {
      "b-search": {"url": "https?://search\\.example/\\?q=.*", "style": "S",
                   "ignore": ".*[?&]safe=off.*"},
      "a-engine": {"url": "http://www\\.engine\\.example/search\\?.*", "style": "S"},
      "B-upper": {"url": "http://both\\.example/.*", "style": "S"},
      "c-both": {"url": "http://both\\.example/.*", "style": "S",
                 "ignore": "http://www\\.engine\\.example/search\\?q=images"},
      "d-bad": {"url": "(unclosed", "style": "S", "ignore": "[z-a]"},
      "e-case": {"url": "http://CASE\\.example/", "style": "S"},
      "f-bad-also": {"url": "http://bad\\.example/(", "style": "S"}}})";
  const MatchCase cases[] = {
      {ZT("http://search.example/?q=cats"), ZT("b-search")},
      {ZT("https://search.example/?q=cats"), ZT("b-search")},
      {ZT("http://search.example/?q=cats&safe=off"), ZT("")},         // its own ignore
      {ZT("http://www.engine.example/search?q=x&safe=off"), ZT("")},  // another rule's ignore
      {ZT("http://www.engine.example/search?q=images"), ZT("")},      // a third rule's ignore
      {ZT("http://www.engine.example/search?q=x"), ZT("a-engine")},
      {ZT("http://both.example/x"), ZT("B-upper")},              // 'B' sorts before 'c'
      {ZT("see http://www.engine.example/search?q=x"), ZT("")},  // url must match whole
      {ZT("http://www.engine.example/search"), ZT("")},
      {ZT("http://search.example/?q=cats\nmore"), ZT("b-search")},
      {ZT("http://case.example/"), ZT("")},  // case-sensitive
      {ZT("http://CASE.example/"), ZT("e-case")},
      {ZT("http://bad.example/("), ZT("")},  // a pattern that does not compile
      {ZT(""), ZT("")},  // the empty ignores match the empty address and veto it
  };
  for (bool cache : {true, false}) {
    CSearchRules store(kBase, cache);
    ASSERT_TRUE(store.ApplyUpdate(ParseJson(kRules)));
    for (int round = 0; round < 2; ++round) {
      for (const MatchCase& c : cases) {
        SCOPED_TRACE(Narrow(c.address) + (cache ? " cached" : " compiled each time"));
        std::optional<SearchRule> match = store.Match(c.address);
        EXPECT_EQ(zel::OleString(c.rule), match ? match->name : ZT(""));
      }
    }
  }
}

TEST_F(SearchRulesTest, CatastrophicPatternsCountAsNoMatch) {
  constexpr const char* kRules = R"({"version": "1", "rules": {
      "evil": {"url": "(a+)+$", "style": "S", "ignore": "(a|aa)+$"},
      "fine": {"url": "a+b", "style": "S"}}})";
  const zel::OleString ab = zel::OleString(2000, ZT('a')) + ZT("b");
  const zel::OleString ac = zel::OleString(2000, ZT('a')) + ZT("c");
  for (bool cache : {true, false}) {
    CSearchRules store(kBase, cache);
    ASSERT_TRUE(store.ApplyUpdate(ParseJson(kRules)));
    std::optional<SearchRule> match;
    ASSERT_NO_THROW(match = store.Match(ab));
    ASSERT_TRUE(match);
    EXPECT_EQ(ZT("fine"), match->name);
    ASSERT_NO_THROW(match = store.Match(ac));
    EXPECT_FALSE(match);
  }
  EXPECT_FALSE(SearchRuleFullMatch(ZT("(a+)+$"), ab));
  EXPECT_FALSE(SearchRuleFullMatch(ZT("(x+x+)+y"), zel::OleString(2000, ZT('x'))));
}

TEST(SearchRuleFullMatch, MatchesWholeTextsAndRefusesBadPatterns) {
  const std::tuple<const OLECHAR*, const OLECHAR*, bool> cases[] = {
      {ZT(""), ZT(""), true},
      {ZT(""), ZT("a"), false},
      {ZT("a.c"), ZT("abc"), true},
      {ZT("b"), ZT("abc"), false},
      {ZT("ab"), ZT("abc"), false},
      {ZT("("), ZT("("), false},
      {ZT("a{2,1}"), ZT("aa"), false},
      {ZT("\\x{FFC3}"), ZT("\uFFC3"), true},
      {ZT("."), ZT("\U0001F600"), false},  // one unit per character, as over 16-bit text
  };
  for (const auto& [pattern, text, expected] : cases) {
    EXPECT_EQ(expected, SearchRuleFullMatch(pattern, text)) << Narrow(pattern);
  }
}

TEST_F(SearchRulesTest, ProcessStoreIsCreatedOnceLoadedAndDestroyed) {
  WriteText(zel::OleString(kRulesPath) + ZT("\\r"), ZT("style"), ZT("ZELN:IMAGE;"));
  WriteText(kVersionPath, nullptr, ZT("5"));
  DestroySearchRules();

  std::vector<CSearchRules*> seen(8);
  std::vector<std::thread> threads;
  for (CSearchRules*& slot : seen) {
    threads.emplace_back([&slot] { slot = GetSearchRules(kBase); });
  }
  for (auto& t : threads) t.join();
  CSearchRules* store = seen[0];
  ASSERT_NE(nullptr, store);
  for (CSearchRules* s : seen) EXPECT_EQ(store, s);
  EXPECT_EQ(ZT("5"), store->GetVersion());
  ASSERT_EQ(1u, store->GetRules().size());
  EXPECT_EQ(CSearchRules::BuildIconCss(ZT("ZELN:IMAGE;"), kBase), store->GetRules()[0].iconCss);
  EXPECT_EQ(store, GetSearchRules(ZT("res://other")));

  DestroySearchRules();
  DestroySearchRules();
  WriteText(kVersionPath, nullptr, ZT("6"));
  EXPECT_EQ(ZT("6"), GetSearchRules(kBase)->GetVersion());
  DestroySearchRules();
}

TEST_F(SearchRulesTest, MatchRunsSafelyWhileAnotherThreadUpdates) {
  CSearchRules store(kBase);
  ASSERT_TRUE(store.ApplyUpdate(ParseJson(
      R"({"version": "0", "rules": {"r": {"url": "http://r\\.example/.*", "style": "S"}}})")));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        std::optional<SearchRule> match = store.Match(ZT("http://r.example/x"));
        if (match && match->name != ZT("r")) ++wrong;
      }
    });
  }
  for (int i = 1; i <= 20; ++i) {
    std::string json = R"({"version": ")" + std::to_string(i) +
                       R"(", "rules": {"r": {"url": "http://r\\.example/.*", "style": "S"},
                       "s": )" +
                       (i % 2 ? R"({"url": "x", "style": "S"})" : "null") + "}}";
    ASSERT_TRUE(store.ApplyUpdate(ParseJson(json)));
    store.Save();
    store.Load();
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(ZT("20"), store.GetVersion());
}

// A rule listing many sites before a nested repetition, the shape of rule that let one short
// address hold a tab for seconds: "http://(?:x|site0\.example|...|site299\.example)/" and then
// `tail`. Without the list, the same rule is short.
std::string ManySitesRule(const std::string& tail, bool sites = true) {
  std::string url = "http://(?:x";
  for (int i = 0; sites && i < 300; ++i) url += "|site" + std::to_string(i) + "\\.example";
  return url + ")/" + tail;
}
Json::Value RulesOf(const std::vector<std::string>& urls) {
  Json::Value update(Json::objectValue);
  update["version"] = "1";
  for (size_t i = 0; i < urls.size(); ++i) {
    Json::Value& rule = update["rules"]["r" + std::to_string(100 + i)];
    rule["url"] = urls[i];
    rule["style"] = "S";
  }
  return update;
}
const zel::OleString kLongA = ZT("http://x/aaaaaaaaaaaaaaaaaaaaab");  // 31 characters

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The work of one match has a bound of its own, not one that grows with the pattern: a match
// that reaches it does not apply the rule, however long the rule. The first tail needs some
// millions of states before its second branch matches; the second needs billions and never
// matches. An ordinary address of the long rule still matches it.
TEST_F(SearchRulesTest, AMatchsWorkIsBoundedHoweverLongTheRule) {
  struct Case {
    std::string tail;
    bool sites;
    zel::OleString address;
    bool matches;
  };
  const Case cases[] = {
      {"(?:(a|a)+$|a+b)", true, kLongA, false},
      {"(?:(a|a)+$|a+b)", false, kLongA, false},
      {"(a|a|a)+$", true, kLongA, false},
      {"(a|a|a)+$", false, kLongA, false},
      {"(?:(a|a)+$|a+b)", true, ZT("http://site123.example/aab"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail + (c.sites ? " with the sites" : " alone") + " on " + Narrow(c.address));
    for (bool once : {true, false}) {
      CSearchRules store(kBase, once);
      ASSERT_TRUE(store.ApplyUpdate(RulesOf({ManySitesRule(c.tail, c.sites)})));
      const double start = ThreadCpuSeconds();
      EXPECT_EQ(c.matches, store.Match(c.address).has_value());
      // Some milliseconds; the rule's own bound took seconds.
      EXPECT_LT(ThreadCpuSeconds() - start, 2.0);
    }
  }
  const zel::OleString rule = Widen(ManySitesRule("(?:(a|a)+$|a+b)"));
  EXPECT_FALSE(SearchRuleFullMatch(rule, kLongA));
  EXPECT_TRUE(SearchRuleFullMatch(rule, ZT("http://x/aab")));
  // Such a rule, and one that does not compile, are kept and stored as the service sent them.
  CSearchRules store(kBase);
  ASSERT_TRUE(store.ApplyUpdate(RulesOf({Narrow(rule), "(unclosed"})));
  ASSERT_TRUE(store.Save());
  ASSERT_TRUE(store.Load());
  ASSERT_EQ(2u, store.GetRules().size());
  EXPECT_EQ(rule, store.GetRules()[0].url);
  EXPECT_EQ(ZT("(unclosed"), store.GetRules()[1].url);
  EXPECT_EQ(ZelMessageBoxCount(), 0u) << "a rule that reaches the bound is not reported";
}

// Matching holds no lock that another tab's match waits for: while one thread matches an
// address against rules that each take their whole bound, another thread's matches go on. The
// other thread counts only its matches that began once the first had spent some CPU time on its
// own match, so that the first is inside it for certain.
TEST_F(SearchRulesTest, NoMatchWaitsForAnotherThreadsMatch) {
  CSearchRules store(kBase);
  std::vector<std::string> urls(40, ManySitesRule("(a|a)+$"));
  urls.push_back("http://quick\\.example/.*");
  ASSERT_TRUE(store.ApplyUpdate(RulesOf(urls)));
  std::atomic<bool> finished{false};
  std::thread slow([&] {
    EXPECT_FALSE(store.Match(kLongA));
    finished = true;
  });
  // The processor time the slow thread has had: it is inside its match once it has had some.
#if defined(_WIN32)
  const HANDLE slowThread = pthread_gethandle(slow.native_handle());
  auto slowCpuSeconds = [&] {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(slowThread, &created, &exited, &kernel, &user)) return 0.0;
    auto ticks = [](FILETIME t) {
      return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
  };
#else
  clockid_t slowClock{};
  ASSERT_EQ(0, pthread_getcpuclockid(slow.native_handle(), &slowClock));
  auto slowCpuSeconds = [&] {
    timespec t{};
    clock_gettime(slowClock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
#endif
  int during = 0;
  while (!finished) {
    const bool inside = slowCpuSeconds() > 0.02;
    std::optional<SearchRule> match = store.Match(ZT("http://quick.example/"));
    ASSERT_TRUE(match);
    if (inside && !finished) ++during;
  }
  slow.join();
  EXPECT_GE(during, 3) << "the quick matches waited for the slow one";
}

// Each pattern is compiled once, when the rules are merged or loaded: the rule's copies share
// it, and the Save and Load that follow an update take it again for the same texts.
TEST_F(SearchRulesTest, EachPatternIsCompiledOnceAndSharedByTheRulesCopies) {
  CSearchRules store(kBase);
  ASSERT_TRUE(store.ApplyUpdate(ParseJson(kInitial)));
  const auto merged = store.GetRules();
  ASSERT_EQ(2u, merged.size());
  ASSERT_TRUE(merged[0].patterns);
  EXPECT_TRUE(merged[0].UrlMatches(ZT("A")));
  EXPECT_FALSE(merged[0].UrlMatches(ZT("B")));
  std::optional<SearchRule> match = store.Match(ZT("B"));
  ASSERT_TRUE(match);
  EXPECT_EQ(merged[1].patterns, match->patterns);
  ASSERT_TRUE(store.Save());
  ASSERT_TRUE(store.Load());
  const auto loaded = store.GetRules();
  ASSERT_EQ(2u, loaded.size());
  EXPECT_EQ(merged[0].patterns, loaded[0].patterns);
  EXPECT_EQ(merged[1].patterns, loaded[1].patterns);
  // A rule made elsewhere has no compiled form and is compiled when matched.
  SearchRule bare;
  bare.url = ZT("a.c");
  EXPECT_TRUE(bare.UrlMatches(ZT("abc")));
}

}  // namespace
