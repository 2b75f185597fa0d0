// The services' HTTP layer, driven over raw sockets through the local service.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "Fixtures.h"
#include "support/Peer.h"

namespace {

// Two bytes, which the requests written by hand below repeat as "Content-Length: 2". A longer
// probe would need those numbers changed too.
const std::string kProbe = Bytes({0x08, 0x01});

std::string ProbeRequest(const Headers& extra = {}) {
  return FormatRequest("POST", "/command", kProbe, extra);
}

// Each test has its own service, so connections left over from one test cannot count against the
// limit in another.
class HttpServerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.ok()) << peer_.error(); }
  Peer peer_{{"local"}};
};

TEST_F(HttpServerTest, RefusesMalformedAndOversizedRequestsAndKeepsServing) {
  struct Case {
    const char* what;
    // Several of these are cut short on purpose. The oversized bodies send no more than the
    // announced length or chunk size, and the endless head has no closing blank line, so the
    // refusal has to come without waiting for the rest.
    std::string request;
    // Both body limits are probed one byte above 1048576: the length 1048577 and the chunk size
    // 100001, which is the same number in hex.
    int status;
  } cases[] = {
      {"garbage line", "GARBAGE\r\n\r\n", 400},
      {"binary junk", Bytes({0x00, 0xFF, 0x10, '\r', '\n', '\r', '\n'}), 400},
      {"extra word on the request line", "GET /vaultex HTTP/1.1 x\r\n\r\n", 400},
      {"other protocol", "GET /vaultex FTP/1.1\r\n\r\n", 400},
      {"other HTTP version", "GET /vaultex HTTP/2.0\r\n\r\n", 505},
      {"relative target", "GET vaultex HTTP/1.1\r\n\r\n", 400},
      {"bad percent escape", "GET /vault%zz HTTP/1.1\r\n\r\n", 400},
      {"header without colon", "GET /vaultex HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400},
      {"folded header", "GET /vaultex HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", 400},
      {"length not a number", "POST /command HTTP/1.1\r\nContent-Length: 2x\r\n\r\nab", 400},
      {"conflicting lengths",
       "POST /command HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"length and chunks",
       "POST /command HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"unknown transfer coding", "POST /command HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"bad chunk size", "POST /command HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"unknown expectation", "POST /command HTTP/1.1\r\nExpect: x\r\nContent-Length: 2\r\n\r\n",
       417},
      {"body over the limit", "POST /command HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", 413},
      {"chunks over the limit",
       "POST /command HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n", 413},
      {"head over the limit",
       "GET /vaultex HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
      {"one line longer than the parser takes",
       "GET /vaultex HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431},
      {"endless head", "GET /vaultex HTTP/1.1\r\nX-Big: " + std::string(20000, 'a'), 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A connection per case, since a refusal ends the one it came on.
    HttpConnection connection(peer_.port());
    ASSERT_TRUE(connection.Send(c.request));
    HttpReply reply = connection.Read();
    EXPECT_EQ(reply.status, c.status) << reply.error;
    // After a malformed request there is no sure place where the next one would start, so the
    // server must announce the close and then carry it out.
    EXPECT_EQ(*reply.Header("Connection"), "close");
    EXPECT_TRUE(connection.WaitClosed());
    EXPECT_EQ(peer_.Send("POST", "/command", kProbe).status, 200) << "still serving";
  }
}

TEST_F(HttpServerTest, AnswersARefusedBodyEvenWhileItIsStillBeingSent) {
  HttpConnection connection(peer_.port());
  std::string request = "POST /command HTTP/1.1\r\nContent-Length: 3000000\r\n\r\n";
  // The announced length alone earns the refusal, while the client goes on sending three million
  // bytes. A server that closed at once with bytes unread could cause a TCP reset, which may make
  // this send fail or discard the 413 before it is read.
  ASSERT_TRUE(connection.Send(request + std::string(3000000, 'x')));
  EXPECT_EQ(connection.Read().status, 413);
}

TEST_F(HttpServerTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  HttpConnection connection(peer_.port());
  ASSERT_TRUE(connection.Send(ProbeRequest()));
  EXPECT_EQ(connection.Read().status, 200);
  // Two at once, the first with stray line ends before it, as some clients send them.
  ASSERT_TRUE(connection.Send("\r\n" + FormatRequest("GET", "/nowhere") + ProbeRequest()));
  // The two pipelined requests have different outcomes, 404 and then 200, so swapped answers would
  // be noticed.
  EXPECT_EQ(connection.Read().status, 404);
  HttpReply last = connection.Read();
  EXPECT_EQ(last.status, 200);
  // Staying open is the default in HTTP/1.1, so no header is expected.
  EXPECT_EQ(last.Header("Connection"), nullptr);
  // A wait of zero looks at the present state only, so the test does not pause for a close that
  // should not come.
  EXPECT_FALSE(connection.WaitClosed(std::chrono::milliseconds(0)));
}

TEST_F(HttpServerTest, ClosesWhenTheClientAsks) {
  struct Case {
    const char* what;
    std::string request;
    const char* connectionHeader;  // null: none expected, connection stays open
  } cases[] = {
      {"HTTP/1.1 close", ProbeRequest({{"Connection", "close"}}), "close"},
      {"HTTP/1.0", "POST /command HTTP/1.0\r\nContent-Length: 2\r\n\r\n" + kProbe, "close"},
      {"HTTP/1.0 keep-alive",
       "POST /command HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\n" + kProbe,
       "keep-alive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpConnection connection(peer_.port());
    ASSERT_TRUE(connection.Send(c.request));
    HttpReply reply = connection.Read();
    EXPECT_EQ(reply.status, 200) << reply.error;
    ASSERT_NE(reply.Header("Connection"), nullptr);
    EXPECT_EQ(*reply.Header("Connection"), c.connectionHeader);
    // Compared as a text, because "==" on two character pointers would compare addresses.
    bool closes = std::string_view(c.connectionHeader) == "close";
    // An expected close gets up to ten seconds. When the connection should stay open the wait is
    // zero, as a longer one would run to its end on every success.
    EXPECT_EQ(connection.WaitClosed(closes ? std::chrono::seconds(10) : std::chrono::seconds(0)),
              closes);
  }
}

TEST_F(HttpServerTest, ClosesAfterTheClientEndsItsSide) {
  HttpConnection connection(peer_.port());
  ASSERT_TRUE(connection.Send(ProbeRequest()));
  // Ends only the sending direction. The request has already arrived in full, so its answer still
  // has to come before the server closes.
  connection.FinishSending();
  EXPECT_EQ(connection.Read().status, 200);
  EXPECT_TRUE(connection.WaitClosed());
}

TEST_F(HttpServerTest, ReadsChunkedBodiesAndAnswersExpectContinue) {
  HttpConnection chunked(peer_.port());
  // One chunk of one byte with an extension, another of one byte, then the closing chunk with a
  // trailer. The extension and the trailer must not end up in the body.
  ASSERT_TRUE(
      chunked.Send("POST /command HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "1;ext=1\r\n\x08\r\n1\r\n\x04\r\n0\r\nTrailer: x\r\n\r\n"));
  HttpReply query = chunked.Read();
  EXPECT_EQ(query.status, 200) << query.error;
  // The reply is field 2 (0x12) with length 9 and then the nine letters of "available".
  EXPECT_EQ(query.body, Bytes({0x12, 0x09}) + "available") << "the chunks are 08 04";

  HttpConnection expecting(peer_.port());
  ASSERT_TRUE(expecting.Send(
      "POST /command HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  // The body is held back until this interim answer has come. A server that waited for the body
  // first would leave both sides waiting.
  EXPECT_EQ(expecting.Read().status, 100);
  ASSERT_TRUE(expecting.Send(kProbe));
  EXPECT_EQ(expecting.Read().status, 200);
}

TEST_F(HttpServerTest, TurnsAwayConnectionsBeyondTheLimitAndRecovers) {
  // Holds the connections open for the whole test, since a closed one would free its place.
  std::vector<std::unique_ptr<HttpConnection>> open;
  for (int i = 0; i < 64; ++i) {
    open.push_back(std::make_unique<HttpConnection>(peer_.port()));
    ASSERT_TRUE(open.back()->Send(ProbeRequest()));
    ASSERT_EQ(open.back()->Read().status, 200) << i;  // served, so counted by the server
  }
  // The 64 connections above take up all the places, so this request is the 65th and is turned
  // away with an answer.
  EXPECT_EQ(peer_.Send("POST", "/command", kProbe).status, 503);
  open.pop_back();
  // The server notices the departure on its own time: ask until it has.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  // The status is assigned inside the condition, so the last answer is what gets checked below. If
  // the ten seconds run out it is still 503 and the test fails.
  while ((status = peer_.Send("POST", "/command", kProbe).status) == 503 &&
         std::chrono::steady_clock::now() < until) {
  }
  EXPECT_EQ(status, 200);
}

// Each signal needs a service of its own, because the first one ends it.
TEST(HttpServerStop, EndsOpenConnectionsOnTermAndInterrupt) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Peer peer({"local"});
    ASSERT_TRUE(peer.ok()) << peer.error();
    // One connection has been served and waits for a next request, the other has sent 2 of its 10
    // body bytes. Reading the reply first makes sure that the server is already handling the idle
    // one.
    HttpConnection idle(peer.port());
    ASSERT_TRUE(idle.Send(ProbeRequest()));
    ASSERT_EQ(idle.Read().status, 200);
    HttpConnection halfway(peer.port());
    ASSERT_TRUE(halfway.Send("POST /command HTTP/1.1\r\nContent-Length: 10\r\n\r\nab"));
    // The stop has to succeed within ten seconds although neither client closes or sends more, so
    // the server must give up its waiting reads by itself.
    EXPECT_EQ(peer.Stop(signal, std::chrono::seconds(10)), 0);
    EXPECT_TRUE(idle.WaitClosed());
    EXPECT_TRUE(halfway.WaitClosed());
  }
}

}  // namespace
