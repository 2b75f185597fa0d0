/*
 * Checks a rating peer over HTTP: single and batch lookups, the update reply, votes, the made-up
 * ratings of the test mode and the request journal. Expected replies are written as JSON text and
 * compared as parsed values, so spacing and member order do not matter. The fixture's tests each
 * get a new peer on kData, while the RatingPeerVotes tests build their own, with other data or
 * with a database that outlives one run. Votes change what later lookups on the same peer return,
 * so the order of requests matters there.
 */
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "support/Peer.h"

namespace {

// The three sites differ on purpose: good.example has flags and an earlier vote, bad.example has
// neither, and odd.example is not even an object. The update member is what /v1/update is expected
// to return unchanged.
constexpr const char* kData = R"({
  "ratings": {
    "good.example": {"rating": {"value": 92, "weight": 85}, "flags": {"news": 1}, "ttl": 3600},
    "bad.example": {"rating": {"value": 12, "weight": 90}, "ttl": 600},
    "odd.example": 5
  },
  "votes": {"good.example": {"rating": 80, "flags": {}}},
  "update": {"plugin": {"version": "20120101", "release_notes": "http://notes.example/"},
             "rules": {"version": "7", "rules": {"s": {"url": "u", "style": "z"}}}}
})";

// The request bodies as the add-on writes them.
constexpr const char* kUpdateBody =
    R"({"plugin": {"type": "ie", "version": "20110826"}, "rules": {"version": ""}})";
// The vote object in here has to stay equal to kVote, because the vote test sends this body and
// compares what was recorded with kVote.
constexpr const char* kVoteBody =
    R"({"uri":"x.example", "vote":{"rating": 75, "flags": {"shopping": 0, "social": 0, )"
    R"("news": 1, "it": 0, "corporate": 0, "pornography": 0, "violence": 0, "gambling": 0, )"
    R"("drugs": 0, "illegal": 0}}})";
constexpr const char* kVote =
    R"({"rating": 75, "flags": {"shopping": 0, "social": 0, "news": 1, "it": 0, "corporate": 0,
        "pornography": 0, "violence": 0, "gambling": 0, "drugs": 0, "illegal": 0}})";

// The header's value counts, not just its presence: a row below sends TestZEL with another value
// and gets the ordinary data.
const Headers kTestMode = {{"TestZEL", "generate_random_values"}};
// The made-up rating of "a.example"; it must not change, tests elsewhere rely on it.
constexpr const char* kMadeUpA =
    R"({"rating": {"value": 34, "weight": 39}, "ttl": 3600,
        "flags": {"shopping": 1, "social": 0, "news": 0, "it": 0, "corporate": 1,
                  "pornography": 0, "violence": 1, "gambling": 1, "drugs": 1, "illegal": 1}})";

// Wraps ready-made JSON members, which the caller joins with commas. An empty string gives an
// empty ratings object, the answer to an empty batch.
std::string Ratings(const std::string& entries) { return R"({"ratings": {)" + entries + "}}"; }

class RatingPeerTest : public testing::Test {
 protected:
  TempDir dir_;
  // Initialised after dir_, which has to exist for the Write call in this initialiser.
  Peer peer_{{"rating", "--data", dir_.Write("rating.json", kData)}};
};

