#include <gtest/gtest.h>
#include <shlwapi.h>
#include <zel/clock.h>
#include <zel/registry.h>
#include <zel/text.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/ModuleGlobals.h"
#include "core/SystemTime.h"
#include "rating/RatingStorage.h"
#include "support/Process.h"
#include "support/TempRegistry.h"
#include "support/Text.h"
#include "support/Wait.h"

namespace {

const OLECHAR* kStoragePath = ZT("Software\\Tamur Software\\ZEL\\RatingStorage");

// A fresh registry database for each test.
class RatingStorageTest : public TempRegistryTest {
 protected:
  // The flag is global and makes the next cache start empty, so it is cleared on both sides of a
  // test; left set, it would wipe what later tests store.
  void SetUp() override { flushRatings = false; }
  void TearDown() override { flushRatings = false; }

  // Builds a record that expires ttl seconds from now; a negative ttl gives one that has already
  // expired. Only the rating date is set, the phishing date keeps its default. Milliseconds are
  // cleared because the stored date text ends at seconds.
  static std::unique_ptr<CSiteRating> Rating(int value, int weight, int ttl) {
    auto r = std::make_unique<CSiteRating>();
    r->value = value;
    r->weight = weight;
    r->ttl = ttl;
    GetSystemTime(&r->ratingExpires);
    r->ratingExpires = SystemTimeAfter(r->ratingExpires, ttl);
    r->ratingExpires.wMilliseconds = 0;
    return r;
  }

  // Raw bytes of a value under the storage key.
  static bool ReadRaw(const OLECHAR* entry, const OLECHAR* value, zel::OleString* text,
                      DWORD* bytes) {
    zel::OleString path = zel::OleString(kStoragePath) + ZT("\\") + entry;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    BYTE data[40000];
    DWORD type = 0, size = sizeof data;
    LSTATUS st = RegQueryValueExW(key, value, nullptr, &type, data, &size);
    RegCloseKey(key);
    if (st != ERROR_SUCCESS || type != REG_SZ) return false;
    text->assign(reinterpret_cast<OLECHAR*>(data), size / 2);
    *bytes = size;
    return true;
  }

  static void WriteEntry(const OLECHAR* name, const OLECHAR* rating, const OLECHAR* expires,
                         const OLECHAR* phExpires) {
    zel::OleString path = zel::OleString(kStoragePath) + ZT("\\") + name;
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    auto set = [&](const OLECHAR* value, const OLECHAR* text) {
      if (text)
        RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>((std::char_traits<OLECHAR>::length(text) + 1) * 2));
    };
    set(ZT("rating"), rating);
    set(ZT("expires"), expires);
    set(ZT("ph-expires"), phExpires);
    RegCloseKey(key);
  }

  std::filesystem::path dir = registry_.folder();
};

// Both the parent and the child process print records through this function, so their outputs can
// be compared as plain strings. Day of week and milliseconds are left out because the stored 14
// digits carry neither.
std::string Describe(const CSiteRating& r) {
  std::ostringstream out;
  auto date = [&](const SYSTEMTIME& t) {
    out << t.wYear << "-" << t.wMonth << "-" << t.wDay << " " << t.wHour << ":" << t.wMinute << ":"
        << t.wSecond << " ";
  };
  out << Narrow(ToFullJson(r)) << " ";
  date(r.ratingExpires);
  date(r.phishingExpires);
  out << "vote=" << Narrow(r.userVote.View());
  return out.str();
}

// Runs one child test of this program in another process, with variable set to value.
void RunChild(const char* test, const char* variable, const std::string& value) {
  RunResult child = Run({SelfExe(), std::string("--gtest_filter=RatingStorageChild.") + test}, {},
                        {std::string(variable) + "=" + value}, std::chrono::seconds(120));
  EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
}

// Loads, in another process, the cache that this one saved.
std::string LoadInChild(const std::filesystem::path& dir) {
  std::string out = (dir / "dump.txt").string();
  RunChild("DumpLoadedCache", "ZEL_STORAGE_DUMP", out);
  // If the child wrote no file, the stream fails to open and the result is an empty string, which
  // then fails the caller's comparison.
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const OLECHAR* const kRoundTripKeys[] = {ZT("a.example"), ZT("B.example"), ZT("b.example"),
                                         ZT("<|prefix|>http://p.example/x?y=1"),
                                         ZT("<|domain_trust|>t.example")};

}  // namespace

