// Reference services for tests: Peer starts a zel-peers process on a free loopback port and
// stops it again; HttpConnection and HttpExchange speak plain HTTP/1.1 to it over a socket.
//
//   Peer rating({"rating", "--data", path});
//   ASSERT_TRUE(rating.ok()) << rating.error();
//   setenv("ZEL_RATING_QUERY_URL", rating.base().c_str(), 1);
//   HttpReply votes = rating.Send("GET", "/votes");
//
// The zel-peers program is taken from $ZEL_PEERS when set, else from the folder of the running
// test program (the build folder). A Peer must be destroyed on the thread that created it: the
// process is told to end when that thread ends, so a crashed test leaves no service behind.
//
// In the Windows test programs under Wine (tests/support/win32) the service is the same Linux
// program, which the harness's broker (tests/support/wine) starts and speaks to for the test;
// Peer, its Send and Journal work as here, HttpConnection, HttpExchange and RunPeers are not
// there.
#pragma once
#include <json/json.h>
#include <sys/types.h>
#include <zel/ascii.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;  // 0 when no reply arrived; error says why
  std::string error;
  Headers headers;
  std::string body;

  // The first header of that name (case-insensitive), or null.
  const std::string* Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (zel::AsciiEqualsIgnoreCase(key, name)) return &value;
    }
    return nullptr;
  }
};

// One client connection to 127.0.0.1:port.
class HttpConnection {
 public:
  explicit HttpConnection(uint16_t port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);
  // Ends the sending side (the server reads end of stream); replies can still be read.
  void FinishSending();
  // The next reply (an interim "100 Continue" counts as one), read within the deadline.
  HttpReply Read(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // True when the server closes the connection within the deadline without sending more.
  bool WaitClosed(std::chrono::milliseconds deadline = std::chrono::seconds(10));

 private:
  // Appends what arrives within the deadline; false on close, error or time-out.
  bool Receive(std::chrono::steady_clock::time_point until);

  int fd_ = -1;
  std::string in_;
};

// The request text "METHOD target HTTP/1.1" with Host, the given headers, Content-Length when
// there is a body, and the body.
std::string FormatRequest(std::string_view method, std::string_view target,
                          std::string_view body = {}, const Headers& headers = {});

// One request on a new connection.
HttpReply HttpExchange(uint16_t port, std::string_view method, std::string_view target,
                       std::string_view body = {}, const Headers& headers = {});

// The outcome of a zel-peers run that ends by itself (bad arguments, unreadable data).
struct PeerRun {
  int exitCode = -1;  // 128 + the signal when it was killed
  std::string out;
  std::string err;
};
PeerRun RunPeers(const std::vector<std::string>& args,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10));

class Peer {
 public:
  // Starts "zel-peers args..." with "--port 0" added unless args name a port, and waits within
  // the deadline for its "listening on 127.0.0.1:PORT" line.
  explicit Peer(std::vector<std::string> args,
                std::chrono::milliseconds deadline = std::chrono::seconds(10));
  ~Peer();  // Stop
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool ok() const { return port_ != 0; }
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string base() const;  // "http://127.0.0.1:PORT"

  HttpReply Send(std::string_view method, std::string_view target, std::string_view body = {},
                 const Headers& headers = {}) const;
  // What the service has received so far ("GET /requests"), one entry a request.
  std::vector<Json::Value> Journal() const;

  // Sends signal (SIGTERM by default) and waits for the exit; kills it when the deadline
  // passes. The exit code, 128 + the signal after a kill, -1 when there was no process.
  int Stop(int signal = 15, std::chrono::milliseconds deadline = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
#if defined(_WIN32)
  struct Remote;
  std::unique_ptr<Remote> remote_;  // the broker's connection for this service
#else
  int out_ = -1;  // the service's standard output
#endif
  uint16_t port_ = 0;
  std::string error_;
};

// The path of the zel-peers program used by Peer and RunPeers.
std::string PeersProgram();
