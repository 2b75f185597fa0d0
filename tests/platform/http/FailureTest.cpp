// Faulty servers and bodies: every request completes with readyState 4, nothing hangs.
#include <gtest/gtest.h>
#include <zel/http.h>
#include <zel/text.h>

#include "platform/http/HttpTestUtil.h"
#include "support/LoopbackServer.h"
#include "support/Wait.h"
#include "support/Wine.h"

namespace zel::test {
namespace {

// Sends requests to loopback servers that fail, cut the connection, send too much, stay silent or
// drip, and checks the error that comes back. Issue starts a request and returns the shared
// Outcome its handler fills; PumpUntil waits for readyState 4 before the outcome is read. Time
// limits come from environment variables held by ScopedEnv, which is set before the request is
// made and restores the old value when the test ends.
HRESULT Win32(long code) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(code)); }

TEST(Failures, EachEndsOnceWithReadyState4AndNothingLeft) {
  // Windows names no code for a failure, and the time-out and size limits are the stand-in's
  // own settings (Wine takes a truncated body as complete and fails the send of a reset one at
  // once, without readyState 4).
  ZEL_STAND_IN_ONLY("each failure ends with readyState 4 and its own code");
  // A short stall time for the server that never answers.
  ScopedEnv stall("ZEL_HTTP_STALL_TIMEOUT_MS", "400");
  struct Case {
    const char* name;
    HttpReply reply;
    HRESULT statusResult;
    LONG status;
    zel::OleString text;
  };
  const uint64_t huge = uint64_t{100} << 20;
  const Case cases[] = {
      {"500", HttpReply::Text(500, "server error"), S_OK, 500, ZT("server error")},
      {"empty body", HttpReply::Text(200, ""), S_OK, 200, ZT("")},
      {"invalid UTF-8",
       HttpReply::Text(200,
                       "a\xFF"
                       "b\xC3"),
       S_OK, 200, ZT("a\uFFFDb\uFFFD")},
      {"truncated body", HttpReply::Truncated("half", 100),
       Win32(ERROR_INTERNET_CONNECTION_ABORTED), 0, ZT("")},
      {"reset", HttpReply::Reset(), Win32(ERROR_INTERNET_CONNECTION_RESET), 0, ZT("")},
      {"never answers", HttpReply::NeverAnswer(), Win32(ERROR_INTERNET_TIMEOUT), 0, ZT("")},
      {"100 MB with a length", HttpReply::Stream(huge, HttpReply::Framing::kLength),
       Win32(ERROR_FILE_TOO_LARGE), 0, ZT("")},
      {"100 MB chunked", HttpReply::Stream(huge, HttpReply::Framing::kChunked),
       Win32(ERROR_FILE_TOO_LARGE), 0, ZT("")},
      {"100 MB to the close", HttpReply::Stream(huge, HttpReply::Framing::kClose),
       Win32(ERROR_FILE_TOO_LARGE), 0, ZT("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const HttpRequest&) { return c.reply; });
    auto outcome = Issue(ZT("GET"), server.Url("/"));
    ASSERT_TRUE(PumpUntil([&] { return outcome->Done(); }));
    EXPECT_EQ(outcome->Completions(), 1);
    EXPECT_EQ(outcome->statusResult, c.statusResult);
    EXPECT_EQ(outcome->status, c.status);
    EXPECT_EQ(outcome->text, c.text);
    if (FAILED(c.statusResult)) {
      EXPECT_EQ(outcome->body, "");
    }
    EXPECT_EQ(ZelLiveHttpRequestCount(), 0);
    EXPECT_EQ(RecordingHandler::live.load(), 0);
  }
}

TEST(Failures, ASlowServerThatKeepsSendingIsNotAStall) {
  ScopedEnv stall("ZEL_HTTP_STALL_TIMEOUT_MS", "300");
  // Each piece arrives well inside the stall time; the whole takes longer than it.
  LoopbackServer server([](const HttpRequest&) {
    return HttpReply::Slow(HttpReply::Text(200, std::string(40, 'z')), 20,
                           std::chrono::milliseconds(60));
  });
  auto outcome = Issue(ZT("GET"), server.Url("/"));
  ASSERT_TRUE(PumpUntil([&] { return outcome->Done(); }));
  EXPECT_EQ(outcome->statusResult, S_OK);
  EXPECT_EQ(outcome->text, zel::OleString(40, ZT('z')));
}

TEST(Failures, AReplyDrippedByteByByteEndsAtTheTotalTimeOut) {
  ZEL_STAND_IN_ONLY("the total time-out is a setting of the stand-in's");
  ScopedEnv stall("ZEL_HTTP_STALL_TIMEOUT_MS", "2000");
  ScopedEnv total("ZEL_HTTP_TOTAL_TIMEOUT_MS", "600");
  // A byte every 20 ms is never a stall, not even within a header line, and the whole would
  // take seconds.
  LoopbackServer server([](const HttpRequest&) {
    return HttpReply::Slow(HttpReply::Text(200, std::string(300, 'z')), 1,
                           std::chrono::milliseconds(20));
  });
  const auto start = std::chrono::steady_clock::now();
  auto outcome = Issue(ZT("GET"), server.Url("/"));
  ASSERT_TRUE(PumpUntil([&] { return outcome->Done(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(outcome->statusResult, Win32(ERROR_INTERNET_TIMEOUT));
  EXPECT_EQ(outcome->text, ZT(""));
  EXPECT_EQ(ZelLiveHttpRequestCount(), 0) << "the request is freed";
  EXPECT_EQ(RecordingHandler::live.load(), 0) << "and its handler";

  // A synchronous send returns at the same limit.
  CComPtr<IXMLHTTPRequest> request = NewRequest();
  ASSERT_EQ(Open(request, ZT("GET"), server.Url("/"), true), S_OK);
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(request->send(CComVariant()), Win32(ERROR_INTERNET_TIMEOUT));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
}

}  // namespace
}  // namespace zel::test