TEST_F(RatingPeerTest, AnswersEveryRequestOfTheAddOn) {
  ASSERT_TRUE(peer_.ok()) << peer_.error();
  // good.example's earlier vote of 80 counts 5 points beside the data's 92 at 85 points.
  const std::string good = R"("good.example": {"rating": {"value": 91, "weight": 90}, "ttl": 3600,
      "flags": {"shopping": 0, "social": 0, "news": 1, "it": 0, "corporate": 0, "pornography": 0,
                "violence": 0, "gambling": 0, "drugs": 0, "illegal": 0}})";
  // bad.example has no flags in the data and no vote, so none are served; for good.example all ten
  // are listed although the data names only news.
  const std::string bad = R"("bad.example": {"rating": {"value": 12, "weight": 90}, "ttl": 600})";
  // The answer to a single lookup of a site without data: -1 for value and weight. A batch leaves
  // such a site out instead.
  const std::string none = R"({"rating": {"value": -1, "weight": -1}, "ttl": 3600})";
  // A vote is served as a member named vote beside the site's own entry, not inside it. Lookups
  // ignore case but answer under the name as asked, so Bad.Example comes back in that spelling,
  // while bad%2Eexample is decoded first and comes back as bad.example.
  struct Case {
    const char* what;
    const char* method;
    std::string target, body;
    Headers headers;
    int status;
    std::string reply;  // JSON; empty when only the status matters
  } cases[] = {
      {"site with an earlier vote",
       "GET",
       "/v2/rating/good.example",
       "",
       {},
       200,
       Ratings(good + R"(, "vote": {"rating": 80, "flags": {}})")},
      {"site without a vote", "GET", "/v2/rating/bad.example", "", {}, 200, Ratings(bad)},
      {"other case, named as asked",
       "GET",
       "/v2/rating/Bad.Example",
       "",
       {},
       200,
       Ratings(R"("Bad.Example": {"rating": {"value": 12, "weight": 90}, "ttl": 600})")},
      {"percent-encoded key", "GET", "/v2/rating/bad%2Eexample", "", {}, 200, Ratings(bad)},
      {"unknown site",
       "GET",
       "/v2/rating/new.example",
       "",
       {},
       200,
       Ratings(R"("new.example": )" + none)},
      {"no site key", "GET", "/v2/rating/", "", {}, 400, ""},
      {"single site by POST", "POST", "/v2/rating/good.example", "", {}, 405, ""},
      {"batch, unknown sites left out",
       "POST",
       "/v1/rating",
       R"({"uris":["bad.example","good.example","new.example"]})",
       {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
       200,
       Ratings(bad + ", " + good)},
      {"batch passes odd entries through",
       "POST",
       "/v1/rating",
       R"({"uris":["odd.example"]})",
       {},
       200,
       Ratings(R"("odd.example": 5)")},
      {"empty batch", "POST", "/v1/rating", R"({"uris":[]})", {}, 200, Ratings("")},
      {"batch of another shape", "POST", "/v1/rating", R"({"uri":["a.example"]})", {}, 400, ""},
      {"batch with a number", "POST", "/v1/rating", R"({"uris":[1]})", {}, 400, ""},
      {"batch that is not JSON", "POST", "/v1/rating", "{\"uris\":[", {}, 400, ""},
      {"batch by GET", "GET", "/v1/rating", "", {}, 405, ""},
      {"update",
       "POST",
       "/v1/update",
       kUpdateBody,
       {},
       200,
       R"({"plugin": {"version": "20120101", "release_notes": "http://notes.example/"},
           "rules": {"version": "7", "rules": {"s": {"url": "u", "style": "z"}}}})"},
      {"update that is not JSON", "POST", "/v1/update", "\x01\x02", {}, 400, ""},
      {"vote by POST", "POST", "/v1/vote/uri", kVoteBody, {}, 405, ""},
      {"test mode, single site", "GET", "/v2/rating/a.example", "", kTestMode, 200,
       Ratings(R"("a.example": )" + std::string(kMadeUpA))},
      {"test mode overrides the data", "POST", "/v1/rating", R"({"uris":["a.example"]})", kTestMode,
       200, Ratings(R"("a.example": )" + std::string(kMadeUpA))},
      {"another test header value",
       "GET",
       "/v2/rating/bad.example",
       "",
       {{"TestZEL", "something_else"}},
       200,
       Ratings(bad)},
      {"unknown path", "GET", "/v3/rating/good.example", "", {}, 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply = peer_.Send(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.error << reply.body;
    // Rows without an expected body end here, so the content type of error replies is not checked.
    if (c.reply.empty()) continue;
    // Without this check, an expectation that parsed to null could match a reply that did the
    // same, and the row would pass for the wrong reason.
    ASSERT_FALSE(JsonOf(c.reply).isNull()) << "bad expectation";
    EXPECT_EQ(JsonOf(reply.body), JsonOf(c.reply)) << reply.body;
    EXPECT_EQ(*reply.Header("Content-Type"), "application/json");
  }
}

TEST_F(RatingPeerTest, MadeUpRatingsDependOnTheKeyOnly) {
  ASSERT_TRUE(peer_.ok()) << peer_.error();
  // Neither site is in kData, so both ratings can only come from the test mode.
  HttpReply batch =
      peer_.Send("POST", "/v1/rating", R"({"uris":["b.example","c.example"]})", kTestMode);
  ASSERT_EQ(batch.status, 200);
  Json::Value ratings = JsonOf(batch.body)["ratings"];
  for (const char* key : {"b.example", "c.example"}) {
    // Asks for each site alone, in a separate request, after both were asked for together: the
    // rating may depend neither on the route, nor on the neighbours in a batch, nor on how many
    // requests came before.
    HttpReply single = peer_.Send("GET", std::string("/v2/rating/") + key, "", kTestMode);
    EXPECT_EQ(JsonOf(single.body)["ratings"][key], ratings[key]) << key;
  }
  // Guards against a constant answer, which would pass the comparisons above.
  EXPECT_NE(ratings["b.example"], ratings["c.example"]);
}

TEST(RatingPeerVotes, AreRecordedServedAndKeptAcrossRuns) {
  TempDir dir;
  std::string data = dir.Write("rating.json", kData);
  // The database file lies in dir, outside the inner block, so it is still there when the second
  // peer opens it.
  std::string db = dir.Path("ratings.db");
  const Json::Value vote = JsonOf(kVote);
  {
    // This peer lives in a block of its own and is stopped with exit value 0 before the next one
    // starts on the same database.
    Peer peer({"rating", "--data", data, "--db", db});
    ASSERT_TRUE(peer.ok()) << peer.error();
    HttpReply reply =
        peer.Send("PUT", "/v1/vote/uri", kVoteBody, {{"Content-Type", "application/json"}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(JsonOf(reply.body), Json::Value(Json::objectValue));

    Json::Value recorded = JsonOf(peer.Send("GET", "/votes").body);
    // One entry, although the data brings an earlier vote for good.example: /votes lists what was
    // sent to this peer, not what it was started with.
    ASSERT_EQ(recorded.size(), 1u) << recorded;
    EXPECT_EQ(recorded[0]["uri"], "x.example");
    EXPECT_EQ(recorded[0]["vote"], vote);
    EXPECT_EQ(JsonOf(peer.Send("GET", "/v2/rating/x.example").body)["ratings"]["vote"], vote);
    EXPECT_EQ(peer.Stop(), 0);
  }
  // The next run serves the vote from the database; the data's earlier vote went in once.
  Peer again({"rating", "--data", data, "--db", db});
  ASSERT_TRUE(again.ok()) << again.error();
  Json::Value x = JsonOf(again.Send("GET", "/v2/rating/x.example").body)["ratings"];
  EXPECT_EQ(x["vote"], vote);
  // x.example is not in the data, so the single vote makes up the whole rating: its mark of 75 at
  // 5 points.
  EXPECT_EQ(x["x.example"]["rating"], JsonOf(R"({"value": 75, "weight": 5})"));
  // The vote list begins empty with each run, even though the stored vote still counts in the
  // ratings.
  EXPECT_EQ(JsonOf(again.Send("GET", "/votes").body), Json::Value(Json::arrayValue));
  Json::Value good = JsonOf(again.Send("GET", "/v2/rating/good.example").body)["ratings"];
  // The weight is what gives a repeated import away. Counting the vote of 80 twice would give (92
  // * 85 + 80 * 10) / 95 = 90.7, still 91 when rounded, but with a weight of 95.
  EXPECT_EQ(good["good.example"]["rating"], JsonOf(R"({"value": 91, "weight": 90})"));
}

// The served value is the weighted mean of the data's value (its weight in points) and the
// votes' marks (5 points each); the weight grows by 5 per marked vote.
TEST(RatingPeerVotes, ChangeTheServedValueAndWeight) {
  TempDir dir;
  // The three sites cover an ordinary rating, a weight close to the limit of 100, and a site that
  // is listed but unrated.
  Peer peer({"rating", "--data", dir.Write("rating.json", R"({"ratings": {
      "shop.example": {"rating": {"value": 74, "weight": 20}, "flags": {"shopping": 1}},
      "sure.example": {"rating": {"value": 90, "weight": 98}},
      "none.example": {"rating": {"value": -1, "weight": -1}}}})")});
  ASSERT_TRUE(peer.ok()) << peer.error();
  // The rows share one peer and build on each other, so their order matters. shop.example goes
  // from 74 at 20 points to (74 * 20 + 100 * 5) / 25 = 79.2, served as 79, and with the second
  // vote to (1480 + 500 + 0) / 30 = 66. For sure.example the mean is 8820 / 108 = 81.7, served as
  // 82, while the weight stops at 100.
  struct Case {
    const char* site;
    // A rating of -1 in a vote is no mark: it moves neither value nor weight, but its flags still
    // count. On none.example one vote of two is enough to set drugs.
    std::vector<std::string> votes;  // the vote objects, in order
    const char* rating;              // served afterwards
    const char* flags;               // the flags set, in order
  } cases[] = {
      {"shop.example",
       {R"({"rating": 100, "flags": {"news": 1, "it": 1}})"},
       R"({"value": 79, "weight": 25})",
       "shopping news it"},
      {"shop.example",
       {R"({"rating": 0, "flags": {"news": 1}})"},  // a second vote, 0
       R"({"value": 66, "weight": 30})",
       "shopping news it"},  // it: one vote of two
      {"sure.example",
       {R"({"rating": 0, "flags": {}})", R"({"rating": 0, "flags": {}})"},
       R"({"value": 82, "weight": 100})",
       ""},
      {"none.example", {R"({"rating": 50, "flags": {}})"}, R"({"value": 50, "weight": 5})", ""},
      {"none.example",
       {R"({"rating": -1, "flags": {"drugs": 1}})"},  // no mark: flags only
       R"({"value": 50, "weight": 5})",
       "drugs"},
      {"new.example", {R"({"rating": -1, "flags": {}})"}, R"({"value": -1, "weight": -1})", ""},
  };
  for (const Case& c : cases) {
    // The site alone would be ambiguous in a failure message, since two of them appear in two
    // rows.
    SCOPED_TRACE(std::string(c.site) + " " + c.rating);
    for (const std::string& vote : c.votes) {
      std::string body = std::string(R"({"uri": ")") + c.site + R"(", "vote": )" + vote + "}";
      ASSERT_EQ(peer.Send("PUT", "/v1/vote/uri", body).status, 200);
    }
    Json::Value served =
        JsonOf(peer.Send("GET", std::string("/v2/rating/") + c.site).body)["ratings"][c.site];
    EXPECT_EQ(served["rating"], JsonOf(c.rating)) << served;
    std::string flags;
    // Collects the set flags in this fixed order, so the expected strings have to list them in the
    // same order. A flag that is missing reads as null, which asInt turns into 0.
    for (const char* name : {"shopping", "social", "news", "it", "corporate", "pornography",
                             "violence", "gambling", "drugs", "illegal"}) {
      if (served["flags"][name].asInt() == 1)
        flags += (flags.empty() ? "" : " ") + std::string(name);
    }
    EXPECT_EQ(flags, c.flags) << served;
    // A batch serves the same.
    Json::Value batch = JsonOf(
        peer.Send("POST", "/v1/rating", std::string(R"({"uris": [")") + c.site + R"("]})").body);
    EXPECT_EQ(batch["ratings"][c.site], served);
  }
}

// Covers an empty body, text that is not JSON, an array in place of the object, a uri that is a
// number or empty, and a vote that is missing or not an object.
TEST_F(RatingPeerTest, RefusesVotesOfAnotherShape) {
  ASSERT_TRUE(peer_.ok()) << peer_.error();
  for (const char* body :
       {"", "vote", "[1]", R"({"uri": 5, "vote": {}})", R"({"uri": "", "vote": {}})",
        R"({"uri": "x.example"})", R"({"uri": "x.example", "vote": 3})"}) {
    EXPECT_EQ(peer_.Send("PUT", "/v1/vote/uri", body).status, 400) << body;
  }
  // A refused vote must leave no trace; checking the status alone would not show one that was
  // recorded before it was refused.
  EXPECT_EQ(JsonOf(peer_.Send("GET", "/votes").body), Json::Value(Json::arrayValue));
}

TEST_F(RatingPeerTest, JournalShowsRequestsAsSent) {
  ASSERT_TRUE(peer_.ok()) << peer_.error();
  const Headers headers = {{"Content-Type", "application/json"},
                           {"Accept", "application/json"},
                           {"TestZEL", "generate_random_values"}};
  ASSERT_EQ(peer_.Send("POST", "/v1/rating", R"({"uris":["a.example"]})", headers).status, 200);
  Json::Value journal = JsonOf(peer_.Send("GET", "/requests").body);
  // The request for the journal is not part of its own answer, so just the batch request is
  // listed.
  ASSERT_EQ(journal.size(), 1u) << journal;
  const Json::Value& entry = journal[0];
  EXPECT_EQ(entry["method"], "POST");
  EXPECT_EQ(entry["target"], "/v1/rating");
  EXPECT_EQ(entry["body"], R"({"uris":["a.example"]})");
  EXPECT_EQ(entry["status"], 200);
  // Host first, then the headers in the order sent, then the length the client added.
  ASSERT_EQ(entry["headers"].size(), 5u) << entry;
  // Entry 0 is Host, hence the offset of one; each header is a pair of name and value.
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    EXPECT_EQ(entry["headers"][i + 1][0], headers[i].first);
    EXPECT_EQ(entry["headers"][i + 1][1], headers[i].second);
  }
}

}  // namespace
