// Owners that end while their requests are in flight: the late reply still reaches the process's
// stores, and no handler touches the owner that is gone (the sanitizer build watches that).
#include <atlcom.h>
#include <zel/text.h>

#include <condition_variable>

#include "net/NetFixture.h"
#include "support/Wine.h"

namespace zel::test {
namespace {

// Holds every reply back until Open.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, kWaitTimeout, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

class OwnerGoneTest : public NetTest {
 protected:
  OwnerGoneTest() {
    server_.SetHandler([this](const HttpRequest& r) {
      gate_.Wait();
      if (r.target == "/v1/update")
        return HttpReply::Text(200, R"({"plugin": {"version": "1", "release_notes": "http://n/"},
                                        "rules": {"version": "5", "rules": {}}})");
      if (r.method == "PUT") return HttpReply::Text(200, "");
      // A single-site request is answered for its own site, a batch for x.example.
      std::string site = r.method == "GET" ? r.target.substr(11) : "x.example";
      return HttpReply::Text(200, "{\"" + site + "\": " + RatingJson(80, 50) + "}");
    });
  }
  ~OwnerGoneTest() override { gate_.Open(); }

  Gate gate_;
};

TEST_F(OwnerGoneTest, TabGoneTheReplyStillFillsTheCache) {
  ZEL_SKIP_UNDER_WINE(
      "its asynchronous send returns only once the reply is in, where Windows says \"the call "
      "returns immediately\"");
  auto tab = std::make_unique<RecordingTab>();
  ASSERT_TRUE(tab->query.RequestSiteRating(CComBSTR(ZT("x.example"))));
  ASSERT_TRUE(tab->query.RequestSiteRating(CComBSTR(ZT("y.example"))));
  ASSERT_TRUE(server_.WaitForRequests(2));
  tab.reset();
  gate_.Open();
  ASSERT_TRUE(PumpUntilAllGone());
  for (const OLECHAR* site : {ZT("x.example"), ZT("y.example")}) {
    ASSERT_TRUE(Cached(site));
    EXPECT_TRUE(Cached(site)->visited);
  }
}

TEST_F(OwnerGoneTest, ToolbarGoneTheRulesStillArrive) {
  ZEL_SKIP_UNDER_WINE(
      "its asynchronous send returns only once the reply is in, where Windows says \"the call "
      "returns immediately\"");
  auto toolbar = std::make_unique<RecordingToolbar>();
  ASSERT_TRUE(toolbar->query.RequestUpdate());
  ASSERT_TRUE(server_.WaitForRequests(1));
  toolbar.reset();
  gate_.Open();
  ASSERT_TRUE(PumpUntilAllGone());
  EXPECT_EQ(GetRulesStore()->GetVersion(), ZT("5"));
}

TEST_F(OwnerGoneTest, PopupGoneTheVoteStillCompletes) {
  ZEL_SKIP_UNDER_WINE(
      "its asynchronous send returns only once the reply is in, where Windows says \"the call "
      "returns immediately\"");
  auto popup = std::make_unique<CQuery>();
  ASSERT_TRUE(popup->SendVote(CSiteRating(), CComBSTR(ZT("x.example"))));
  ASSERT_TRUE(server_.WaitForRequests(1));
  popup.reset();
  gate_.Open();
  ASSERT_TRUE(PumpUntilAllGone());
}

// The tab lets go of a document wrapper whose batch is in flight: the request keeps the wrapper
// until its reply has annotated the page, and then the wrapper ends.
TEST_F(OwnerGoneTest, DroppedDocumentLivesUntilItsBatchIsApplied) {
  ZEL_SKIP_UNDER_WINE(
      "its asynchronous send returns only once the reply is in, where Windows says \"the call "
      "returns immediately\"");
  auto log = std::make_shared<DocumentLog>();
  CComPtr<CDocumentWrapper> document(new RecordingDocument(log));
  document->ratingRequest.AddSiteKey(CComBSTR(ZT("x.example")));
  ASSERT_TRUE(document->ratingRequest.RequestBatchRatings());
  ASSERT_TRUE(document->ratingRequest.RequestBatchRatings());
  ASSERT_TRUE(server_.WaitForRequests(2));
  document.Release();
  EXPECT_FALSE(log->destroyed) << "each batch in flight holds the wrapper";
  gate_.Open();
  ASSERT_TRUE(PumpUntilAllGone());
  EXPECT_EQ(log->annotations, 2);
  EXPECT_TRUE(log->destroyed);
  EXPECT_TRUE(Cached(ZT("x.example")));
}

TEST_F(OwnerGoneTest, DocumentWithoutRequestsEndsWithItsLastReference) {
  auto log = std::make_shared<DocumentLog>();
  CComPtr<CDocumentWrapper> document(new RecordingDocument(log));
  EXPECT_TRUE(document->ratingRequest.RequestBatchRatings()) << "empty: nothing sent";
  document.Release();
  EXPECT_TRUE(log->destroyed);
}

// A batch that cannot be sent gives the wrapper back at once.
TEST_F(OwnerGoneTest, FailedBatchGivesTheDocumentBack) {
  ScopedEnv bad("ZEL_RATING_QUERY_URL", "nowhere");
  auto log = std::make_shared<DocumentLog>();
  CComPtr<CDocumentWrapper> document(new RecordingDocument(log));
  document->ratingRequest.AddSiteKey(CComBSTR(ZT("x.example")));
  EXPECT_FALSE(document->ratingRequest.RequestBatchRatings());
  document.Release();
  EXPECT_TRUE(log->destroyed);
  EXPECT_TRUE(NothingInFlight());
}

}  // namespace
}  // namespace zel::test

namespace zel::test {
namespace {

// A module may not be unloaded while a request's handler, whose code it holds, is alive.
TEST_F(OwnerGoneTest, HandlersKeepTheModuleLoadedUntilTheyAreGone) {
  ZEL_SKIP_UNDER_WINE(
      "its asynchronous send returns only once the reply is in, where Windows says \"the call "
      "returns immediately\"");
  CComModule module;
  RecordingTab tab;
  ASSERT_TRUE(tab.query.RequestSiteRating(CComBSTR(ZT("x.example"))));
  ASSERT_TRUE(server_.WaitForRequests(1));
  EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);
  gate_.Open();
  ASSERT_TRUE(PumpUntilAllGone());
  EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace zel::test
