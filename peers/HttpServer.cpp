#include "peers/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace zel::peers {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return false;
    int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Index just past the blank line that ends the head, if the head is complete.
std::optional<size_t> FindHeadEnd(std::string_view in) {
  for (size_t pos = in.find('\n'); pos != std::string_view::npos; pos = in.find('\n', pos + 1)) {
    if (pos + 1 < in.size() && in[pos + 1] == '\n') return pos + 2;
    if (pos + 2 < in.size() && in[pos + 1] == '\r' && in[pos + 2] == '\n') return pos + 3;
  }
  return std::nullopt;
}

// Splits off one line (LF or CRLF terminated) from the front of text.
std::string_view NextLine(std::string_view* text) {
  size_t lf = text->find('\n');
  std::string_view line = text->substr(0, lf);
  text->remove_prefix(lf == std::string_view::npos ? text->size() : lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Fills the request from its head; 0 on success, else the status to answer with.
int ParseHead(std::string_view head, HttpRequest* request) {
  std::string_view line = NextLine(&head);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return 400;
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(method) || target.empty()) return 400;
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return 400;
  }
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
      version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9') {
    return 400;
  }
  if (version[5] != '1') return 505;
  request->method = method;
  request->target = target;
  request->minorVersion = version[7] - '0';

  // Absolute form, as a proxy-aware client may send it.
  std::string_view path = target;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (path.size() >= scheme.size() && EqualsIgnoreCase(path.substr(0, scheme.size()), scheme)) {
      size_t slash = path.find_first_of("/?", scheme.size());
      path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
      break;
    }
  }
  if (path.front() != '/' && path != "*" && path.front() != '?') return 400;
  path = path.substr(0, path.find('#'));
  size_t question = path.find('?');
  if (question != std::string_view::npos) {
    request->query = path.substr(question + 1);
    path = path.substr(0, question);
  }
  if (path.empty()) path = "/";
  if (!PercentDecode(path, &request->path)) return 400;

  while (!head.empty()) {
    line = NextLine(&head);
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return 400;  // folded lines are obsolete
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return 400;
    std::string_view value = Trim(line.substr(colon + 1));
    for (char c : value) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return 400;
    }
    request->headers.emplace_back(line.substr(0, colon), value);
  }
  return 0;
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (EqualsIgnoreCase(Trim(list.substr(0, comma)), token)) return true;
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return false;
}

enum class Decode { kIncomplete, kDone, kBad, kTooLarge };

// Decodes a chunked body from the front of data; on kDone *consumed is its length on the wire.
Decode DecodeChunked(std::string_view data, size_t maxBody, std::string* body, size_t* consumed) {
  body->clear();
  size_t pos = 0;
  for (;;) {
    size_t lf = data.find('\n', pos);
    if (lf == std::string_view::npos) return Decode::kIncomplete;
    std::string_view line = data.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line.substr(0, line.find(';')));
    if (line.empty() || line.size() > 15) return Decode::kBad;
    size_t size = 0;
    for (char c : line) {
      int v = HexValue(c);
      if (v < 0) return Decode::kBad;
      size = size * 16 + static_cast<size_t>(v);
    }
    pos = lf + 1;
    if (size == 0) break;
    if (body->size() + size > maxBody) return Decode::kTooLarge;
    if (data.size() < pos + size) return Decode::kIncomplete;
    body->append(data.substr(pos, size));
    pos += size;
    if (data.size() < pos + 1) return Decode::kIncomplete;
    if (data[pos] == '\r') {
      if (data.size() < pos + 2) return Decode::kIncomplete;
      ++pos;
    }
    if (data[pos] != '\n') return Decode::kBad;
    ++pos;
  }
  // Trailer fields, which we ignore, up to the blank line.
  for (;;) {
    size_t lf = data.find('\n', pos);
    if (lf == std::string_view::npos) return Decode::kIncomplete;
    std::string_view line = data.substr(pos, lf - pos);
    pos = lf + 1;
    if (line.empty() || line == "\r") break;
  }
  *consumed = pos;
  return Decode::kDone;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string Serialize(const HttpResponse& response, bool keepAlive, const HttpRequest* request) {
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + " " + ReasonPhrase(response.status) + "\r\n";
  if (!response.contentType.empty()) out += "Content-Type: " + response.contentType + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (!keepAlive) {
    out += "Connection: close\r\n";
  } else if (request && request->minorVersion == 0) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  if (!request || request->method != "HEAD") out += response.body;
  return out;
}

void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

}  // namespace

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

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

HttpServer::HttpServer(Options options, Handler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(std::string* error) {
  auto fail = [&](const std::string& what) {
    *error = what + ": " + std::strerror(errno);
    CloseFd(&listenFd_);
    CloseFd(&wakeRead_);
    CloseFd(&wakeWrite_);
    return false;
  };
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options_.port);
  if (::inet_pton(AF_INET, options_.host.c_str(), &address.sin_addr) != 1) {
    *error = "not an IPv4 address: " + options_.host;
    return false;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail("pipe");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail("socket");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail("cannot bind " + options_.host + ":" + std::to_string(options_.port));
  }
  if (::listen(listenFd_, 128) != 0) return fail("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail("getsockname");
  }
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void HttpServer::Stop() {
  if (!acceptThread_.joinable()) return;
  stopping_ = true;
  char byte = 0;
  // The byte stays unread, so every poll on the pipe sees it from now on.
  while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
  acceptThread_.join();
  {
    std::lock_guard lock(mutex_);
    for (Connection& c : connections_) {
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
  }
  for (Connection& c : connections_) {
    if (c.thread.joinable()) c.thread.join();
    CloseFd(&c.fd);
  }
  connections_.clear();
  CloseFd(&listenFd_);
  CloseFd(&wakeRead_);
  CloseFd(&wakeWrite_);
}

void HttpServer::ReapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->done) {
      it->thread.join();
      CloseFd(&it->fd);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpServer::AcceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: give open connections a moment to end instead of spinning.
        pollfd wake = {wakeRead_, POLLIN, 0};
        ::poll(&wake, 1, 100);
      }
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval sendTimeout{options_.idleTimeoutMs / 1000, (options_.idleTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    std::lock_guard lock(mutex_);
    ReapFinished();
    if (connections_.size() >= options_.maxConnections) {
      std::string busy = Serialize(HttpResponse::Text(503, "too many connections"), false, nullptr);
      ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      continue;
    }
    Connection& c = connections_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, &c] {
      Serve(&c);
      // Closed here so the client sees the end at once; under the lock, because Stop may be
      // shutting the descriptor down at the same moment.
      std::lock_guard lock(mutex_);
      CloseFd(&c.fd);
      c.done = true;
    });
  }
}

