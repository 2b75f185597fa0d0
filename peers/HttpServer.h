// The HTTP/1.1 server of the reference services, on cpp-httplib: its accept loop, thread pool,
// request-line and header parsing and reply writing. On top of it each connection keeps the
// rules the services have always had: keep-alive and pipelining, Content-Length and chunked
// request bodies (trailers allowed), "Expect: 100-continue", limits on header and body sizes and
// on the number of connections, header lines kept in the order received, and a stop that ends
// every connection. It binds the loopback address unless told otherwise.
//
// Malformed requests get 400 (or 413/417/431/501/505) and the connection is closed; the server
// keeps running. A handler that throws gives 500.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zel::peers {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent on the request line
  std::string path;    // the target's path, percent-decoded
  std::string query;   // the text after "?", not decoded
  int minorVersion = 1;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The first header of that name (case-insensitive), or null.
  const std::string* Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers

  static HttpResponse Text(int status, std::string text);
};

// Equality of two texts with ASCII letters compared without case, as header names are.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// The text without its leading and trailing blanks and tabs.
std::string_view Trim(std::string_view s);

class HttpServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // 0 takes a free port
    size_t maxHeaderBytes = 16 * 1024;
    size_t maxBodyBytes = 1024 * 1024;
    size_t maxConnections = 64;
    int idleTimeoutMs = 30000;  // a connection silent this long is closed
  };
  // Called on the connection's thread, possibly on several threads at once.
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  HttpServer(Options options, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds, listens and starts accepting. False with *error set when the address cannot be used.
  bool Start(std::string* error);
  // The port bound by Start (the free one chosen for port 0).
  uint16_t port() const { return port_; }
  // Stops accepting, ends every open connection and joins their threads. Idempotent.
  void Stop();

 private:
  class Engine;

  std::unique_ptr<Engine> engine_;
  uint16_t port_ = 0;
  std::thread listenThread_;
};

}  // namespace zel::peers
