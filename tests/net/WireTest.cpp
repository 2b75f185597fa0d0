// The requests as they arrive at the services: method, path, header lines in order, body.
#include <json/value.h>
#include <zel/text.h>

#include <algorithm>
#include <functional>

#include "net/NetFixture.h"
#include "net/ServiceUrls.h"
#include "rating/SiteRating.h"
#include "support/Wine.h"
#include "support/WireLines.h"
#include "zel_config.h"

namespace zel::test {
namespace {

using WireTest = NetTest;

// "{test}" stands for the test-mode header line, present only in test mode; "{length}" for the
// Content-Length of the expected body.
struct WireCase {
  const char* name;
  // Starts the request on the given query and returns whether it could be started. The answer is
  // waited for separately.
  std::function<bool(CQuery&)> send;
  std::string requestLine;
  // Host is left out here, because its port is known only at run time; the test puts it in front.
  std::vector<std::string> headerLines;
  // Compared byte for byte, so spaces and member order count. Its size in bytes also gives the
  // expected Content-Length.
  std::string body;
};

// Only the news flag is set. The others keep their defaults and must still be sent, as zeros.
CSiteRating NewsVote() {
  CSiteRating vote;
  vote.value = 75;
  vote.flags[kFlagNews] = true;
  return vote;
}

// What NewsVote must look like on the wire: flags as 0 or 1 and in this order. A new flag or
// another order in the serialiser has to be matched here.
const char kNewsVoteText[] =
    "{\"rating\": 75, \"flags\": {\"shopping\": 0, \"social\": 0, \"news\": 1, \"it\": 0, "
    "\"corporate\": 0, \"pornography\": 0, \"violence\": 0, \"gambling\": 0, \"drugs\": 0, "
    "\"illegal\": 0}}";

// Runs every kind of request with test mode off and then on. The header line of test mode is
// expected for the rating, vote and update requests, while login and logout must not carry it in
// either pass.
TEST_F(WireTest, EveryRequestExactlyAsSent) {
  const WireCase cases[] = {
      {"single site",
       [](CQuery& q) { return q.RequestSiteRating(CComBSTR(ZT("x.example"))); },
       "GET /v2/rating/x.example HTTP/1.1",
       {"Accept: application/json", "pragma: no-cache", "{test}"},
       ""},
      {"single site, empty key",
       [](CQuery& q) { return q.RequestSiteRating(nullptr); },
       "GET /v2/rating/ HTTP/1.1",
       {"Accept: application/json", "pragma: no-cache", "{test}"},
       ""},
      {"batch in set order, duplicates once",
       [](CQuery& q) {
         q.ClearSiteKeys();
         // Added as b, a, a and sent as a, b: the query keeps its keys in a sorted set, so neither
         // the order of adding nor a repeated key shows in the body.
         for (const OLECHAR* key : {ZT("b.example"), ZT("a.example"), ZT("a.example")})
           q.AddSiteKey(CComBSTR(key));
         return q.RequestBatchRatings();
       },
       "POST /v1/rating HTTP/1.1",
       {"Content-Type: application/json", "Accept: application/json", "{test}", "{length}"},
       "{\"uris\":[\"a.example\",\"b.example\"]}"},
      {"batch with keys that need escaping",
       [](CQuery& q) {
         for (const OLECHAR* key : {ZT("q\"uote.example"), ZT("back\\slash.example"),
                                    ZT("t\tab\x01.example"), ZT("b\u00fccher.example")})
           q.AddSiteKey(CComBSTR(key));
         return q.RequestBatchRatings();
       },
       "POST /v1/rating HTTP/1.1",
       {"Content-Type: application/json", "Accept: application/json", "{test}", "{length}"},
       "{\"uris\":[\"back\\\\slash.example\",\"b\xc3\xbc"
       "cher.example\",\"q\\\"uote.example\","
       "\"t\\tab\\u0001.example\"]}"},
      {"vote",
       [](CQuery& q) { return q.SendVote(NewsVote(), CComBSTR(ZT("x.example"))); },
       "PUT /v1/vote/uri HTTP/1.1",
       {"Accept: */*", "Content-Type: application/json", "{test}", "{length}"},
       std::string("{\"uri\":\"x.example\", \"vote\":") + kNewsVoteText + "}"},
      {"vote on a key with a quotation mark",
       [](CQuery& q) { return q.SendVote(NewsVote(), CComBSTR(ZT("x\"y.example"))); },
       "PUT /v1/vote/uri HTTP/1.1",
       {"Accept: */*", "Content-Type: application/json", "{test}", "{length}"},
       std::string("{\"uri\":\"x\\\"y.example\", \"vote\":") + kNewsVoteText + "}"},
      {"login with the popup's form",
       [](CQuery& q) {
         // The form is already encoded and has to pass through untouched: escaping %26 or the plus
         // sign again would change the password.
         return q.RequestLogin(CComBSTR(ZT("username=ann&password=p%26w+rd&service=lumvex")));
       },
       "POST /elogin?service=lumvex HTTP/1.1",
       {"Accept: */*", "Content-Type: application/x-www-form-urlencoded", "{length}"},
       "username=ann&password=p%26w+rd&service=lumvex"},
      {"logout",
       [](CQuery& q) { return q.RequestLogout(); },
       "POST /logout?service=lumvex HTTP/1.1",
       {"Accept: */*", "Content-Type: application/x-www-form-urlencoded", "{length}"},
       ""},
      {"update with no rules yet",
       [](CQuery& q) { return q.RequestUpdate(); },
       "POST /v1/update HTTP/1.1",
       {"Content-Type: application/json", "Accept: application/json", "{test}", "{length}"},
       "{\"plugin\": {\"type\": \"ie\", \"version\": \"20110826\"}, \"rules\": {\"version\": "
       "\"\"}}"},
  };
  for (bool test : {false, true}) {
    testMode = test;
    for (const WireCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (test ? ", test mode" : ""));
      // The server's count grows over all cases and both passes, so a new request is recognised by
      // the growth and not by a fixed number.
      const size_t before = server_.RequestCount();
      CQuery query;
      ASSERT_TRUE(c.send(query));
      // Waiting also for NothingInFlight keeps one case's reply from being handled during the next
      // one.
      ASSERT_TRUE(PumpUntil([&] { return server_.RequestCount() > before && NothingInFlight(); }));
      const HttpRequest r = server_.Requests().back();
      EXPECT_EQ(r.method + " " + r.target + " " + r.version, c.requestLine);
      std::vector<std::string> expected = {"Host: " + server_.HostPort()};
      for (const std::string& line : c.headerLines) {
        if (line == "{test}") {
          // With test mode off the placeholder adds nothing, so a header line sent by mistake
          // would make the lists differ.
          if (test) expected.push_back("TestZEL: generate_random_values");
        } else if (line == "{length}") {
          // Counted in bytes, not characters: the body with a.example and b.example gives 34, and
          // a u-umlaut in a key counts twice.
          expected.push_back("Content-Length: " + std::to_string(c.body.size()));
        } else {
          expected.push_back(line);
        }
      }
      // Checked on its own as well, so that the address is verified whatever ComparableLines does
      // to the lines.
      EXPECT_EQ(r.Header("Host"), server_.HostPort());
      // Both lists go through the same function, so whatever it evens out is evened out on both
      // sides.
      EXPECT_EQ(ComparableLines(r.headerLines), ComparableLines(expected));
      EXPECT_EQ(r.body, c.body);
      if (c.body.starts_with("{")) {  // the login's is a form
        Json::Value parsed;
        EXPECT_TRUE(ParseJsonText(std::string_view(r.body), &parsed)) << "the body is JSON";
      }
    }
  }
}

// Complements the byte comparison above: a JSON parser has to get the original keys back. The keys
// are listed in sorted order, so index i of the sent array belongs to keys[i].
TEST_F(WireTest, EscapedBatchKeysReadBackAsSent) {
  const zel::OleString keys[] = {ZT("a\"b.example"), ZT("c\\d.example"), ZT("e\nf.example")};
  CQuery query;
  for (const auto& key : keys) query.AddSiteKey(CComBSTR(key));
  ASSERT_TRUE(query.RequestBatchRatings());
  ASSERT_TRUE(server_.WaitForRequests(1));
  Json::Value parsed;
  ASSERT_TRUE(ParseJsonText(std::string_view(server_.Requests()[0].body), &parsed));
  ASSERT_EQ(parsed["uris"].size(), 3u);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(Widen(parsed["uris"][i].asString()), keys[i]);
}

// The version is opaque text. One with a dot, a hyphen and a letter would not survive being
// treated as a number.
TEST_F(WireTest, UpdateCarriesTheRulesVersionUnchanged) {
  Json::Value rules;
  ASSERT_TRUE(ParseJsonText(std::string_view(R"({"version": "2012.03-b", "rules": {}})"), &rules));
  // Puts the version straight into the store without a server reply. An object without a single
  // rule is accepted.
  ASSERT_TRUE(GetRulesStore()->ApplyUpdate(rules));
  CQuery query;
  ASSERT_TRUE(query.RequestUpdate());
  ASSERT_TRUE(server_.WaitForRequests(1));
  EXPECT_EQ(server_.Requests()[0].body,
            "{\"plugin\": {\"type\": \"ie\", \"version\": \"20110826\"}, \"rules\": {\"version\": "
            "\"2012.03-b\"}}");
}

// Sending doesn't empty the set; only ClearSiteKeys does. Five calls are made here, and the two
// with an empty set succeed without sending, which leaves three requests.
TEST_F(WireTest, BatchKeysStayAfterSendingUntilCleared) {
  CQuery query;
  EXPECT_TRUE(query.RequestBatchRatings()) << "an empty set is no failure";
  query.AddSiteKey(CComBSTR(ZT("a.example")));
  ASSERT_TRUE(query.RequestBatchRatings());
  ASSERT_TRUE(query.RequestBatchRatings());
  query.ClearSiteKeys();
  EXPECT_TRUE(query.RequestBatchRatings());
  query.AddSiteKey(CComBSTR(ZT("c.example")));
  ASSERT_TRUE(query.RequestBatchRatings());
  ASSERT_TRUE(PumpUntil([&] { return server_.RequestCount() == 3 && NothingInFlight(); }));
  std::vector<std::string> bodies;
  for (const auto& r : server_.Requests()) bodies.push_back(r.body);
  // The requests may overlap, so their order of arrival isn't fixed and is taken out of the
  // comparison.
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies,
            (std::vector<std::string>{"{\"uris\":[\"a.example\"]}", "{\"uris\":[\"a.example\"]}",
                                      "{\"uris\":[\"c.example\"]}"}));
}

