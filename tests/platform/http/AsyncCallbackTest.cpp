// Asynchronous requests: callbacks on the issuing thread, completion once, nothing left behind.
#include <gtest/gtest.h>
#include <zel/http.h>
#include <zel/text.h>

#include <thread>

#include "platform/http/HttpTestUtil.h"
#if defined(_WIN32)
#include <commctrl.h>
#else
#include "platform/user/MessageQueue.h"
#endif
#include "support/Apartment.h"
#include "support/LoopbackServer.h"
#include "support/Wait.h"
#include "support/Wine.h"

namespace zel::test {
namespace {

#if defined(_WIN32)
LRESULT CALLBACK Drained(HWND window, UINT message, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR data) {
  if (message == RegisterWindowMessageW(ZT("zel-test-drained")))
    *reinterpret_cast<bool*>(data) = true;
  return DefSubclassProc(window, message, w, l);
}
#endif

// Runs the thread's loop until every message posted so far has been dispatched.
void DrainLoop() {
  bool reached = false;
#if defined(_WIN32)
  // A message to a window of the thread's own, behind all that were posted before it.
  HWND window = CreateWindowExW(0, ZT("STATIC"), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  const UINT marker = RegisterWindowMessageW(ZT("zel-test-drained"));
  SetWindowSubclass(window, Drained, 1, reinterpret_cast<DWORD_PTR>(&reached));
  ASSERT_TRUE(PostMessageW(window, marker, 0, 0));
  EXPECT_TRUE(PumpUntil([&] { return reached; }));
  DestroyWindow(window);
#else
  ASSERT_TRUE(zel::user::PostTask(GetCurrentThreadId(), [&] { reached = true; }));
  ASSERT_TRUE(PumpUntil([&] { return reached; }));
#endif
}

TEST(AsyncCallbacks, EveryStateOnTheIssuingThreadThenBothObjectsAreGone) {
  LoopbackServer server([](const HttpRequest& r) {
    return r.target == "/fail" ? HttpReply::Text(500, "boom") : HttpReply::Text(200, "fine");
  });
  LoopbackServer closed;
  const std::string refused = closed.Url("/");
  closed.Stop();

  struct Case {
    const char* name;
    std::string url;
    std::vector<LONG> states;
    HRESULT statusResult;
    LONG status;
    zel::OleString text;
  };
  const Case cases[] = {
      {"200", server.Url("/ok"), {1, 2, 3, 4}, S_OK, 200, ZT("fine")},
      {"500", server.Url("/fail"), {1, 2, 3, 4}, S_OK, 500, ZT("boom")},
      {"refused", refused, {1, 4}, HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT), 0, ZT("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused connection ends the stand-in's request with readyState 4; Windows says nothing
    // of it (Wine's send fails at once, and no state follows).
    if (!kStandIn && c.status == 0) continue;
    // Issued and pumped on a thread of its own, to show the callbacks follow the issuer.
    std::shared_ptr<Outcome> outcome;
    DWORD issuer = 0;
    bool silentBeforePumping = false;
    std::thread tab([&] {
      ScopedApartment apartment;
      issuer = GetCurrentThreadId();
      outcome = Issue(ZT("GET"), c.url);
      silentBeforePumping = outcome->calls.empty();
      EXPECT_TRUE(PumpUntil([&] { return outcome->Done(); }));
      DrainLoop();
    });
    tab.join();
    // That readyState 1 reaches a handler set after open, and that no state is told inside
    // send, is the stand-in's: Windows says neither (Wine tells 2 and 3 from inside send).
    if (kStandIn) {
      EXPECT_TRUE(silentBeforePumping) << "callbacks come from the loop, not from send";
      EXPECT_EQ(outcome->States(), c.states);
    } else {
      EXPECT_EQ(outcome->States().back(), 4);
    }
    for (const auto& call : outcome->calls) EXPECT_EQ(call.second, issuer);
    EXPECT_EQ(outcome->Completions(), 1);
    EXPECT_EQ(outcome->statusResult, c.statusResult);
    EXPECT_EQ(outcome->status, c.status);
    EXPECT_EQ(outcome->text, c.text);
    // The handler released the request inside Invoke: both are destroyed.
    EXPECT_EQ(ZelLiveHttpRequestCount(), 0);
    EXPECT_EQ(RecordingHandler::live.load(), 0);
  }
}

TEST(AsyncCallbacks, ManyInFlightFromOneThreadShareFewConnections) {
  LoopbackServer server([](const HttpRequest& r) { return HttpReply::Text(200, r.target); });
  std::vector<std::shared_ptr<Outcome>> outcomes;
  for (int i = 0; i < 200; ++i)
    outcomes.push_back(Issue(ZT("GET"), server.Url("/" + std::to_string(i))));
  EXPECT_TRUE(PumpUntil([&] {
    return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o->Done(); });
  }));
  for (int i = 0; i < 200; ++i) {
    if (kStandIn) {
      EXPECT_EQ(outcomes[i]->States(), (std::vector<LONG>{1, 2, 3, 4}));  // as above
    }
    EXPECT_EQ(outcomes[i]->text, Bstr("/" + std::to_string(i)).View());
  }
  EXPECT_LE(server.AcceptedConnections(), 6) << "kept alive, at most 6 per host";
  EXPECT_EQ(ZelLiveHttpRequestCount(), 0);
  EXPECT_EQ(RecordingHandler::live.load(), 0);
}

TEST(AsyncCallbacks, ReleasingTheLastReferenceInFlightCancelsQuietly) {
  // Windows says nothing of a release in flight; Wine's release waits for the transfer, here of
  // a server that never answers.
  ZEL_STAND_IN_ONLY("releasing a request in flight cancels it");
  LoopbackServer server([](const HttpRequest&) { return HttpReply::NeverAnswer(); });
  auto outcome = std::make_shared<Outcome>();
  {
    CComPtr<IXMLHTTPRequest> request = NewRequest();
    CComPtr<IDispatch> handler(new RecordingHandler(outcome));  // holds no request
    ASSERT_EQ(Open(request, ZT("GET"), server.Url("/hang")), S_OK);
    ASSERT_EQ(request->put_onreadystatechange(handler), S_OK);
    ASSERT_EQ(request->send(CComVariant()), S_OK);
    ASSERT_TRUE(server.WaitForRequests(1));
  }
  EXPECT_EQ(ZelLiveHttpRequestCount(), 0);
  EXPECT_EQ(RecordingHandler::live.load(), 0) << "the object let its handler go";
  EXPECT_TRUE(server.WaitForNoOpenConnections()) << "the network thread dropped the transfer";
  DrainLoop();  // pending callbacks find the object gone
}

// A tab's thread that ends while its requests are in flight (the browser closing on a reply that
// drips in): their completion can no longer be told there, so they end without a word and let
// their handlers go, which held them; nothing of them is left.
TEST(AsyncCallbacks, AThreadThatEndsEndsItsRequestsInFlightAndFreesTheirHandlers) {
  ZEL_STAND_IN_ONLY(
      "Windows says nothing of a request whose thread has ended; this is the "
      "stand-in's teardown");
  LoopbackServer server([](const HttpRequest& r) {
    if (r.target == "/done") return HttpReply::Text(200, "done");
    return HttpReply::Slow(HttpReply::Text(200, std::string(1000, 'x')), 1,
                           std::chrono::milliseconds(1000));
  });
  std::vector<std::shared_ptr<Outcome>> outcomes;
  std::thread tab([&] {
    outcomes.push_back(Issue(ZT("GET"), server.Url("/done")));
    EXPECT_TRUE(PumpUntil([&] { return outcomes[0]->Done(); }));
    for (int i = 0; i < 3; ++i) outcomes.push_back(Issue(ZT("GET"), server.Url("/drip")));
    EXPECT_TRUE(server.WaitForRequests(4));
  });
  tab.join();
  EXPECT_EQ(ZelLiveHttpRequestCount(), 0);
  EXPECT_EQ(RecordingHandler::live.load(), 0);
  EXPECT_EQ(outcomes[0]->Completions(), 1);
  for (size_t i = 1; i < outcomes.size(); ++i) EXPECT_EQ(outcomes[i]->Completions(), 0);
  EXPECT_TRUE(server.WaitForNoOpenConnections()) << "the network thread dropped the transfers";
}

TEST(AsyncCallbacks, OpeningAgainStartsAFreshRequest) {
  // Windows says nothing of open on a request in flight; Wine's waits for the first transfer,
  // here of a server that never answers.
  ZEL_STAND_IN_ONLY("open on a request in flight cancels it");
  LoopbackServer server([](const HttpRequest& r) {
    return r.target == "/hang" ? HttpReply::NeverAnswer() : HttpReply::Text(200, "second");
  });
  auto outcome = std::make_shared<Outcome>();
  auto* handler = new RecordingHandler(outcome);
  CComPtr<IDispatch> keep(handler);
  CComPtr<IXMLHTTPRequest> request = NewRequest();
  ASSERT_EQ(Open(request, ZT("GET"), server.Url("/hang")), S_OK);
  ASSERT_EQ(request->send(CComVariant()), S_OK);
  ASSERT_TRUE(server.WaitForRequests(1));
  ASSERT_EQ(Open(request, ZT("GET"), server.Url("/next")), S_OK);
  handler->request = request;
  request->put_onreadystatechange(handler);
  ASSERT_EQ(request->send(CComVariant()), S_OK);
  request.Release();
  keep.Release();
  ASSERT_TRUE(PumpUntil([&] { return outcome->Done(); }));
  EXPECT_EQ(outcome->States(), (std::vector<LONG>{1, 2, 3, 4}));
  EXPECT_EQ(outcome->text, ZT("second"));
  EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() <= 1; }))
      << "the first transfer was dropped";
  EXPECT_EQ(ZelLiveHttpRequestCount(), 0);
}

}  // namespace
}  // namespace zel::test
