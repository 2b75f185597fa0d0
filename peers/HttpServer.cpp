#include "peers/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zel/hex.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

namespace zel::peers {
namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && (c == '\0' || !std::strchr("!#$%&'*+-.^_`|~", c))) return false;
  }
  return true;
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (EqualsIgnoreCase(Trim(list.substr(0, comma)), token)) return true;
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return false;
}

// Why a request is turned away: its status and the text of the reply.
struct Refusal {
  int status = 0;
  const char* why = "";
};

// One connection as httplib reads requests from it and writes replies to it, plus what our
// rules need to know about the request in hand. Every wait also ends when the server stops.
class Connection : public httplib::Stream {
 public:
  Connection(int fd, int wake, const HttpServer::Options& options)
      : fd_(fd), wake_(wake), options_(options) {}

  // About the request in hand.
  std::string head;  // as received, up to its blank line
  bool headTooLarge = false;
  bool handled = false;    // our rules, not httplib's, gave the reply
  bool keepAlive = false;  // what the client asked for
  bool http10 = false;
  bool close = false;    // the reply ends the connection
  bool refused = false;  // ... and the client may still be sending: drain before closing

  // Skips stray line ends, then records the next request's head as httplib reads it. False
  // when the client has gone or stayed silent too long, or the server is stopping.
  bool NextRequest() {
    head.clear();
    headTooLarge = handled = keepAlive = http10 = close = refused = false;
    for (;;) {
      while (pos_ < buffer_.size() && (buffer_[pos_] == '\r' || buffer_[pos_] == '\n')) ++pos_;
      if (pos_ < buffer_.size()) break;
      if (!Fill()) return false;
    }
    recording_ = true;
    return true;
  }

  // A line without its line end; false when it is longer than max or the stream ends first.
  bool ReadLine(std::string* line, size_t max) {
    line->clear();
    for (;;) {
      if (pos_ == buffer_.size() && !Fill()) return false;
      const char* start = buffer_.data() + pos_;
      const void* lf = std::memchr(start, '\n', buffer_.size() - pos_);
      size_t take = lf ? static_cast<const char*>(lf) - start + 1 : buffer_.size() - pos_;
      line->append(start, take);
      pos_ += take;
      if (lf) {
        line->pop_back();
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return line->size() <= max;
      }
      if (line->size() > max) return false;
    }
  }

  // Appends exactly n bytes to out.
  bool ReadBytes(size_t n, std::string* out) {
    while (n > 0) {
      if (pos_ == buffer_.size() && !Fill()) return false;
      size_t take = std::min(n, buffer_.size() - pos_);
      out->append(buffer_, pos_, take);
      pos_ += take;
      n -= take;
    }
    return true;
  }

