// The phishing check against a loopback phishing service: the request on the wire, the verdict
// records and their lifetimes, the fallback verdict, and who is told.
#include <zel/text.h>

#include <cstring>

#include "core/SystemTime.h"
#include "net/NetFixture.h"
#include "net/PhishingResponse.h"
#include "support/Peer.h"
#include "support/ScratchFolder.h"
#include "support/Wine.h"
#include "support/WireLines.h"
#include "zel_config.h"
#include "zel_gpb.pb.h"

namespace zel::test {
namespace {

using PhishingTest = NetTest;

// Reads the clock in UTC. ExpectLifetime compares times taken here with the stored
// phishingExpires, so both have to be on the same clock.
SYSTEMTIME Now() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return now;
}

// The verdict as stored, each field with its presence bit.
struct Verdict {
  // Aggregate order matters: the tables below fill these as {url, domain, ttl}, with 1 for not
  // phishing and 2 for phishing. An empty pair of braces means the field was absent, which is not
  // the same as 0.
  std::optional<int> url, domain, ttl;
  // Comparing optionals keeps unset apart from 0, so a ttl that was sent as zero does not match
  // one that was left out.
  bool operator==(const Verdict&) const = default;
};
// Lets a failed EXPECT_EQ print a verdict in readable form, for example "{url 2, domain unset, ttl
// 600}".
std::ostream& operator<<(std::ostream& out, const Verdict& v) {
  // Returns the stream so that the text after a field can be chained onto the call.
  auto field = [&](const std::optional<int>& f) -> std::ostream& {
    return f ? out << *f : out << "unset";
  };
  out << "{url ";
  field(v.url) << ", domain ";
  field(v.domain) << ", ttl ";
  return field(v.ttl) << "}";
}
// Reads the has_ bits as well as the values, because a protobuf getter gives a default for an
// absent field and would hide that it was absent.
Verdict VerdictOf(const CSiteRating& record) {
  const auto& p = record.phishing;
  auto field = [](bool has, int value) { return has ? std::optional<int>(value) : std::nullopt; };
  return {field(p.has_phishing_url(), p.phishing_url()),
          field(p.has_phishing_domain(), p.phishing_domain()),
          field(p.has_phishing_ttl(), p.phishing_ttl())};
}
// The fallback verdict: both url and domain are 1, for 3600 seconds.
const Verdict kNotPhishingForAnHour{1, 1, 3600};

// Checks one address on a tab's issuer and handles the reply; the stored verdict and the time
// window in which it was made.
struct Checked {
  std::optional<CSiteRating> record;
  SYSTEMTIME before, after;
  std::vector<bool> checks;  // the tab's site checks that followed
};
// Runs one whole check on the calling thread. It uses EXPECT rather than ASSERT because a gtest
// ASSERT needs a function that returns void; callers test the record themselves.
Checked Check(const zel::OleString& url) {
  GetRatingStorage();  // the tab's site check made it before asking
  Checked result;
  RecordingTab tab;
  // Taken before the send, while after is taken once the handlers are gone, so the moment the
  // reply was handled lies between the two.
  result.before = Now();
  EXPECT_TRUE(tab.query.CheckPhishing(CComBSTR(url)));
  EXPECT_TRUE(PumpUntilAllGone());
  result.after = Now();
  result.record = Cached(PhishingKey(url));
  // Copied out here because the tab ends with this function.
  result.checks = tab.checks;
  return result;
}

// The expiry lies ttl seconds after the moment the reply was handled.
void ExpectLifetime(const Checked& c, long long ttl) {
  ASSERT_TRUE(c.record);
  // The moment of handling is known only as a window, so the expiry is checked against both ends.
  // With ttl 600 and a window from 12:00:00 to 12:00:01, it must lie from 12:10:00 to 12:10:01,
  // ends included.
  EXPECT_LE(CompareSystemTime(SystemTimeAfter(c.before, ttl), c.record->phishingExpires), 0);
  EXPECT_GE(CompareSystemTime(SystemTimeAfter(c.after, ttl), c.record->phishingExpires), 0);
}

TEST_F(PhishingTest, TheRequestExactlyAsSent) {
  ASSERT_EQ(strlen(ZEL_DEFAULT_PHISHING_CLIENT_KEY), 48u);
  // strspn counts the leading characters found in the set, so a result equal to the length means
  // that all 48 are in the base64 alphabet.
  ASSERT_EQ(strspn(ZEL_DEFAULT_PHISHING_CLIENT_KEY,
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            48u)
      << "the built-in client key is base64";
  // Test mode must not change the request, so both rounds expect the same line, headers and body.
  for (bool test : {false, true}) {
    SCOPED_TRACE(test ? "test mode" : "no test mode");
    testMode = test;
    Check(ZT("http://a.example/"));
    const HttpRequest r = server_.Requests().back();
    EXPECT_EQ(r.method + " " + r.target + " " + r.version,
              std::string("POST /P/") + ZEL_DEFAULT_PHISHING_CLIENT_KEY + " HTTP/1.1");
    EXPECT_EQ(r.Header("Host"), server_.HostPort());
    EXPECT_EQ(ComparableLines(r.headerLines),
              ComparableLines({"Host: " + server_.HostPort(), "Accept: */*", "Content-Length: 19",
                               "Content-Type: application/octet-stream"}));
    // A protobuf message with one string field: tag 0x0A, length 0x11 (17), then the 17 bytes of
    // the address. That makes the 19 bytes of the Content-Length above. The explicit size leaves
    // out the literal's closing null.
    EXPECT_EQ(r.body, std::string("\x0A\x11"
                                  "http://a.example/",
                                  19));
  }
  // The key from the environment takes the place of the built-in one for a request sent later in
  // the same process, so it is not fixed by the first use.
  ScopedEnv key("ZEL_PHISHING_CLIENT_KEY", "c2Vjb25k");
  Check(ZT("http://a.example/"));
  EXPECT_EQ(server_.Requests().back().target, "/P/c2Vjb25k");
}

TEST_F(PhishingTest, VerdictsOfTheReferenceServiceWithTheirLifetimes) {
  ScratchFolder folder;
  // Takes the place of the fixture's loopback server for this test. The folder is declared first,
  // so it outlives the peer that was given a file in it.
  Peer phishing({"phishing", "--data", folder.Write("phishing.json", R"({
      "ttl": 1800,
      "urls": ["http://bank.example/login"],
      "domains": ["phish.example"],
      "verdicts": {"http://short.example/": {"phishing_url": 2, "phishing_ttl": 600}}})")});
  ASSERT_TRUE(phishing.ok()) << phishing.error();
  ScopedEnv base("ZEL_PHISHING_SERVICE_URL", phishing.base());
  struct Case {
    zel::OleString url;
    Verdict verdict;
  };
  // The first address is listed itself, so only url is 2; the second is on a listed domain, so
  // both are 2. The last has a verdict of its own that names no domain, which must stay unset, and
  // a ttl of 600 in place of the general 1800.
  const Case cases[] = {
      {ZT("http://bank.example/login"), {2, 1, 1800}},
      {ZT("http://www.phish.example/any?x=1"), {2, 2, 1800}},
      {ZT("http://clean.example/"), {1, 1, 1800}},
      {ZT("http://short.example/"), {2, std::nullopt, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.url));
    const Checked checked = Check(c.url);
    ASSERT_TRUE(checked.record);
    EXPECT_EQ(VerdictOf(*checked.record), c.verdict);
    ExpectLifetime(checked, *c.verdict.ttl);
    EXPECT_EQ(checked.checks, std::vector<bool>{false}) << "one re-check, without requests";
    EXPECT_EQ(checked.record->value, -1) << "a verdict record carries no rating";
    EXPECT_FALSE(checked.record->visited);
  }
}

TEST_F(PhishingTest, NoUsableReplyStoresNotPhishingForAnHour) {
  // The body under status 500 would read as phishing for 600 seconds if it came with a 200, so the
  // expected fallback shows that the status decides before the body counts.
  const std::pair<const char*, HttpReply> cases[] = {
      {"status 500", HttpReply::Text(500, std::string("\x08\x04\x18\xB0\x09", 5))},
      {"status 404", HttpReply::Text(404, "")},
      // The stand-in ends these two at readyState 4 as failures; Windows names neither (Wine
      // takes a body cut short as it came, and fails the send of a reset one at once).
      {"body cut short", HttpReply::Truncated(std::string("\x08\x04", 2), 3)},
      {"connection reset", HttpReply::Reset()},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    if (!kStandIn &&
        (reply.mode == HttpReply::Mode::kTruncated || reply.mode == HttpReply::Mode::kReset))
      continue;
    Reply(reply);
    const Checked checked = Check(ZT("http://a.example/"));
    ASSERT_TRUE(checked.record);
    EXPECT_EQ(VerdictOf(*checked.record), kNotPhishingForAnHour);
    // Every case asks about the same address and expects the same verdict, so the expiry window is
    // what ties the record to this round's reply.
    ExpectLifetime(checked, 3600);
    EXPECT_EQ(checked.checks, std::vector<bool>{false});
  }
}

TEST_F(PhishingTest, WhatA200BodyGivesIsStoredAsItCame) {
  struct Case {
    const char* name;
    std::string body;
    Verdict verdict;
    bool recheck;
  };
  // Values are zigzag varints: 4 is 2, 1 is -1, and B0 09 is 48 + 9 * 128 = 1200, which is 600.
  // The sizes are explicit because one body holds a null byte. The broken body announces five
  // bytes and has two; what was read before that is kept. Its literal is split so that "ab" is not
  // taken as more hex digits of the escape.
  const Case cases[] = {
      {"phishing for ten minutes", std::string("\x08\x04\x18\xB0\x09", 5), {2, {}, 600}, true},
      {"phishing, no lifetime: expired at once", std::string("\x08\x04", 2), {2, {}, {}}, false},
      {"a lifetime of zero", std::string("\x08\x04\x18\x00", 4), {2, {}, 0}, false},
      {"a negative lifetime", std::string("\x08\x04\x18\x01", 4), {2, {}, -1}, false},
      {"empty", "", {}, false},
      {"broken after the first field",
       std::string("\x08\x04\x22\x05"
                   "ab",
                   6),
       {2, {}, {}},
       false},
      {"garbage", "\xFF\xFF\xFF\xFF", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply(HttpReply::Text(200, c.body, "application/octet-stream"));
    const Checked checked = Check(ZT("http://a.example/"));
    ASSERT_TRUE(checked.record);
    EXPECT_EQ(VerdictOf(*checked.record), c.verdict);
    // Without a ttl the record expires at the moment it is handled, the same as with a ttl of 0.
    ExpectLifetime(checked, c.verdict.ttl.value_or(0));
    EXPECT_EQ(checked.checks, c.recheck ? std::vector<bool>{false} : std::vector<bool>{})
        << "a verdict stored expired tells nobody";
  }
}

TEST_F(PhishingTest, AddressesUpTo4095Bytes) {
  // Ending in three-byte characters, so that the limit falls in bytes.
  auto address = [](size_t bytes) {
    // The prefix has 17 bytes and the three euro signs 9, so 4095 bytes take 4069 letters. That is
    // 4089 characters: a limit counted in characters would let the 4096-byte address through.
    return ZT("http://l.example/") + zel::OleString(bytes - 17 - 9, ZT('a')) +
           ZT("\u20ac\u20ac\u20ac");
  };
  ASSERT_EQ(Narrow(address(4095)).size(), 4095u);
  const Checked fits = Check(address(4095));
  ASSERT_EQ(server_.RequestCount(), 1u);
  // After the tag comes the length as a varint: FF 1F is 127 + 31 * 128 = 4095.
  EXPECT_EQ(server_.Requests()[0].body.substr(0, 3), std::string("\x0A\xFF\x1F", 3));
  EXPECT_TRUE(fits.record);

  CQuery query;
  // One byte too many, an empty address, and a lone surrogate, which has no UTF-8 form. Each is
  // refused within the call, leaving no handler or request object to wait for.
  for (const zel::OleString& url :
       {address(4096), zel::OleString(), zel::OleString(1, OLECHAR(0xD800))}) {
    EXPECT_FALSE(query.CheckPhishing(CComBSTR(url)));
    EXPECT_TRUE(NothingInFlight());
  }
  EXPECT_FALSE(query.CheckPhishing(nullptr));
  EXPECT_EQ(server_.RequestCount(), 1u) << "nothing else was sent";
}

TEST_F(PhishingTest, OneVerdictPerExactAddressTheLatestWins) {
  Reply(HttpReply::Text(200, std::string("\x08\x04\x18\xB0\x09", 5), "application/octet-stream"));
  Check(ZT("http://a.example/x"));
  // The byte 2 is zigzag for 1, not phishing, so the two addresses get different verdicts and a
  // mix-up of their records would show.
  Reply(HttpReply::Text(200, std::string("\x08\x02\x18\xB0\x09", 5), "application/octet-stream"));
  Check(ZT("http://a.example/x?"));
  ASSERT_TRUE(Cached(PhishingKey(ZT("http://a.example/x"))));
  EXPECT_EQ(Cached(PhishingKey(ZT("http://a.example/x")))->phishing.phishing_url(), 2);
  EXPECT_EQ(Cached(PhishingKey(ZT("http://a.example/x?")))->phishing.phishing_url(), 1);

  Check(ZT("http://a.example/x"));  // the service changed its mind
  EXPECT_EQ(Cached(PhishingKey(ZT("http://a.example/x")))->phishing.phishing_url(), 1);
  EXPECT_FALSE(Cached(ZT("a.example"))) << "no site rating was made";
}

// A user name and password in the address are the user's: the service is asked about the page
// without them, and the verdict is kept (and found again) under the address without them.
TEST_F(PhishingTest, TheUserInformationOfAnAddressIsNeitherSentNorKept) {
  struct Case {
    zel::OleString page;
    std::string asked;
  };
  const Case cases[] = {
      {ZT("http://ann:pw@a.example/x?q"), "http://a.example/x?q"},
      {ZT("https://ann@a.example:8443/"), "https://a.example:8443/"},
      {ZT("ftp://ann:pw@files.example/f"), "ftp://files.example/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.page));
    Check(c.page);
    const std::string body = server_.Requests().back().body;
    EXPECT_EQ(body, std::string("\x0A") + static_cast<char>(c.asked.size()) + c.asked);
    const zel::OleString asked(Widen(c.asked));
    // The key is put together by hand here, so the lookup does not lean on PhishingKey, which is
    // checked separately below.
    EXPECT_TRUE(Cached(zel::OleString(kPhishingKeyPrefix) + asked));
    EXPECT_FALSE(Cached(zel::OleString(kPhishingKeyPrefix) + c.page));
    EXPECT_EQ(PhishingKey(c.page), zel::OleString(kPhishingKeyPrefix) + asked);
  }
}

TEST_F(PhishingTest, AReplyAfterItsOwnersWentTellsNobody) {
  ZEL_SKIP_UNDER_WINE(
      "its asynchronous send returns only once the reply is in, where Windows says \"the call "
      "returns immediately\"");
  Reply(HttpReply::Text(200, std::string("\x08\x04\x18\xB0\x09", 5), "application/octet-stream"));
  {
    SCOPED_TRACE("the tab ended first: the verdict is still stored");
    {
      // The inner scope ends the tab after the send and before the loop is pumped, so the reply is
      // handled with its owner gone.
      RecordingTab tab;
      GetRatingStorage();
      ASSERT_TRUE(tab.query.CheckPhishing(CComBSTR(ZT("http://gone.example/"))));
    }
    ASSERT_TRUE(PumpUntilAllGone());
    EXPECT_TRUE(Cached(PhishingKey(ZT("http://gone.example/"))));
  }
  {
    SCOPED_TRACE("the cache was destroyed first: the reply makes no new one");
    RecordingTab tab;
    GetRatingStorage();
    ASSERT_TRUE(tab.query.CheckPhishing(CComBSTR(ZT("http://late.example/"))));
    // Dropped between send and pumping. The tab is still alive here, so its empty checks show that
    // a reply without a store to go to is not announced.
    DestroyRatingStorage();
    ASSERT_TRUE(PumpUntilAllGone());
    CComCritSecLock<CComCriticalSection> guard(moduleLock);
    // Looks without creating. Cached would not do here, since it goes through GetRatingStorage,
    // which makes the store when there is none.
    EXPECT_EQ(FindRatingStorage(), nullptr);
    EXPECT_TRUE(tab.checks.empty());
  }
}

TEST_F(PhishingTest, AnAddressThatCannotBeOpenedSendsNothing) {
  // Windows' object takes any absolute address, ftp too (and Wine then waits on port 1).
  ZEL_STAND_IN_ONLY("only http and https addresses are opened");
  ScopedEnv base("ZEL_PHISHING_SERVICE_URL", "ftp://127.0.0.1:1");
  RecordingTab tab;
  // The failure shows in the return value of the call itself, so nothing is pumped before looking
  // for leftovers.
  EXPECT_FALSE(tab.query.CheckPhishing(CComBSTR(ZT("http://a.example/"))));
  EXPECT_TRUE(NothingInFlight()) << "handler and request object went at once";
}

}  // namespace
}  // namespace zel::test