// The child half of the cross-process round trip; does nothing unless the parent runs it.
TEST(RatingStorageChild, DumpLoadedCache) {
  const char* out = std::getenv("ZEL_STORAGE_DUMP");
  if (!out) GTEST_SKIP() << "run by RatingStorageTest.RoundTripThroughAnotherProcess";
  CRatingStorage storage;
  std::ofstream dump(out);
  dump << storage.Size() << "\n";
  for (const OLECHAR* key : kRoundTripKeys) {
    CSiteRating r;
    if (storage.Lookup(CComBSTR(key), r)) dump << Narrow(key) << " " << Describe(r) << "\n";
  }
}

// The child half of the two-process test: inserts "key=value,..." and closes, which saves.
TEST(RatingStorageChild, InsertAndClose) {
  const char* entries = std::getenv("ZEL_STORAGE_INSERT");
  if (!entries) GTEST_SKIP() << "run by RatingStorageTest.TwoProcessesKeepEachOthersEntries";
  CRatingStorage storage;
  std::stringstream in(entries);
  std::string item;
  while (std::getline(in, item, ',')) {
    // Items are split at commas and at the first equals sign, so keys passed this way can contain
    // neither.
    size_t eq = item.find('=');
    auto r = std::make_unique<CSiteRating>();
    r->value = std::stoi(item.substr(eq + 1));
    GetSystemTime(&r->ratingExpires);
    // An hour of life keeps the entry from being swept before the parent looks for it.
    r->ratingExpires = SystemTimeAfter(r->ratingExpires, 3600);
    storage.Insert(CComBSTR(Widen(item.substr(0, eq))), std::move(r));
  }
}

TEST_F(RatingStorageTest, RegistryLayoutIsExact) {
  {
    CRatingStorage storage;
    auto r = Rating(70, 40, 3600);
    r->ratingExpires = {2031, 4, 0, 5, 6, 7, 8, 0};
    r->phishingExpires = {2029, 11, 0, 30, 23, 59, 1, 0};
    r->flags[kFlagNews] = true;
    storage.Insert(CComBSTR(ZT("site.example")), std::move(r));
    ASSERT_TRUE(storage.Save());
    EXPECT_NE(storage.lastSaveTick, 0u);
  }
  zel::OleString text;
  DWORD bytes = 0;
  ASSERT_TRUE(ReadRaw(ZT("site.example"), ZT("expires"), &text, &bytes));
  EXPECT_EQ(bytes, 30u);
  EXPECT_EQ(text, zel::OleString(ZT("20310405060708"), 15));
  ASSERT_TRUE(ReadRaw(ZT("site.example"), ZT("ph-expires"), &text, &bytes));
  EXPECT_EQ(bytes, 30u);
  EXPECT_EQ(text, zel::OleString(ZT("20291130235901"), 15));
  ASSERT_TRUE(ReadRaw(ZT("site.example"), ZT("rating"), &text, &bytes));
  CSiteRating expected;
  expected.value = 70;
  expected.weight = 40;
  expected.ttl = 3600;
  expected.flags[kFlagNews] = true;
  EXPECT_EQ(text, ToFullJson(expected) + ZT('\0'));
}

TEST_F(RatingStorageTest, RoundTripThroughAnotherProcess) {
  std::string expected;
  {
    CRatingStorage storage;
    for (const OLECHAR* key : kRoundTripKeys) {
      auto r = Rating(static_cast<int>(zel::OleStringView(key).size()), 90, 7200);
      r->visited = key[0] == ZT('a');
      r->flags[kFlagGambling] = key[0] == ZT('b');
      r->phishing.set_phishing_url(key[0] == ZT('<') ? 2 : 0);
      r->phishing.set_phishing_domain(1);
      r->phishing.set_phishing_ttl(600);
      r->phishingExpires = SystemTimeAfter(r->ratingExpires, 100);
      r->userVote = ZT("{\"rating\": 1}");
      storage.Insert(CComBSTR(key), std::move(r));
    }
    ASSERT_TRUE(storage.Save());
    // Keys that differ only in case share one registry key: the first in key order stays. The
    // order is the platform's collation of COM strings (ordinal on the stand-in, lower case
    // first in Windows' linguistic one).
    const OLECHAR* second = BstrLess()(CComBSTR(ZT("B.example")), CComBSTR(ZT("b.example")))
                                ? ZT("b.example")
                                : ZT("B.example");
    expected = "4\n";
    for (const OLECHAR* key : kRoundTripKeys) {
      if (zel::OleStringView(key) == second) continue;
      CSiteRating r;
      ASSERT_TRUE(storage.Lookup(CComBSTR(key), r));
      r.userVote.Empty();  // the vote text is not part of the registry copy
      expected += Narrow(key) + " " + Describe(r) + "\n";
    }
  }
  EXPECT_EQ(LoadInChild(dir), expected);
}