// Each key in a batch can bring one entry in the reply, so the set is bounded where it is filled.
// A key over the bound is refused and does not push out an earlier one.
TEST_F(WireTest, ABatchAsksForNoMoreSitesThanAReplyMayRate) {
  CQuery query;
  for (size_t i = 0; i < CQuery::kMaxBatchSites; ++i)
    ASSERT_TRUE(query.AddSiteKey(CComBSTR(Widen("s" + std::to_string(i) + ".example"))));
  EXPECT_FALSE(query.AddSiteKey(CComBSTR(ZT("one-more.example")))) << "the set is full";
  // A full set still reports success for a key it contains, since nothing has to be added. The
  // caller may read the result as "this key will be asked for".
  EXPECT_TRUE(query.AddSiteKey(CComBSTR(ZT("s7.example")))) << "a key it holds already";
  ASSERT_TRUE(query.RequestBatchRatings());
  ASSERT_TRUE(PumpUntil([&] { return server_.RequestCount() == 1 && NothingInFlight(); }));
  Json::Value parsed;
  ASSERT_TRUE(ParseJsonText(std::string_view(server_.Requests()[0].body), &parsed));
  // The refused key is not in the body either.
  EXPECT_EQ(parsed["uris"].size(), CQuery::kMaxBatchSites);
  query.ClearSiteKeys();
  EXPECT_TRUE(query.AddSiteKey(CComBSTR(ZT("one-more.example")))) << "room again";
}

