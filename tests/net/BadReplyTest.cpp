// Replies of every size and shape end in the failure paths: nothing stored or applied, nobody
// told of a failed request, the thread never stuck, nothing left behind.
#include <zel/text.h>

#include "net/NetFixture.h"
#include "support/Wine.h"

namespace zel::test {
namespace {

using BadReplyTest = NetTest;

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string ManySites(size_t sites) {
  std::string reply = "{";
  for (size_t i = 0; i < sites; ++i) reply += (i ? ",\"s" : "\"s") + std::to_string(i) + "\":{}";
  return reply + "}";
}

std::string ManyValues(size_t values) {
  std::string list = "0";
  for (size_t i = 1; i < values; ++i) list += ",0";
  return list;
}

TEST_F(BadReplyTest, NothingAppliedWhateverComesBack) {
  const std::string rating = "{\"x.example\": " + RatingJson(80, 50) + "}";
  const std::string notes = R"({"plugin": {"version": "1", "release_notes": "http://n.example/"},
                               "rules": {"version": "9", "rules": {}}})";
  struct Case {
    const char* name;
    HttpReply reply;
    bool told;  // the request completed with status 200, so its owner hears of it
    // A failure of the stand-in's request object, where Windows names none: it may also fail
    // the send at once (Wine's, for a reset). Whether a body cut short is one at all, and how
    // large a reply may be, are the platform's (Wine takes both as they came).
    bool platformFailure = false;
  };
  const Case cases[] = {
      {"status 500 with a good body", HttpReply::Text(500, rating), false},
      {"status 204", HttpReply::Text(204, ""), false},
      {"redirect to nowhere", HttpReply::Redirect(302, "ftp://127.0.0.1/"), false, true},
      {"connection reset", HttpReply::Reset(), false, true},
      {"truncated good body", HttpReply::Truncated(rating, 10), false, true},
      {"100 MB body", HttpReply::Stream(100ull << 20, HttpReply::Framing::kLength), false, true},
      {"100 MB chunked body", HttpReply::Stream(100ull << 20, HttpReply::Framing::kChunked), false,
       true},
      {"not JSON", HttpReply::Text(200, "<html><body>x.example</body></html>"), true},
      {"empty", HttpReply::Text(200, ""), true},
      {"cut-off JSON", HttpReply::Text(200, rating.substr(0, rating.size() - 2)), true},
      {"deep nesting", HttpReply::Text(200, Nested(200000)), true},
      {"deep nesting inside an entry",
       HttpReply::Text(200, "{\"x.example\": {\"rating\": " + Nested(100000) + "}}"), true},
      {"invalid UTF-8 around the JSON", HttpReply::Text(200, "\xff\xfe" + rating + "\xc3"), true},
      {"20 MB of blanks", HttpReply::Text(200, std::string(20 << 20, ' ')), true},
      {"more sites than one reply may bring", HttpReply::Text(200, ManySites(kMaxReplySites + 1)),
       false},
      {"more values than one reply may hold",
       HttpReply::Text(200, "{\"x.example\": {\"flags\": [" + ManyValues(kMaxJsonValues) + "]}}"),
       false},
  };
  enum Kind { kSingle, kBatch, kUpdate };
  for (const Case& c : cases) {
    for (Kind kind : {kSingle, kBatch, kUpdate}) {
      SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(kind));
      if (!kStandIn &&
          (c.reply.mode == HttpReply::Mode::kTruncated || c.reply.mode == HttpReply::Mode::kStream))
        continue;
      HttpReply reply = c.reply;
      if (reply.body == rating && kind == kUpdate) reply.body = notes;
      Reply(reply);
      RecordingTab tab;
      RecordingToolbar toolbar;
      auto log = std::make_shared<DocumentLog>();
      CComPtr<CDocumentWrapper> document(new RecordingDocument(log));
      bool sent = false;
      switch (kind) {
        case kSingle:
          sent = tab.query.RequestSiteRating(CComBSTR(ZT("x.example")));
          break;
        case kBatch:
          document->ratingRequest.AddSiteKey(CComBSTR(ZT("x.example")));
          sent = document->ratingRequest.RequestBatchRatings();
          break;
        case kUpdate:
          sent = toolbar.query.RequestUpdate();
          break;
      }
      const bool standIns = kStandIn || !c.platformFailure;
      if (standIns) {
        ASSERT_TRUE(sent);
      }
      ASSERT_TRUE(PumpUntilAllGone()) << "the thread was never blocked";
      EXPECT_EQ(GetRatingStorage()->Size(), 0u);
      EXPECT_EQ(GetRulesStore()->GetVersion(), ZT(""));
      EXPECT_TRUE(toolbar.opened.empty());
      const int told = static_cast<int>(tab.checks.size()) + log->annotations;
      if (standIns) {
        EXPECT_EQ(told, c.told && kind != kUpdate ? 1 : 0);
      }
    }
  }
}

