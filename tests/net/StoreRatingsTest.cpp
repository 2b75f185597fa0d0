// Rating replies into a real rating cache on a real registry.
#include <zel/text.h>

#include "net/NetFixture.h"

namespace zel::test {
namespace {

// One record the cache should hold after a reply. The userVote text is compared exactly, so it is
// written as the cache keeps it: members in sorted order and a newline at the end, even where the
// reply put the rating before the flags.
struct Stored {
  zel::OleString key;
  int value;
  int weight;
  bool visited;
  std::optional<std::string> userVote;  // nullopt: none
};

// One reply with the way it is stored. An empty stored list means that the cache must stay empty,
// as for replies that are not JSON, are cut short or are not an object.
struct Case {
  const char* name;
  RatingReply kind;
  std::string reply;
  std::vector<Stored> stored;  // everything the cache holds afterwards
};

// Both strings must be defined ahead of kCases: objects of one file are initialised in the order
// of their definition, and the table joins these texts while it is being built.
const std::string R80 = RatingJson(80, 50);
const std::string R20 = RatingJson(20, 30);

const Case kCases[] = {
    {"single, vote after the site",
     RatingReply::kSingle,
     R"({"ratings": {"x.example": )" + R80 + R"(, "vote": {"rating": 75, "flags": {}}}})",
     {{ZT("x.example"), 80, 50, true, "{\"flags\":{},\"rating\":75}\n"}}},
    {"single, no ratings wrapper",
     RatingReply::kSingle,
     R"({"x.example": )" + R80 + R"(, "vote": {"rating": 75, "flags": {}}})",
     {{ZT("x.example"), 80, 50, true, "{\"flags\":{},\"rating\":75}\n"}}},
    {"single, vote before the site",
     RatingReply::kSingle,
     R"({"vote": {"rating": 10, "flags": {"news": 1}}, "www.example": )" + R20 + "}",
     {{ZT("www.example"), 20, 30, true, "{\"flags\":{\"news\":1},\"rating\":10}\n"}}},
    {"single, no vote",
     RatingReply::kSingle,
     R"({"x.example": )" + R80 + "}",
     {{ZT("x.example"), 80, 50, true, std::nullopt}}},
    {"single, a vote alone", RatingReply::kSingle, R"({"vote": {"rating": 10}})", {}},
    {"single, two sites: one record, filled from both, under the last",
     RatingReply::kSingle,
     R"({"a.example": )" + R80 + R"(, "b.example": )" + R20 + "}",
     {{ZT("b.example"), 20, 30, true, std::nullopt}}},
    {"batch, entries that are not objects skipped",
     RatingReply::kBatch,
     R"({"ratings": {"a.example": )" + R80 +
         R"(, "b.example": 5, "c.example": [1], "d.example": "x", "e.example": null}})",
     {{ZT("a.example"), 80, 50, false, std::nullopt}}},
    {"batch, visited as the entry says",
     RatingReply::kBatch,
     R"({"a.example": {"rating": {"value": 1, "weight": 2}, "ttl": 3600, "visited": 1}})",
     {{ZT("a.example"), 1, 2, true, std::nullopt}}},
    {"batch, a vote entry is a site",
     RatingReply::kBatch,
     R"({"ratings": {"vote": )" + R20 + R"(, "z.example": )" + R80 + "}}",
     {{ZT("vote"), 20, 30, false, std::nullopt}, {ZT("z.example"), 80, 50, false, std::nullopt}}},
    {"ratings that is not an object: the reply's own members",
     RatingReply::kBatch,
     R"({"ratings": 5, "x.example": )" + R80 + "}",
     {{ZT("x.example"), 80, 50, false, std::nullopt}}},
    {"batch, verdict and trusted-domain names skipped",
     RatingReply::kBatch,
     R"({"<|prefix|>http://x.example/": {"phishing": {"phishing_url": 0}, "ttl": 3600},
         "<|domain_trust|>x.example": )" +
         R80 + R"(, "ok.example": )" + R80 + "}",
     {{ZT("ok.example"), 80, 50, false, std::nullopt}}},
    {"verdict and trusted-domain names skipped in any letter case",
     RatingReply::kBatch,
     R"({"<|DOMAIN_TRUST|>x.example": )" + R80 + R"(, "<|Prefix|>http://x.example/": )" + R80 +
         R"(, "<|domain_trus\u0054|>y.example": )" + R80 + R"(, "ok.example": )" + R80 + "}",
     {{ZT("ok.example"), 80, 50, false, std::nullopt}}},
    {"single, verdict and trusted-domain names skipped",
     RatingReply::kSingle,
     R"({"ratings": {"<|domain_trust|>x.example": )" + R20 + R"(, "<|prefix|>x": )" + R20 +
         R"(, "x.example": )" + R80 + "}}",
     {{ZT("x.example"), 80, 50, true, std::nullopt}}},
    // Names come through the thread's code page: on Windows' Western one a u-umlaut of the
    // reply becomes two letters.
    {"a key with a zero and a non-ASCII letter",
     RatingReply::kBatch,
     R"({"a\u0000b.example": )" + R80 + R"(, "\u00fc.example": )" + R20 + "}",
     {{zel::OleString(ZT("a\0b.example"), 11), 80, 50, false, std::nullopt},
      {FromThreadCodePage("\xC3\xBC.example"), 20, 30, false, std::nullopt}}},
    {"an array", RatingReply::kBatch, "[" + R80 + "]", {}},
    {"a number", RatingReply::kSingle, "5", {}},
    {"null", RatingReply::kSingle, "null", {}},
    {"empty", RatingReply::kBatch, "", {}},
    {"not JSON", RatingReply::kSingle, "<html>x.example</html>", {}},
    {"cut short", RatingReply::kBatch, R"({"x.example": {"rating": {"value": 8)", {}},
    {"comments allowed",
     RatingReply::kBatch,
     "/* c */ {\"x.example\": " + R80 + "} // end",
     {{ZT("x.example"), 80, 50, false, std::nullopt}}},
};

TEST(StoreRatings, ReplyShapes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case has its own registry, so nothing stored for one reply can be counted for the next.
    TempRegistry registry;
    StoreRatings(CComBSTR(Widen(c.reply)), c.kind);
    // The count together with the lookups below makes the list exact. For the two-site single
    // reply it is 1 and b.example is found, so a.example can't be there as well.
    EXPECT_EQ(GetRatingStorage()->Size(), c.stored.size());
    for (const Stored& s : c.stored) {
      SCOPED_TRACE(Narrow(s.key));
      std::optional<CSiteRating> r = Cached(s.key);
      // A missing record has to end the test here, because the lines below dereference the
      // optional.
      ASSERT_TRUE(r);
      EXPECT_EQ(r->value, s.value);
      EXPECT_EQ(r->weight, s.weight);
      EXPECT_EQ(r->visited, s.visited);
      if (s.userVote) {
        EXPECT_EQ(Narrow(r->userVote.View()), *s.userVote);
      } else {
        EXPECT_FALSE(r->userVote);
      }
    }
    // The cache goes while this case's registry is still in place, since registry is destroyed
    // only at the end of the pass.
    DestroyRatingStorage();
  }
}