// Site and batch ratings go to the query address, votes and update checks to the service address.
// Two servers of the test's own make a request to the wrong one visible.
TEST_F(WireTest, RatingQueriesAndServiceRequestsGoToTheirOwnHosts) {
  LoopbackServer queries, service;
  ScopedEnv a("ZEL_RATING_QUERY_URL", queries.Url(""));
  ScopedEnv b("ZEL_RATING_SERVICE_URL", service.Url(""));
  CQuery query;
  // Without a key the batch request would succeed and send nothing, and one line would be missing
  // below.
  query.AddSiteKey(CComBSTR(ZT("a.example")));
  ASSERT_TRUE(query.RequestSiteRating(CComBSTR(ZT("a.example"))));
  ASSERT_TRUE(query.RequestBatchRatings());
  ASSERT_TRUE(query.SendVote(NewsVote(), CComBSTR(ZT("a.example"))));
  ASSERT_TRUE(query.RequestUpdate());
  ASSERT_TRUE(PumpUntilAllGone());
  std::vector<std::string> atQueries, atService;
  for (const auto& r : queries.Requests()) atQueries.push_back(r.method + " " + r.target);
  for (const auto& r : service.Requests()) atService.push_back(r.method + " " + r.target);
  // All four requests are started before any is waited for, so each server may see its own in
  // either order.
  std::sort(atQueries.begin(), atQueries.end());
  std::sort(atService.begin(), atService.end());
  EXPECT_EQ(atQueries, (std::vector<std::string>{"GET /v2/rating/a.example", "POST /v1/rating"}));
  EXPECT_EQ(atService, (std::vector<std::string>{"POST /v1/update", "PUT /v1/vote/uri"}));
  // The fixture's server is the third possible target. A request there would mean that one of the
  // two variables was ignored.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(WireTest, AddressesThatCannotBeOpenedSendNothing) {
  // Windows' object takes any absolute address, ftp too (and Wine then waits on port 1).
  ZEL_STAND_IN_ONLY("only http and https addresses are opened");
  // One address has a scheme that isn't served and the other isn't an address at all, so both ways
  // of being refused are covered.
  ScopedEnv a("ZEL_RATING_QUERY_URL", "ftp://127.0.0.1:1");
  ScopedEnv b("ZEL_RATING_SERVICE_URL", "not an address");
  const std::function<bool(CQuery&)> operations[] = {
      [](CQuery& q) { return q.RequestSiteRating(CComBSTR(ZT("a.example"))); },
      [](CQuery& q) { return q.RequestBatchRatings(); },
      [](CQuery& q) { return q.SendVote(NewsVote(), CComBSTR(ZT("a.example"))); },
      [](CQuery& q) { return q.RequestUpdate(); },
  };
  CQuery query;
  // The batch needs this key to fail: with an empty set it would return true without looking at
  // the address.
  query.AddSiteKey(CComBSTR(ZT("a.example")));
  for (const auto& send : operations) {
    // The failure is reported by the call itself; no messages are pumped here.
    EXPECT_FALSE(send(query));
    EXPECT_TRUE(NothingInFlight()) << "handler and request object went at once";
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST(ServiceUrls, BuildSettingsUnlessTheEnvironmentSaysOtherwise) {
  struct Case {
    // The function under test. It is called afresh in each block below, so a value cached at the
    // first call would fail the later ones.
    zel::OleString (*read)();
    const char* variable;
    const char* builtIn;
  };
  const Case cases[] = {
      {RatingQueryUrl, "ZEL_RATING_QUERY_URL", ZEL_DEFAULT_RATING_QUERY_URL},
      {RatingServiceUrl, "ZEL_RATING_SERVICE_URL", ZEL_DEFAULT_RATING_SERVICE_URL},
      {PhishingServiceUrl, "ZEL_PHISHING_SERVICE_URL", ZEL_DEFAULT_PHISHING_SERVICE_URL},
      {AccountServiceUrl, "ZEL_ACCOUNT_SERVICE_URL", ZEL_DEFAULT_ACCOUNT_SERVICE_URL},
      {PhishingClientKey, "ZEL_PHISHING_CLIENT_KEY", ZEL_DEFAULT_PHISHING_CLIENT_KEY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    {
      // The variable is removed only after the ScopedEnv has been set up, so that the removal
      // happens inside its scope.
      ScopedEnv set(c.variable, "");
      unsetenv(c.variable);
      EXPECT_EQ(c.read(), Widen(c.builtIn));
    }
    {
      ScopedEnv set(c.variable, "");
      EXPECT_EQ(c.read(), Widen(c.builtIn)) << "an empty variable counts as unset";
    }
    {
      ScopedEnv set(c.variable, "http://127.0.0.1:8080");
      EXPECT_EQ(c.read(), ZT("http://127.0.0.1:8080")) << "read at every call";
    }
  }
}

}  // namespace
}  // namespace zel::test