void HttpServer::Serve(Connection* connection) {
  const int fd = connection->fd;
  std::string in;
  // Appends what the peer sends next; false on end of stream, error, idle time-out or stop.
  auto readMore = [&] {
    char buffer[16384];
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      int ready = ::poll(fds, 2, options_.idleTimeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || fds[1].revents) return false;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      in.append(buffer, static_cast<size_t>(n));
      return true;
    }
  };
  // Closing with unread input would reset the connection and could destroy the answer before
  // the client reads it, so stop sending and drain what is still coming for a short while.
  auto lingeringClose = [&] {
    ::shutdown(fd, SHUT_WR);
    char buffer[16384];
    size_t drained = 0;
    while (drained < 4 * options_.maxBodyBytes) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      if (::poll(fds, 2, 2000) <= 0 || fds[1].revents) return;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      drained += static_cast<size_t>(n);
    }
  };
  auto refuse = [&](int status, const char* why, const HttpRequest* request) {
    if (SendAll(fd, Serialize(HttpResponse::Text(status, why), false, request))) lingeringClose();
  };

  while (!stopping_) {
    std::optional<size_t> headEnd;
    for (;;) {
      // Stray line ends before a request are allowed.
      size_t skip = in.find_first_not_of("\r\n");
      in.erase(0, skip == std::string::npos ? in.size() : skip);
      if ((headEnd = FindHeadEnd(in))) break;
      if (in.size() > options_.maxHeaderBytes) {
        return refuse(431, "request head too large", nullptr);
      }
      if (!readMore()) return;
    }
    if (*headEnd > options_.maxHeaderBytes) {
      return refuse(431, "request head too large", nullptr);
    }
    HttpRequest request;
    if (int status = ParseHead(std::string_view(in).substr(0, *headEnd), &request)) {
      return refuse(status, "malformed request", nullptr);
    }

    // Body framing.
    bool chunked = false;
    size_t length = 0;
    const std::string* encoding = request.Header("Transfer-Encoding");
    std::optional<std::string> lengthText;
    for (const auto& [name, value] : request.headers) {
      if (!EqualsIgnoreCase(name, "Content-Length")) continue;
      if (lengthText && *lengthText != value) return refuse(400, "conflicting lengths", &request);
      lengthText = value;
    }
    if (encoding) {
      if (lengthText) return refuse(400, "both a length and a transfer coding", &request);
      if (!EqualsIgnoreCase(Trim(*encoding), "chunked")) {
        return refuse(501, "unsupported transfer coding", &request);
      }
      chunked = true;
    } else if (lengthText) {
      if (lengthText->empty() || lengthText->size() > 18 ||
          lengthText->find_first_not_of("0123456789") != std::string::npos) {
        return refuse(400, "bad Content-Length", &request);
      }
      length = std::stoull(*lengthText);
      if (length > options_.maxBodyBytes) return refuse(413, "request body too large", &request);
    }
    if (const std::string* expect = request.Header("Expect")) {
      if (!EqualsIgnoreCase(*expect, "100-continue")) {
        return refuse(417, "unsupported expectation", &request);
      }
      bool waiting = chunked || in.size() - *headEnd < length;
      if (waiting && request.minorVersion == 1 && !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
        return;
      }
    }
    if (chunked) {
      // Framing can at most double a body of small chunks; anything beyond is abuse.
      const size_t maxWire = 2 * options_.maxBodyBytes + options_.maxHeaderBytes;
      size_t consumed = 0;
      for (;;) {
        Decode d = DecodeChunked(std::string_view(in).substr(*headEnd), options_.maxBodyBytes,
                                 &request.body, &consumed);
        if (d == Decode::kDone) break;
        if (d == Decode::kBad) return refuse(400, "malformed chunked body", &request);
        if (d == Decode::kTooLarge || in.size() - *headEnd > maxWire) {
          return refuse(413, "request body too large", &request);
        }
        if (!readMore()) return;
      }
      in.erase(0, *headEnd + consumed);
    } else {
      while (in.size() - *headEnd < length) {
        if (!readMore()) return;
      }
      request.body = in.substr(*headEnd, length);
      in.erase(0, *headEnd + length);
    }

    const std::string* connectionHeader = request.Header("Connection");
    bool keepAlive = request.minorVersion == 1
                         ? !(connectionHeader && HasToken(*connectionHeader, "close"))
                         : (connectionHeader && HasToken(*connectionHeader, "keep-alive"));
    HttpResponse response;
    try {
      response = handler_(request);
    } catch (...) {
      response = HttpResponse::Text(500, "internal error");
    }
    if (stopping_) keepAlive = false;
    if (!SendAll(fd, Serialize(response, keepAlive, &request))) return;
    if (!keepAlive) return lingeringClose();
  }
}

}  // namespace zel::peers