  // Closing with unread input would reset the connection and could destroy the answer before
  // the client reads it, so stop sending and drain what is still coming for a short while.
  void LingeringClose() {
    ::shutdown(fd_, SHUT_WR);
    char chunk[16384];
    size_t drained = 0;
    while (drained < 4 * options_.maxBodyBytes) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, 2000) <= 0 || fds[1].revents) return;
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      drained += static_cast<size_t>(n);
    }
  }

  bool is_readable() const override { return pos_ < buffer_.size() || Wait(POLLIN); }
  bool is_writable() const override { return Wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (headTooLarge || (pos_ == buffer_.size() && !Fill())) return -1;
    size_t n = std::min(size, buffer_.size() - pos_);
    if (recording_) {
      // Line by line, so that the record ends exactly at the head's blank line.
      const void* lf = std::memchr(buffer_.data() + pos_, '\n', n);
      if (lf) n = static_cast<const char*>(lf) - (buffer_.data() + pos_) + 1;
      if (head.size() + n > options_.maxHeaderBytes) {
        headTooLarge = true;
        return -1;
      }
      head.append(buffer_, pos_, n);
      if (head.ends_with("\n\n") || head.ends_with("\n\r\n")) recording_ = false;
    }
    std::memcpy(ptr, buffer_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  // httplib hands over whole replies and expects them written whole.
  ssize_t write(const char* ptr, size_t size) override {
    for (size_t done = 0; done < size;) {
      if (!Wait(POLLOUT)) return -1;
      ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(::getpeername, &ip, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(::getsockname, &ip, &port);
  }
  int socket() const override { return fd_; }

 private:
  // Until the socket is ready for events; false on the idle time-out or a stop.
  bool Wait(short events) const {
    for (;;) {
      pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
      int ready = ::poll(fds, 2, options_.idleTimeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0 && !fds[1].revents && fds[0].revents;
    }
  }

  bool Fill() {
    char chunk[16384];
    for (;;) {
      if (!Wait(POLLIN)) return false;
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      buffer_.erase(0, pos_);
      pos_ = 0;
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }

  void Address(int (*get)(int, sockaddr*, socklen_t*), std::string* ip, int* port) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    char text[INET_ADDRSTRLEN] = "";
    if (get(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
      *port = ntohs(address.sin_port);
    }
    *ip = text;
  }

  int fd_;
  int wake_;
  const HttpServer::Options& options_;
  std::string buffer_;
  size_t pos_ = 0;
  bool recording_ = false;
};

// The connection whose request this thread is answering, for httplib's handlers.
thread_local Connection* current = nullptr;

// The request's target and headers as sent, which httplib has parsed only leniently and into
// an order of its own.
Refusal ReadHead(const std::string& head, const httplib::Request& parsed, HttpRequest* request) {
  request->method = parsed.method;
  request->target = parsed.target;
  request->minorVersion = parsed.version == "HTTP/1.0" ? 0 : 1;
  for (char c : parsed.target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return {400, "malformed request"};
  }
  // Absolute form, as a proxy-aware client may send it.
  std::string_view path = parsed.target;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (path.size() >= scheme.size() && EqualsIgnoreCase(path.substr(0, scheme.size()), scheme)) {
      size_t slash = path.find_first_of("/?", scheme.size());
      path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
      break;
    }
  }
  if (path.empty() || (path.front() != '/' && path != "*" && path.front() != '?')) {
    return {400, "malformed request"};
  }
  path = path.substr(0, path.find('#'));
  if (size_t question = path.find('?'); question != std::string_view::npos) {
    request->query = path.substr(question + 1);
    path = path.substr(0, question);
  }
  if (!zel::PercentDecodeBytes(path.empty() ? "/" : path, &request->path)) {
    return {400, "malformed request"};
  }

  std::string_view lines = head;
  lines.remove_prefix(std::min(lines.size(), lines.find('\n') + 1));  // the request line
  while (!lines.empty()) {
    size_t lf = lines.find('\n');
    std::string_view line = lines.substr(0, lf);
    lines.remove_prefix(lf == std::string_view::npos ? lines.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return {400, "malformed request"};  // folded
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
      return {400, "malformed request"};
    }
    std::string_view value = Trim(line.substr(colon + 1));
    for (char c : value) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
        return {400, "malformed request"};
      }
    }
    request->headers.emplace_back(line.substr(0, colon), value);
  }
  return {};
}

// A chunked body; trailer fields are read and ignored.
Refusal ReadChunked(Connection& connection, size_t maxBody, std::string* body) {
  // Framing can at most double a body of small chunks; anything beyond is abuse.
  const size_t maxWire = 2 * maxBody + 16 * 1024;
  size_t wire = 0;
  std::string line;
  for (;;) {
    if (!connection.ReadLine(&line, 1024)) return {400, "malformed chunked body"};
    std::string_view size = Trim(std::string_view(line).substr(0, line.find(';')));
    if (size.empty() || size.size() > 15) return {400, "malformed chunked body"};
    size_t n = 0;
    for (char c : size) {
      int v = zel::HexDigitValue(c);
      if (v < 0) return {400, "malformed chunked body"};
      n = n * 16 + static_cast<size_t>(v);
    }
    wire += line.size() + n + 4;
    if (body->size() + n > maxBody || wire > maxWire) return {413, "request body too large"};
    if (n == 0) break;
    if (!connection.ReadBytes(n, body) || !connection.ReadLine(&line, 0)) {
      return {400, "malformed chunked body"};
    }
  }
  do {
    if (!connection.ReadLine(&line, 8192)) return {400, "malformed chunked body"};
    wire += line.size() + 2;
    if (wire > maxWire) return {413, "request body too large"};
  } while (!line.empty());
  return {};
}

Refusal ReadBody(Connection& connection, const HttpServer::Options& options, HttpRequest* request) {
  const std::string* encoding = request->Header("Transfer-Encoding");
  std::optional<std::string> lengthText;
  for (const auto& [name, value] : request->headers) {
    if (!EqualsIgnoreCase(name, "Content-Length")) continue;
    if (lengthText && *lengthText != value) return {400, "conflicting lengths"};
    lengthText = value;
  }
  size_t length = 0;
  if (encoding) {
    if (lengthText) return {400, "both a length and a transfer coding"};
    if (!EqualsIgnoreCase(Trim(*encoding), "chunked")) return {501, "unsupported transfer coding"};
  } else if (lengthText) {
    if (lengthText->empty() || lengthText->size() > 18 ||
        lengthText->find_first_not_of("0123456789") != std::string::npos) {
      return {400, "bad Content-Length"};
    }
    length = std::stoull(*lengthText);
    if (length > options.maxBodyBytes) return {413, "request body too large"};
  }
  if (const std::string* expect = request->Header("Expect")) {
    if (!EqualsIgnoreCase(*expect, "100-continue")) return {417, "unsupported expectation"};
    // httplib answers the exact spelling itself.
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (*expect != "100-continue" && request->minorVersion == 1 &&
        connection.write(kContinue.data(), kContinue.size()) < 0) {
      return {400, "connection lost"};
    }
  }
  if (encoding) return ReadChunked(connection, options.maxBodyBytes, &request->body);
  if (!connection.ReadBytes(length, &request->body)) return {400, "request body cut short"};
  return {};
}

void Refuse(Connection& connection, httplib::Response& res, Refusal refusal) {
  res.status = refusal.status;
  res.set_content(std::string(refusal.why) + "\n", "text/plain; charset=utf-8");
  connection.close = connection.refused = true;
}

// A request line httplib refused for naming an HTTP version other than 1.x.
bool OtherHttpVersion(std::string_view head) {
  std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  std::string_view version = line.substr(line.rfind(' ') + 1);
  return version.size() == 8 && version.starts_with("HTTP/") && version[6] == '.' &&
         version[5] >= '0' && version[5] <= '9' && version[5] != '1' && version[7] >= '0' &&
         version[7] <= '9';
}

// httplib refuses header lines longer than it was built to take, within our head limit.
bool HasLineLongerThanHttplibTakes(std::string_view head) {
  for (size_t start = 0; start < head.size();) {
    size_t end = std::min(head.find('\n', start), head.size());
    if (end - start > CPPHTTPLIB_HEADER_MAX_LENGTH) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

class HttpServer::Engine : public httplib::Server {
 public:
  Engine(HttpServer::Options options, HttpServer::Handler handler)
      : options_(std::move(options)), handler_(std::move(handler)) {
    // One thread per open connection, and a few to turn away those beyond the limit.
    size_t threads = options_.maxConnections + 8;
    new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    set_address_family(AF_INET);
    // A reply's header block and body go out as two writes; without this the body waits for
    // the client's delayed acknowledgement of the headers, 40 ms now and then.
    set_tcp_nodelay(true);
    set_socket_options([](int fd) {
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    });
    set_pre_routing_handler([this](const httplib::Request& parsed, httplib::Response& res) {
      return Route(parsed, res);
    });
    // httplib's own refusals of a request line or header block it cannot parse.
    set_error_handler([](const httplib::Request&, httplib::Response& res) {
      Connection* connection = current;
      if (!connection || connection->handled) return;
      if (connection->headTooLarge || HasLineLongerThanHttplibTakes(connection->head)) {
        return Refuse(*connection, res, {431, "request head too large"});
      }
      Refuse(*connection, res,
             {OtherHttpVersion(connection->head) ? 505 : res.status, "malformed request"});
    });
    set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
      Connection* connection = current;
      if (!connection) return;
      connection->close = connection->close || !connection->keepAlive || stopping_;
      res.headers.erase("Keep-Alive");
      res.headers.erase("Accept-Ranges");
      res.headers.erase("Connection");
      if (connection->close) {
        res.set_header("Connection", "close");
      } else if (connection->http10) {
        res.set_header("Connection", "keep-alive");
      }
    });
  }

  ~Engine() override {
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }

  // The bound port, or 0 with *error set.
  uint16_t Bind(std::string* error) {
    in_addr ignored;
    if (::inet_pton(AF_INET, options_.host.c_str(), &ignored) != 1) {
      *error = "not an IPv4 address: " + options_.host;
      return 0;
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      *error = std::string("pipe: ") + std::strerror(errno);
      return 0;
    }
    int port = options_.port == 0
                   ? bind_to_any_port(options_.host)
                   : (bind_to_port(options_.host, options_.port) ? options_.port : -1);
    if (port <= 0) {
      *error = "cannot bind " + options_.host + ":" + std::to_string(options_.port) + ": " +
               std::strerror(errno);
      return 0;
    }
    ::listen(svr_sock_, 128);  // a deeper queue than httplib's own, for bursts of connections
    return static_cast<uint16_t>(port);
  }

  void Run() {
    listen_after_bind();
    finished_ = true;
  }
  // httplib's stop only takes once its accept loop runs.
  bool Started() const { return is_running() || finished_; }

  void Halt() {
    stopping_ = true;
    char byte = 0;
    // The byte stays unread, so every wait on the pipe sees it from now on.
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    stop();
  }

 private:
  bool process_and_close_socket(int fd) override {
    Connection connection(fd, wake_[0], options_);
    if (open_.fetch_add(1) >= options_.maxConnections) {
      constexpr std::string_view kBusy =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Content-Length: 21\r\nConnection: close\r\n\r\ntoo many connections\n";
      if (connection.write(kBusy.data(), kBusy.size()) >= 0) connection.LingeringClose();
    } else {
      current = &connection;
      while (!stopping_ && connection.NextRequest()) {
        bool httplibWouldClose = false;
        if (!process_request(connection, false, httplibWouldClose, nullptr) || connection.close) {
          break;
        }
      }
      if (connection.refused) connection.LingeringClose();
      current = nullptr;
    }
    ::close(fd);
    open_.fetch_sub(1);
    return true;
  }

  HandlerResponse Route(const httplib::Request& parsed, httplib::Response& res) {
    Connection& connection = *current;
    connection.handled = true;
    // The services send their bodies whole and as they are: no ranges, no compression. The
    // request object is httplib's own, not a constant one.
    auto& request = const_cast<httplib::Request&>(parsed);
    request.ranges.clear();
    request.headers.erase("Accept-Encoding");

    HttpRequest ours;
    Refusal refusal = ReadHead(connection.head, parsed, &ours);
    if (!refusal.status) {
      const std::string* header = ours.Header("Connection");
      connection.http10 = ours.minorVersion == 0;
      connection.keepAlive = connection.http10 ? header && HasToken(*header, "keep-alive")
                                               : !(header && HasToken(*header, "close"));
      refusal = ReadBody(connection, options_, &ours);
    }
    if (refusal.status) {
      Refuse(connection, res, refusal);
      return HandlerResponse::Handled;
    }
    HttpResponse response;
    try {
      response = handler_(ours);
    } catch (...) {
      response = HttpResponse::Text(500, "internal error");
    }
    res.status = response.status;
    res.body = std::move(response.body);
    if (!response.contentType.empty()) res.set_header("Content-Type", response.contentType);
    for (const auto& [name, value] : response.headers) res.set_header(name, value);
    return HandlerResponse::Handled;
  }

  HttpServer::Options options_;
  HttpServer::Handler handler_;
  int wake_[2] = {-1, -1};  // a pipe that wakes every connection on a stop
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> open_{0};
  std::atomic<bool> finished_{false};
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const std::string* HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

HttpResponse HttpResponse::Text(int status, std::string text) {
  HttpResponse response;
  response.status = status;
  response.contentType = "text/plain; charset=utf-8";
  response.body = std::move(text);
  if (!response.body.empty() && response.body.back() != '\n') response.body += '\n';
  return response;
}

HttpServer::HttpServer(Options options, Handler handler)
    : engine_(std::make_unique<Engine>(std::move(options), std::move(handler))) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(std::string* error) {
  port_ = engine_->Bind(error);
  if (port_ == 0) return false;
  listenThread_ = std::thread([this] { engine_->Run(); });
  while (!engine_->Started()) std::this_thread::yield();
  return true;
}

void HttpServer::Stop() {
  if (!listenThread_.joinable()) return;
  engine_->Halt();
  listenThread_.join();
}

}  // namespace zel::peers
