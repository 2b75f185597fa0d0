// Synchronous requests, and abort from the issuing thread or another one.
#include <gtest/gtest.h>
#include <zel/http.h>
#include <zel/text.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/http/HttpTestUtil.h"
#include "support/LoopbackServer.h"
#include "support/Wait.h"
#include "support/Wine.h"

namespace zel::test {
namespace {

TEST(Synchronous, SendBlocksAndReturnsCompletedWithCallbacksOnTheCaller) {
  LoopbackServer server([](const HttpRequest& r) { return HttpReply::Text(200, "got " + r.body); });
  auto outcome = std::make_shared<Outcome>();
  auto* handler = new RecordingHandler(outcome);
  CComPtr<IDispatch> keep(handler);
  CComPtr<IXMLHTTPRequest> request = NewRequest();
  handler->request = request;
  ASSERT_EQ(request->put_onreadystatechange(handler), S_OK);
  ASSERT_EQ(Open(request, ZT("POST"), server.Url("/command"), /*synchronous=*/true), S_OK);
  EXPECT_EQ(outcome->States(), (std::vector<LONG>{1})) << "told inside open";
  ASSERT_EQ(request->setRequestHeader(CComBSTR(ZT("Content-Length")), CComBSTR(ZT("4"))), S_OK);
  ASSERT_EQ(request->send(Bytes("ping")), S_OK);

  // No loop was pumped: everything happened inside send.
  EXPECT_EQ(outcome->States(), (std::vector<LONG>{1, 2, 3, 4}));
  for (const auto& call : outcome->calls) EXPECT_EQ(call.second, GetCurrentThreadId());
  EXPECT_EQ(outcome->status, 200);
  EXPECT_EQ(outcome->body, "got ping");
  LONG state = 0;
  request->get_readyState(&state);
  EXPECT_EQ(state, 4);
}

TEST(Synchronous, ANetworkFailureIsTheResultOfSend) {
  LoopbackServer closed;
  const std::string url = closed.Url("/command");
  closed.Stop();
  CComPtr<IXMLHTTPRequest> request = NewRequest();
  ASSERT_EQ(Open(request, ZT("POST"), url, /*synchronous=*/true), S_OK);
  const HRESULT refused = HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT);
  const HRESULT sent = request->send(Bytes("x"));
  EXPECT_TRUE(FAILED(sent));
  // The code and the state after a failure are the stand-in's: Windows names neither (Wine
  // gives INET_E_DOWNLOAD_FAILURE and stays at readyState 2).
  if (!kStandIn) return;
  EXPECT_EQ(sent, refused);
  LONG state = 0, status = 0;
  request->get_readyState(&state);
  EXPECT_EQ(state, 4);
  EXPECT_EQ(request->get_status(&status), refused);
  CComBSTR text;
  EXPECT_EQ(request->get_responseText(&text), S_OK);
  EXPECT_EQ(text.Length(), 0u);
}

TEST(Synchronous, AbortFromAnotherThreadEndsABlockedSendAtOnce) {
  // Windows documents abort as cancelling "the current HTTP request" and nothing of threads;
  // Wine's blocked send goes on until its server answers.
  ZEL_STAND_IN_ONLY("abort from another thread ends a blocked synchronous send");
  // Stall and connect limits stay at their long defaults: only the abort can end this send.
  LoopbackServer server([](const HttpRequest&) { return HttpReply::NeverAnswer(); });
  CComPtr<IXMLHTTPRequest> request = NewRequest();
  ASSERT_EQ(Open(request, ZT("POST"), server.Url("/getproperty"), /*synchronous=*/true), S_OK);
  std::atomic<bool> returned{false};
  HRESULT result = S_OK;
  std::thread settings([&] {
    result = request->send(Bytes("key"));
    returned = true;
  });
  ASSERT_TRUE(server.WaitForRequests(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(request->abort(), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, std::chrono::seconds(5)));
  settings.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(result, E_ABORT);
  LONG state = 0, status = 0;
  request->get_readyState(&state);
  EXPECT_EQ(state, 4);
  EXPECT_EQ(request->get_status(&status), E_ABORT);
  EXPECT_TRUE(server.WaitForNoOpenConnections());
}

TEST(Abort, AnAsynchronousRequestReportsItsEndAndIsReleased) {
  // Windows: "The request will be returned to the UNINITIALIZED state" and no end is reported
  // (Wine waits on, for a server that never answers).
  ZEL_STAND_IN_ONLY("an aborted request reports readyState 4 with E_ABORT");
  LoopbackServer server([](const HttpRequest&) { return HttpReply::NeverAnswer(); });
  auto outcome = std::make_shared<Outcome>();
  auto* handler = new RecordingHandler(outcome);
  CComPtr<IDispatch> keep(handler);
  CComPtr<IXMLHTTPRequest> request = NewRequest();
  ASSERT_EQ(Open(request, ZT("GET"), server.Url("/hang")), S_OK);
  handler->request = request;
  request->put_onreadystatechange(handler);
  ASSERT_EQ(request->send(CComVariant()), S_OK);
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(request->abort(), S_OK);
  request.Release();
  keep.Release();
  ASSERT_TRUE(PumpUntil([&] { return outcome->Done(); }));
  EXPECT_EQ(outcome->States(), (std::vector<LONG>{1, 4}));
  EXPECT_EQ(outcome->statusResult, E_ABORT);
  EXPECT_EQ(ZelLiveHttpRequestCount(), 0);
  EXPECT_EQ(RecordingHandler::live.load(), 0);
  EXPECT_TRUE(server.WaitForNoOpenConnections());
}

TEST(Abort, BeforeSendReturnsToUnsent) {
  CComPtr<IXMLHTTPRequest> request = NewRequest();
  ASSERT_EQ(Open(request, ZT("GET"), "http://127.0.0.1:1/"), S_OK);
  EXPECT_EQ(request->abort(), S_OK);
  LONG state = -1;
  request->get_readyState(&state);
  EXPECT_EQ(state, 0);
  // "open method must be called next": send fails, with E_UNEXPECTED on the stand-in (Windows
  // names no code; Wine's is E_FAIL).
  const HRESULT sent = request->send(CComVariant());
  EXPECT_TRUE(FAILED(sent));
  if (kStandIn) {
    EXPECT_EQ(sent, E_UNEXPECTED);
  }
}

}  // namespace
}  // namespace zel::test