// Invalid UTF-8 inside the JSON still parses: the bad bytes become U+FFFD, in keys too.
TEST_F(BadReplyTest, InvalidUtf8InsideTheJsonIsReplaced) {
  // How invalid bytes read is the platform's: Windows says only that it "assumes" UTF-8.
  ZEL_STAND_IN_ONLY("invalid UTF-8 in a reply reads as U+FFFD");
  ReplyJson("{\"x\xff.example\": " + RatingJson(80, 50) + "}");
  RecordingTab tab;
  ASSERT_TRUE(tab.query.RequestSiteRating(CComBSTR(ZT("x.example"))));
  ASSERT_TRUE(PumpUntilAllGone());
  EXPECT_EQ(tab.checks, std::vector<bool>{false});
  ASSERT_TRUE(Cached(ZT("x\ufffd.example")));
  EXPECT_EQ(Cached(ZT("x\ufffd.example"))->value, 80);
}

// A host that never answers: send has long returned while the request waits, and the request
// ends in the failure path once the platform's stall time-out strikes.
TEST_F(BadReplyTest, ASilentHostEndsInTheFailurePath) {
  ZEL_STAND_IN_ONLY("the stall time-out is a setting of the stand-in's");
  ScopedEnv stall("ZEL_HTTP_STALL_TIMEOUT_MS", "300");
  Reply(HttpReply::NeverAnswer());
  RecordingTab tab;
  ASSERT_TRUE(tab.query.RequestSiteRating(CComBSTR(ZT("x.example"))));
  ASSERT_TRUE(server_.WaitForRequests(1));
  EXPECT_FALSE(NothingInFlight());
  ASSERT_TRUE(PumpUntilAllGone());
  EXPECT_TRUE(tab.checks.empty());
  EXPECT_EQ(GetRatingStorage()->Size(), 0u);
}

// A host that drips its reply, never slow enough for a stall: the request ends in the failure
// path at the platform's total time-out, and request and handler are gone.
TEST_F(BadReplyTest, ADrippingHostEndsInTheFailurePathAtTheTotalTimeOut) {
  ZEL_STAND_IN_ONLY("the total time-out is a setting of the stand-in's");
  ScopedEnv stall("ZEL_HTTP_STALL_TIMEOUT_MS", "2000");
  ScopedEnv total("ZEL_HTTP_TOTAL_TIMEOUT_MS", "500");
  Reply(HttpReply::Slow(HttpReply::Text(200, "{\"x.example\": " + RatingJson(80, 50) + "}"), 1,
                        std::chrono::milliseconds(20)));
  RecordingTab tab;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(tab.query.RequestSiteRating(CComBSTR(ZT("x.example"))));
  ASSERT_TRUE(PumpUntilAllGone());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(tab.checks.empty());
  EXPECT_EQ(GetRatingStorage()->Size(), 0u);
}

}  // namespace
}  // namespace zel::test