TEST_F(RatingStorageTest, SaveSkipsUnstorableKeysAndKeepsTheRest) {
  CRatingStorage storage;
  zel::OleString longKey = ZT("<|prefix|>http://x.example/") + zel::OleString(300, ZT('a'));
  const zel::OleString keys[] = {
      ZT("0.example"), ZT("a\\b.example"), longKey, ZT(""), zel::OleString(ZT("n\0ul"), 4),
      ZT("z.example")};
  for (const auto& k : keys) storage.Insert(CComBSTR(k), Rating(50, 50, 60));
  EXPECT_TRUE(storage.Save());
  zel::OleString text;
  DWORD bytes;
  EXPECT_TRUE(ReadRaw(ZT("0.example"), ZT("rating"), &text, &bytes));
  EXPECT_TRUE(ReadRaw(ZT("z.example"), ZT("rating"), &text, &bytes));
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kStoragePath, 0, KEY_READ, &key), ERROR_SUCCESS);
  OLECHAR name[256];
  DWORD count = 0, len = 256;
  while (RegEnumKeyExW(key, count, name, &len, nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS) {
    ++count;
    len = 256;
  }
  DWORD values = 0;
  OLECHAR valueName[64];
  DWORD valueLen = 64;
  while (RegEnumValueW(key, values, valueName, &valueLen, nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS) {
    ++values;
    valueLen = 64;
  }
  RegCloseKey(key);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(values, 0u);  // the empty key wrote nothing into the storage key itself
}

TEST_F(RatingStorageTest, LoadSkipsMalformedEntries) {
  const OLECHAR* valid = ZT("{\"rating\": {\"value\": 80, \"weight\": 70}, \"ttl\": 60}");
  const OLECHAR* date = ZT("20400101000000");
  WriteEntry(ZT("ok.example"), valid, date, date);
  // All-zero dates are what never-expiring entries carry; a trust entry is never swept.
  WriteEntry(ZT("<|domain_trust|>zero.example"), valid, ZT("00000000000000"), ZT("00000000000000"));
  WriteEntry(ZT("nojson.example"), ZT("not json {"), date, date);
  WriteEntry(ZT("norating.example"), nullptr, date, date);
  WriteEntry(ZT("noexpires.example"), valid, nullptr, date);
  WriteEntry(ZT("nophexpires.example"), valid, date, nullptr);
  WriteEntry(ZT("shortph.example"), valid, date, ZT("2040010100000"));
  WriteEntry(ZT("shortexp.example"), valid, ZT("2040"), date);
  WriteEntry(ZT("garbage.example"), valid, ZT("2040x1010000000"), date);
  WriteEntry(ZT("badmonth.example"), valid, ZT("20401301000000"), date);
  // Value names match in any letter case, other values are passed over; a rating beyond 32768
  // bytes or not text is missing.
  auto entry = [&](const OLECHAR* name) {
    return CreateKey(zel::OleString(kStoragePath) + ZT("\\") + name);
  };
  CRegKey upper = entry(ZT("upper.example"));
  WriteString(upper, ZT("RATING"), valid);
  WriteString(upper, ZT("Expires"), date);
  WriteString(upper, ZT("PH-EXPIRES"), date);
  WriteEntry(ZT("more.example"), valid, date, date);
  CRegKey more = entry(ZT("more.example"));
  WriteString(more, ZT("a value whose name is longer than any of the three"), ZT("x"));
  WriteString(more, ZT("ph"), ZT("y"));
  WriteString(more, ZT("zz"), ZT("z"));
  WriteEntry(ZT("long.example"), zel::OleString(16384, ZT('1')).c_str(), date, date);
  WriteEntry(ZT("binary.example"), nullptr, date, date);
  CRegKey binary = entry(ZT("binary.example"));
  RegSetValueExW(binary, ZT("rating"), 0, REG_BINARY, reinterpret_cast<const BYTE*>(valid), 20);
  CRatingStorage storage;
  struct Case {
    const OLECHAR* key;
    bool loaded;
    int value;
  };
  const Case cases[] = {
      {ZT("ok.example"), true, 80},        {ZT("<|domain_trust|>zero.example"), true, 80},
      {ZT("nojson.example"), true, -1},    {ZT("norating.example"), false, 0},
      {ZT("noexpires.example"), false, 0}, {ZT("nophexpires.example"), false, 0},
      {ZT("shortph.example"), false, 0},   {ZT("shortexp.example"), false, 0},
      {ZT("garbage.example"), false, 0},   {ZT("badmonth.example"), false, 0},
      {ZT("upper.example"), true, 80},     {ZT("more.example"), true, 80},
      {ZT("long.example"), false, 0},      {ZT("binary.example"), false, 0}};
  for (const auto& c : cases) {
    CSiteRating r;
    EXPECT_EQ(storage.Lookup(CComBSTR(c.key), r), c.loaded) << Narrow(c.key);
    if (c.loaded) {
      EXPECT_EQ(r.value, c.value) << Narrow(c.key);
    }
  }
  CSiteRating ok;
  ASSERT_TRUE(storage.Lookup(CComBSTR(ZT("ok.example")), ok));
  EXPECT_EQ(ok.ratingExpires.wYear, 2040);
  EXPECT_EQ(ok.ratingExpires.wMonth, 1);
}

TEST_F(RatingStorageTest, InsertKeepsExistingAndCaseMatters) {
  CRatingStorage storage;
  storage.Insert(CComBSTR(ZT("k.example")), Rating(10, 10, 60));
  storage.Insert(CComBSTR(ZT("k.example")), Rating(90, 90, 60));
  storage.Insert(CComBSTR(ZT("K.example")), Rating(50, 50, 60));
  CSiteRating r;
  ASSERT_TRUE(storage.Lookup(CComBSTR(ZT("k.example")), r));
  EXPECT_EQ(r.value, 10);
  ASSERT_TRUE(storage.Lookup(CComBSTR(ZT("K.example")), r));
  EXPECT_EQ(r.value, 50);
  CSiteRating untouched;
  EXPECT_FALSE(storage.Lookup(CComBSTR(ZT("missing.example")), untouched));
  EXPECT_EQ(untouched.value, -1);
  EXPECT_TRUE(storage.Remove(CComBSTR(ZT("k.example"))));
  EXPECT_FALSE(storage.Remove(CComBSTR(ZT("k.example"))));
}

TEST_F(RatingStorageTest, SweepRemovesExpiredRatingsAndVerdicts) {
  CRatingStorage storage;
  // Not yet expired when inserted, so the sweep that follows construction leaves them alone.
  storage.Insert(CComBSTR(ZT("expired.example")), Rating(50, 50, 2));
  storage.Insert(CComBSTR(ZT("later.example")), Rating(50, 50, 120));
  // Verdicts expire by phishingExpires only; their ratingExpires is all zero.
  auto verdict = [](int ttl) {
    auto r = std::make_unique<CSiteRating>();
    GetSystemTime(&r->phishingExpires);
    r->phishingExpires = SystemTimeAfter(r->phishingExpires, ttl);
    return r;
  };
  storage.Insert(CComBSTR(ZT("<|prefix|>http://short.example/")), verdict(2));
  storage.Insert(CComBSTR(ZT("<|prefix|>http://long.example/")), verdict(3600));
  storage.Insert(CComBSTR(ZT("<|domain_trust|>t.example")), std::make_unique<CSiteRating>());
  CSiteRating r;
  EXPECT_TRUE(storage.Lookup(CComBSTR(ZT("expired.example")), r));  // until the next sweep
  ZelAdvanceClock(3000);
  storage.Sweep();
  EXPECT_FALSE(storage.Lookup(CComBSTR(ZT("expired.example")), r));
  EXPECT_FALSE(storage.Lookup(CComBSTR(ZT("<|prefix|>http://short.example/")), r));
  EXPECT_TRUE(storage.Lookup(CComBSTR(ZT("later.example")), r));
  EXPECT_TRUE(storage.Lookup(CComBSTR(ZT("<|prefix|>http://long.example/")), r));
  ZelAdvanceClock(200000);
  storage.Sweep();
  EXPECT_FALSE(storage.Lookup(CComBSTR(ZT("later.example")), r));
  EXPECT_TRUE(storage.Lookup(CComBSTR(ZT("<|prefix|>http://long.example/")), r));
  EXPECT_TRUE(storage.Lookup(CComBSTR(ZT("<|domain_trust|>t.example")), r));
  // Removals reach the registry copy at the next save.
  ASSERT_TRUE(storage.Save());
  zel::OleString text;
  DWORD bytes = 0;
  EXPECT_FALSE(ReadRaw(ZT("later.example"), ZT("rating"), &text, &bytes));
  EXPECT_FALSE(ReadRaw(ZT("<|prefix|>http://short.example/"), ZT("rating"), &text, &bytes));
  EXPECT_TRUE(ReadRaw(ZT("<|prefix|>http://long.example/"), ZT("rating"), &text, &bytes));
  EXPECT_TRUE(ReadRaw(ZT("<|domain_trust|>t.example"), ZT("rating"), &text, &bytes));
}

// A week of browsing on a moved clock: 10,000 distinct addresses, each with a verdict valid for
// an hour and a rating of its site, the cache saved every ten minutes as downloads do and swept
// every 100 minutes as the sweeper does. The copy keeps the trust entries, the ratings and only
// the verdicts that are still valid, not every address ever opened.
TEST_F(RatingStorageTest, AWeekOfBrowsingKeepsOnlyValidVerdicts) {
  constexpr int kSteps = 7 * 24 * 6, kAddresses = 10000;
  CRatingStorage storage;
  for (const OLECHAR* trusted : {ZT("<|domain_trust|>a.example"), ZT("<|domain_trust|>b.example")})
    storage.Insert(CComBSTR(trusted), std::make_unique<CSiteRating>());
  int opened = 0;
  for (int step = 0; step < kSteps; ++step) {
    for (; opened < (step + 1) * kAddresses / kSteps; ++opened) {
      const zel::OleString site = ZT("site") + Widen(std::to_string(opened % 500)) + ZT(".example");
      CComBSTR verdictKey(ZT("<|prefix|>http://") + site + ZT("/page") +
                          Widen(std::to_string(opened)));
      auto verdict = std::make_unique<CSiteRating>();
      GetSystemTime(&verdict->phishingExpires);
      verdict->phishingExpires = SystemTimeAfter(verdict->phishingExpires, 3600);
      storage.Remove(verdictKey);
      storage.Insert(verdictKey, std::move(verdict));
      storage.Remove(CComBSTR(site));
      storage.Insert(CComBSTR(site), Rating(60, 60, 3600));
    }
    ASSERT_TRUE(storage.Save());
    if (step % 10 == 9) storage.Sweep();
    ZelAdvanceClock(600000);
  }
  storage.Sweep();
  ASSERT_TRUE(storage.Save());
  SYSTEMTIME now;
  GetSystemTime(&now);
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  int verdicts = 0, trusted = 0, expired = 0;
  std::string firstExpired;
  for (const zel::OleString& key : SubkeyNames(OpenKey(kStoragePath))) {
    if (key.starts_with(kDomainTrustKeyPrefix)) ++trusted;
    if (!key.starts_with(kPhishingKeyPrefix)) continue;
    ++verdicts;
    zel::OleString expires;
    DWORD bytes = 0;
    ASSERT_TRUE(ReadRaw(key.c_str(), ZT("ph-expires"), &expires, &bytes));
    if (Narrow(expires.c_str()) < digits && expired++ == 0) firstExpired = Narrow(key);
  }
  EXPECT_EQ(expired, 0) << "for example " << firstExpired;
  EXPECT_EQ(trusted, 2);
  // The last hour's addresses at most.
  EXPECT_GT(verdicts, 0);
  EXPECT_LE(verdicts, 6 * kAddresses / kSteps + 6);
}

TEST_F(RatingStorageTest, AnEntryExpiringExactlyNowSurvivesTheSweep) {
  CRatingStorage storage;
  ZelStopClock(TRUE);
  SYSTEMTIME now;
  GetSystemTime(&now);
  auto rating = std::make_unique<CSiteRating>();
  rating->ratingExpires = now;
  auto verdict = std::make_unique<CSiteRating>();
  verdict->phishingExpires = now;
  storage.Insert(CComBSTR(ZT("now.example")), std::move(rating));
  storage.Insert(CComBSTR(ZT("<|prefix|>http://now.example/")), std::move(verdict));
  storage.Sweep();
  ZelStopClock(FALSE);
  CSiteRating r;
  EXPECT_TRUE(storage.Lookup(CComBSTR(ZT("now.example")), r));
  EXPECT_TRUE(storage.Lookup(CComBSTR(ZT("<|prefix|>http://now.example/")), r));
}

TEST_F(RatingStorageTest, SweeperRunsRightAfterLoad) {
  {
    CRatingStorage storage;
    storage.Insert(CComBSTR(ZT("old.example")), Rating(50, 50, -10));
    storage.Insert(CComBSTR(ZT("new.example")), Rating(50, 50, 3600));
  }
  CRatingStorage storage;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  CSiteRating r;
  while (storage.Lookup(CComBSTR(ZT("old.example")), r) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_FALSE(storage.Lookup(CComBSTR(ZT("old.example")), r));
  EXPECT_TRUE(storage.Lookup(CComBSTR(ZT("new.example")), r));
}

// A copy longer than the piece the constructor reads is read on the sweeper's thread, here held
// up by a batch of this thread's until the end: meanwhile every operation answers as on the
// whole copy, and the load leaves what they decided alone.
TEST_F(RatingStorageTest, OperationsDuringTheLoadAnswerAsOnTheWholeCopy) {
  constexpr int kStored = 300;
  const OLECHAR* date = ZT("20400101000000");
  auto site = [](int i) { return ZT("site") + Widen(std::to_string(1000 + i)) + ZT(".example"); };
  {
    zel::RegistryBatch batch;
    for (int i = 0; i < kStored; ++i) {
      const zel::OleString rating = ZT("{\"rating\": {\"value\": ") +
                                    Widen(std::to_string(i % 100)) + ZT(", \"weight\": 50}}");
      WriteEntry(site(i).c_str(), rating.c_str(), date, date);
    }
    WriteEntry(ZT("Upper.example"), ZT("{\"rating\": {\"value\": 7, \"weight\": 7}}"), date, date);
    WriteEntry(ZT("bad.example"), ZT("{}"), ZT("2040"), date);
    ASSERT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  // The sweeper's reads wait for the batch's end; an assertion that fails ends it before the
  // cache, whose end waits for the sweeper.
  std::optional<CRatingStorage> cache;
  std::optional<zel::RegistryBatch> hold(std::in_place);
  CRatingStorage& storage = cache.emplace();
  CSiteRating r;
  ASSERT_TRUE(storage.Lookup(CComBSTR(site(kStored - 1)), r));
  EXPECT_EQ(r.value, (kStored - 1) % 100);
  EXPECT_FALSE(storage.Lookup(CComBSTR(ZT("upper.example")), r)) << "another key of one name";
  EXPECT_TRUE(storage.Lookup(CComBSTR(ZT("Upper.example")), r));
  EXPECT_FALSE(storage.Lookup(CComBSTR(ZT("bad.example")), r)) << "malformed";
  EXPECT_FALSE(storage.Lookup(CComBSTR(ZT("missing.example")), r));
  storage.Insert(CComBSTR(site(kStored - 2)), Rating(99, 99, 60));  // present: the stored one stays
  EXPECT_TRUE(storage.Remove(CComBSTR(site(kStored - 3))));
  EXPECT_FALSE(storage.Remove(CComBSTR(ZT("missing.example"))));
  storage.Insert(CComBSTR(ZT("missing.example")), Rating(5, 5, 60));
  ASSERT_EQ(hold->Commit(), ERROR_SUCCESS);
  EXPECT_EQ(storage.Size(), static_cast<size_t>(kStored) - 1 + 1 + 1);
  ASSERT_TRUE(storage.Lookup(CComBSTR(site(kStored - 2)), r));
  EXPECT_EQ(r.value, (kStored - 2) % 100);
  EXPECT_FALSE(storage.Lookup(CComBSTR(site(kStored - 3)), r)) << "removed before the load came by";
  ASSERT_TRUE(storage.Lookup(CComBSTR(ZT("missing.example")), r));
  EXPECT_EQ(r.value, 5);
  for (int i = 0; i < kStored - 3; ++i) EXPECT_TRUE(storage.Lookup(CComBSTR(site(i)), r)) << i;
}

// The first sweep removes what expired while the browser was closed, not a rating stored since
// the cache was made, even one with no time to live whose reply came before the sweep.
TEST_F(RatingStorageTest, TheFirstSweepKeepsWhatCameAfterTheStart) {
  {
    zel::RegistryBatch batch;
    for (int i = 0; i < 100; ++i)
      WriteEntry((ZT("filler") + Widen(std::to_string(i)) + ZT(".example")).c_str(), ZT("{}"),
                 ZT("20400101000000"), ZT("20400101000000"));
    WriteEntry(ZT("old.example"), ZT("{}"), ZT("20000101000000"), ZT("00000000000000"));
    ASSERT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  std::optional<CRatingStorage> cache;
  std::optional<zel::RegistryBatch> hold(
      std::in_place);  // the sweeper waits before its first sweep
  CRatingStorage& storage = cache.emplace();
  auto reply = std::make_unique<CSiteRating>();  // as a reply with a ttl of 0 makes it
  GetSystemTime(&reply->ratingExpires);
  storage.Insert(CComBSTR(ZT("now.example")), std::move(reply));
  ZelAdvanceClock(5000);
  ASSERT_EQ(hold->Commit(), ERROR_SUCCESS);
  storage.Size();  // has the rest read at once; the first sweep follows
  CSiteRating r;
  ASSERT_TRUE(
      zel::test::WaitUntil([&] { return !storage.Lookup(CComBSTR(ZT("old.example")), r); }));
  EXPECT_TRUE(storage.Lookup(CComBSTR(ZT("now.example")), r));
  storage.Sweep();  // the next one does remove it
  EXPECT_FALSE(storage.Lookup(CComBSTR(ZT("now.example")), r));
}

TEST_F(RatingStorageTest, FlushRatingsStartsEmpty) {
  {
    CRatingStorage storage;
    storage.Insert(CComBSTR(ZT("a.example")), Rating(50, 50, 3600));
  }
  flushRatings = true;
  {
    CRatingStorage storage;
    EXPECT_EQ(storage.Size(), 0u);
    HKEY key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                            ZT("Software\\Tamur Software\\ZEL\\RatingStorage\\a.example"), 0,
                            KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(RatingStorageTest, ProcessCacheIsCreatedOnceAndSavedOnDestroy) {
  CRatingStorage* first = GetRatingStorage();
  EXPECT_EQ(GetRatingStorage(), first);
  first->Insert(CComBSTR(ZT("kept.example")), Rating(50, 50, 3600));
  DestroyRatingStorage();
  zel::OleString text;
  DWORD bytes;
  EXPECT_TRUE(ReadRaw(ZT("kept.example"), ZT("rating"), &text, &bytes));
  CSiteRating r;
  EXPECT_TRUE(GetRatingStorage()->Lookup(CComBSTR(ZT("kept.example")), r));
  DestroyRatingStorage();
}

TEST_F(RatingStorageTest, TwoProcessesKeepEachOthersEntries) {
  {
    CRatingStorage mine;  // loaded before the other process saves
    mine.Insert(CComBSTR(ZT("mine.example")), Rating(10, 10, 3600));
    mine.Insert(CComBSTR(ZT("<|domain_trust|>mine.example")), std::make_unique<CSiteRating>());
    RunChild("InsertAndClose", "ZEL_STORAGE_INSERT",
             "theirs.example=20,<|domain_trust|>theirs.example=-1,shared.example=30");
    mine.Insert(CComBSTR(ZT("shared.example")), Rating(40, 40, 3600));  // the later write wins
  }
  std::string dump = LoadInChild(dir);
  EXPECT_EQ(dump.substr(0, 2), "5\n") << dump;
  CRatingStorage third;
  CSiteRating r;
  for (const OLECHAR* key :
       {ZT("mine.example"), ZT("theirs.example"), ZT("<|domain_trust|>mine.example"),
        ZT("<|domain_trust|>theirs.example")})
    EXPECT_TRUE(third.Lookup(CComBSTR(key), r)) << Narrow(key);
  ASSERT_TRUE(third.Lookup(CComBSTR(ZT("shared.example")), r));
  EXPECT_EQ(r.value, 40);
}

// Two tab threads insert, look up and remove while the sweeper sweeps all the time and saves
// run: every operation holds the cache's lock (which the ThreadSanitizer tree watches), and
// nothing is lost or left behind.
TEST_F(RatingStorageTest, TabThreadsTheSweeperAndSavesShareTheCache) {
  constexpr int kKeys = 300;
  auto key = [](int tab, int i) {
    return CComBSTR(ZT("t") + Widen(std::to_string(tab)) + ZT("-") + Widen(std::to_string(i)) +
                    ZT(".example"));
  };
  // Odd keys are valid, even ones already expired (the sweeper's); every third one is removed.
  auto kept = [](int i) { return i % 2 == 1 && i % 3 != 0; };
  {
    CRatingStorage storage(1);
    auto browse = [&](int tab) {
      CSiteRating r;
      for (int i = 0; i < kKeys; ++i) {
        storage.Insert(key(tab, i), Rating(50, 50, i % 2 ? 3600 : -10));
        if (i % 2) {
          EXPECT_TRUE(storage.Lookup(key(tab, i), r)) << i;
        }
        storage.Lookup(key(1 - tab, i), r);
        if (i % 3 == 0) storage.Remove(key(tab, i));
      }
    };
    std::thread first(browse, 0), second(browse, 1);
    for (int i = 0; i < 5; ++i) storage.Save();
    first.join();
    second.join();
    storage.Sweep();
  }
  CRatingStorage reloaded;  // the last save is the destructor's
  CSiteRating r;
  for (int tab : {0, 1}) {
    for (int i = 0; i < kKeys; ++i)
      EXPECT_EQ(reloaded.Lookup(key(tab, i), r), kept(i)) << tab << " " << i;
  }
}

TEST_F(RatingStorageTest, SaveWritesOnlyWhatChanged) {
  {
    CRatingStorage storage;
    storage.Insert(CComBSTR(ZT("kept.example")), Rating(10, 10, 3600));
    storage.Insert(CComBSTR(ZT("gone.example")), Rating(20, 20, 3600));
  }
  CRatingStorage storage;
  // Another writer changes the copy after this cache loaded it.
  const OLECHAR* date = ZT("20400101000000");
  WriteEntry(ZT("kept.example"), ZT("{\"rating\": {\"value\": 99, \"weight\": 99}}"), date, date);
  WriteEntry(ZT("other.example"), ZT("{\"rating\": {\"value\": 77, \"weight\": 77}}"), date, date);
  ASSERT_TRUE(storage.Save());  // nothing changed here: nothing written
  storage.Remove(CComBSTR(ZT("gone.example")));
  storage.Insert(CComBSTR(ZT("new.example")), Rating(30, 30, 3600));
  ASSERT_TRUE(storage.Save());
  CRatingStorage reloaded;
  CSiteRating r;
  ASSERT_TRUE(reloaded.Lookup(CComBSTR(ZT("kept.example")), r));
  EXPECT_EQ(r.value, 99);
  EXPECT_TRUE(reloaded.Lookup(CComBSTR(ZT("other.example")), r));
  EXPECT_TRUE(reloaded.Lookup(CComBSTR(ZT("new.example")), r));
  EXPECT_FALSE(reloaded.Lookup(CComBSTR(ZT("gone.example")), r));
}

// The registry folds every letter, not only ASCII: keys it takes for one name keep the first in
// key order, under its own name and with its own values, also once that one is removed. Which
// one is first is the platform's collation of COM strings (see the round trip above).
TEST_F(RatingStorageTest, KeysOfOneRegistryNameKeepTheFirst) {
  CComBSTR upper(ZT("\u00dc.example")), lower(ZT("\u00fc.example"));  // U-umlaut, u-umlaut
  const bool upperFirst = BstrLess()(upper, lower);
  const CComBSTR& first = upperFirst ? upper : lower;
  const CComBSTR& second = upperFirst ? lower : upper;
  const int firstValue = upperFirst ? 80 : 40, secondValue = upperFirst ? 40 : 80;
  CRatingStorage storage;
  storage.Insert(lower, Rating(40, 40, 3600));
  storage.Insert(upper, Rating(80, 80, 3600));
  ASSERT_TRUE(storage.Save());
  {
    CRatingStorage reloaded;
    CSiteRating r;
    ASSERT_TRUE(reloaded.Lookup(first, r));
    EXPECT_EQ(r.value, firstValue);
    EXPECT_FALSE(reloaded.Lookup(second, r));
  }
  storage.Remove(first);
  ASSERT_TRUE(storage.Save());
  CRatingStorage reloaded;
  CSiteRating r;
  EXPECT_FALSE(reloaded.Lookup(first, r));
  ASSERT_TRUE(reloaded.Lookup(second, r));
  EXPECT_EQ(r.value, secondValue);
}
