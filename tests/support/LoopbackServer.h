// An HTTP/1.1 server on 127.0.0.1 for tests: it records every request exactly as it arrived and
// answers from a handler the test gives, normally or in one of the faulty ways a test needs.
//
//   zel::test::LoopbackServer server([](const zel::test::HttpRequest& r) {
//     return zel::test::HttpReply::Text(200, "{\"ok\":1}", "application/json");
//   });
//   ... send requests to server.Url("/v1/rating") ...
//   ASSERT_TRUE(server.WaitForRequests(1));
//   EXPECT_EQ(server.Requests()[0].headerLines[2], "Content-Type: application/json");
//
// It listens on a free port (bound as port 0) from construction until Stop or destruction, and
// serves each connection on a thread of its own, keeping it alive between requests (HTTP/1.1
// default; "Connection: close" or HTTP/1.0 without keep-alive closes after the reply). Request
// bodies are read by Content-Length or chunked transfer coding. The handler runs on the
// connection's thread, so several may run at once; it must be thread-safe. Only loopback.
//
// In the Windows test programs under Wine (tests/support/win32) the server is one of the Linux
// side's, started for the program by the harness's broker (tests/support/wine): it records and
// answers there, and each request comes over to the program, whose handler gives the reply, on
// a thread of its own as here.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zel::test {

#if !defined(_WIN32)
// Writes all of data to a socket; false when the connection fails first. Never raises SIGPIPE.
bool SendAll(int fd, std::string_view data);
#endif

// One request as received.
struct HttpRequest {
  std::string method;   // "GET"
  std::string target;   // "/v2/rating/example.com?x=1", as on the request line
  std::string version;  // "HTTP/1.1"
  // The header lines, exactly as received and in order, without their CRLF.
  std::vector<std::string> headerLines;
  // The same split at the first ':', the value without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;    // the body bytes (chunked bodies decoded)
  int connection = 0;  // which accepted connection (1, 2, ...) carried it

  // The first value of a header, names compared without regard to ASCII case; empty if absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// How to answer a request.
struct HttpReply {
  enum class Mode {
    kNormal,       // status line, headers, Content-Length (unless given), body
    kNeverAnswer,  // read the request, then hold the connection open and silent until Stop
    kReset,        // read the request, then close the connection at once with a reset (RST)
    kTruncated,    // declare Content-Length body.size() + missing, send body, close
    kSlow,         // the normal reply, written in pieces of slowChunk bytes every slowDelay
    kStream,       // the headers, then streamBytes bytes of 'x' (framing below), written as
                   // fast as the client takes them; stops early when the client goes
  };
  enum class Framing { kLength, kChunked, kClose };

  int status = 200;
  std::string reason;  // empty: the standard phrase for status
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
  Mode mode = Mode::kNormal;
  bool close = false;  // close the connection after this reply (adds "Connection: close")
  size_t missing = 0;
  size_t slowChunk = 1;
  std::chrono::milliseconds slowDelay{0};
  uint64_t streamBytes = 0;
  Framing framing = Framing::kLength;

  // A reply with a body; contentType empty sends no Content-Type.
  static HttpReply Text(int status, std::string body,
                        std::string contentType = "text/plain; charset=utf-8");
  static HttpReply Redirect(int status, std::string location);
  static HttpReply NeverAnswer();
  static HttpReply Reset();
  static HttpReply Truncated(std::string body, size_t missing);
  static HttpReply Slow(HttpReply reply, size_t chunk, std::chrono::milliseconds delay);
  static HttpReply Stream(uint64_t bytes, Framing framing);
};

class LoopbackServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // Starts listening. Without a handler every request gets 200 with an empty body.
  explicit LoopbackServer(Handler handler = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by pathAndQuery.
  std::string Url(std::string_view pathAndQuery = "/") const;
  // "127.0.0.1:<port>", the Host a client sends.
  std::string HostPort() const;

  void SetHandler(Handler handler);
  // Recording is on from the start; a benchmark may turn it off.
  void SetRecording(bool on);

  // Copies of the requests received so far, in the order they were complete.
  std::vector<HttpRequest> Requests() const;
  size_t RequestCount() const;
  // Waits until at least count requests were received, or the timeout passed.
  bool WaitForRequests(size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Connections accepted so far, and those still open.
  int AcceptedConnections() const;
  int OpenConnections() const;
  // Waits until no connection is open any more, or the timeout passed.
  bool WaitForNoOpenConnections(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Stops listening, ends every connection (waking those that never answer) and joins the
  // threads. Called by the destructor; safe to call twice.
  void Stop();

 private:
#if defined(_WIN32)
  struct Remote;
  std::unique_ptr<Remote> remote_;
  uint16_t port_ = 0;
#else
  struct Connection {
    int fd;
    int id;
    std::thread thread;
    bool done = false;
  };
  enum class Ending { kKeep, kClose, kReset };
  void AcceptLoop();
  void Serve(Connection* c);
  Ending Answer(Connection* c, const HttpRequest& request, const HttpReply& reply);
  // Waits for the delay or until Stop; false when stopping.
  bool Pause(std::chrono::milliseconds delay);
  // Waits until the client closes the connection or the server stops.
  void WaitForPeerOrStop(int fd);
  // Joins the threads of connections that have ended.
  void Reap();

  int listenFd_ = -1;
  int stopFd_ = -1;  // readable once Stop was called
  uint16_t port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  Handler handler_;
  bool recording_ = true;
  bool stopping_ = false;
  std::vector<HttpRequest> requests_;
  std::list<Connection> connections_;
  int accepted_ = 0;
  int open_ = 0;
#endif
};

}  // namespace zel::test