// The old record is marked visited and the batch entry says nothing of it. A merge would leave
// visited true; a replacement resets it to false, which is how the two are told apart.
TEST(StoreRatings, ReplacesWhatTheCacheHeld) {
  TempRegistry registry;
  auto old = std::make_unique<CSiteRating>();
  old->value = 10;
  old->visited = true;
  // The cache takes over the record, so old is empty after this call.
  GetRatingStorage()->Insert(CComBSTR(ZT("x.example")), std::move(old));
  StoreRatings(CComBSTR(Widen("{\"x.example\": " + R80 + "}")), RatingReply::kBatch);
  std::optional<CSiteRating> r = Cached(ZT("x.example"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, 80);
  EXPECT_FALSE(r->visited) << "the batch record replaced the old one";
  DestroyRatingStorage();
}

// Checks both sides of kMaxReplySites: a reply with exactly that many sites is stored whole, and
// one site more makes the whole reply fail.
TEST(StoreRatings, ManySitesInOneReplyUpToTheBound) {
  TempRegistry registry;
  // Builds a wrapped batch reply. With prefix "s" and two sites the names are s0.example and
  // s1.example, rated 0 and 1.
  auto replyOf = [](const char* prefix, size_t sites) {
    std::string reply = "{\"ratings\": {";
    for (size_t i = 0; i < sites; ++i) {
      // The comma goes before every entry but the first, because a trailing one would not be valid
      // JSON.
      if (i) reply += ", ";
      // The remainder keeps the ratings within 0 to 100 however many sites there are, and lets the
      // test work out the value of a site from its number.
      reply += "\"" + std::string(prefix) + std::to_string(i) +
               ".example\": " + RatingJson(static_cast<int>(i % 101), 50);
    }
    return reply + "}}";
  };
  EXPECT_TRUE(StoreRatings(CComBSTR(Widen(replyOf("s", kMaxReplySites))), RatingReply::kBatch));
  EXPECT_EQ(GetRatingStorage()->Size(), kMaxReplySites);
  std::optional<CSiteRating> r = Cached(ZT("s4321.example"));
  ASSERT_TRUE(r);
  // 42 * 101 is 4242, so site 4321 was given the rating 79. A site from the middle shows that
  // values stay with their own names.
  EXPECT_EQ(r->value, 4321 % 101);

  // One more is a failed reply: nothing of it is stored.
  EXPECT_FALSE(
      StoreRatings(CComBSTR(Widen(replyOf("t", kMaxReplySites + 1))), RatingReply::kBatch));
  // The second reply uses the prefix "t", so its names can't coincide with the stored ones. Even
  // one entry taken from it would raise the count.
  EXPECT_EQ(GetRatingStorage()->Size(), kMaxReplySites);
  EXPECT_FALSE(Cached(ZT("t0.example")));
  DestroyRatingStorage();
}

// Ties the batch bound to the limits on replies: a query may ask for kMaxBatchSites sites, so an
// answer that rates them all at length has to be accepted. Raising the batch bound or adding
// fields to the record can break this.
TEST(StoreRatings, AReplyToAFullBatchIsTakenWithEveryEntryInItsFullestForm) {
  TempRegistry registry;
  // Every flag is set and the optional looking parts are filled in, so that the serialised entry
  // comes out long.
  CSiteRating record;
  record.value = 100;
  record.weight = 100;
  record.flags.fill(true);
  record.ttl = 86400;
  record.visited = true;
  record.phishing.set_phishing_domain(2);
  record.phishing.set_phishing_url(2);
  record.phishing.set_phishing_ttl(86400);
  // Serialised once and repeated for each site; only the names differ.
  const zel::OleString entry = ToFullJson(record);
  zel::OleString reply = ZT("{\"ratings\": {");
  for (size_t i = 0; i < CQuery::kMaxBatchSites; ++i) {
    if (i) reply += ZT(", ");
    reply += ZT("\"s") + Widen(std::to_string(i)) + ZT(".example\": ") + entry;
  }
  reply += ZT("}}");
  EXPECT_TRUE(StoreRatings(CComBSTR(reply), RatingReply::kBatch));
  // The names are all different, so the count shows that no entry was dropped or merged.
  EXPECT_EQ(GetRatingStorage()->Size(), CQuery::kMaxBatchSites);
  DestroyRatingStorage();
}

}  // namespace
}  // namespace zel::test
