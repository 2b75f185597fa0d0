// The loopback HTTP/1.1 test server.
#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/WireLog.h"

namespace zel::test {
namespace {

// Accepts connections on one thread and serves each on its own: requests are read through a
// Reader, recorded and given to the handler, then Answer writes the reply and decides whether the
// connection goes on. The mutex m_ guards the handler, the record, the connection list and the
// counters; cv_ wakes waiting tests when a request is in or a connection ends. Stop makes stopFd_
// readable and shuts the sockets down, so that blocked threads return and can be joined.
constexpr size_t kMaxHead = 1 << 20;

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b + 1 - a));
}

const char* Phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

bool HasHeaderIn(const std::vector<std::pair<std::string, std::string>>& headers,
                 std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return IEquals(h.first, name); });
}

// Reads a connection's bytes into a buffer on demand.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  std::string buffer;
  // Makes the buffer hold at least n bytes; false when the connection ends first.
  bool Fill(size_t n) {
    // A recv may bring more than was asked for, such as the start of a body or the next request;
    // the surplus stays in buffer for later calls.
    char chunk[65536];
    while (buffer.size() < n) {
      ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(got));
    }
    return true;
  }
  // Reads up to and including delimiter; false when the connection ends or limit is passed.
  bool ReadUntil(std::string_view delimiter, size_t limit, size_t* end) {
    size_t from = 0;
    for (;;) {
      size_t at = buffer.find(delimiter, from);
      if (at != std::string::npos) {
        *end = at + delimiter.size();
        return true;
      }
      if (buffer.size() > limit) return false;
      // Searches only the new bytes plus an overlap of one less than the delimiter, which may be
      // split between reads. With 10 bytes buffered and a delimiter of 4, the search resumes at 7.
      from = buffer.size() >= delimiter.size() ? buffer.size() - delimiter.size() + 1 : 0;
      if (!Fill(buffer.size() + 1)) return false;
    }
  }
  std::string Take(size_t n) {
    std::string out = buffer.substr(0, n);
    buffer.erase(0, n);
    return out;
  }

 private:
  int fd_;
};

// Decodes chunks such as "5\r\nhello\r\n0\r\n\r\n": the size line gives 5, Fill waits for 7 bytes,
// "hello" is appended and its CRLF dropped, then size 0 leads to the trailers. The hex parse stops
// at the first other character, so a chunk extension after the size is ignored.
bool ReadChunkedBody(Reader& in, std::string* body) {
  for (;;) {
    size_t end;
    if (!in.ReadUntil("\r\n", kMaxHead, &end)) return false;
    size_t size = std::strtoul(in.Take(end).c_str(), nullptr, 16);
    if (size == 0) {
      // Trailers, up to the empty line.
      for (;;) {
        if (!in.ReadUntil("\r\n", kMaxHead, &end)) return false;
        if (in.Take(end) == "\r\n") return true;
      }
    }
    if (!in.Fill(size + 2)) return false;
    *body += in.Take(size);
    in.Take(2);
  }
}

}  // namespace

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || stopFd_ < 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 1024) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error(std::string("loopback server: ") + std::strerror(errno));
  }
  // getsockname has replaced the 0 in addr with the port the system chose. The accept thread
  // starts only after this, when the socket already listens.
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() { Stop(); }

// A request whose handler was already copied by Serve is still answered by the old one.
void LoopbackServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(m_);
  handler_ = std::move(handler);
}

void LoopbackServer::SetRecording(bool on) {
  std::lock_guard<std::mutex> lock(m_);
  recording_ = on;
}

std::vector<HttpRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_);
  return requests_;
}

size_t LoopbackServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(m_);
  return requests_.size();
}

// Counts from the server's start, not from this call, and requests that came while recording was
// off do not count.
bool LoopbackServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

int LoopbackServer::AcceptedConnections() const {
  std::lock_guard<std::mutex> lock(m_);
  return accepted_;
}

int LoopbackServer::OpenConnections() const {
  std::lock_guard<std::mutex> lock(m_);
  return open_;
}

// Also true at once when no client has connected yet, since open_ starts at 0.
bool LoopbackServer::WaitForNoOpenConnections(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_);
  return cv_.wait_for(lock, timeout, [&] { return open_ == 0; });
}

// Must not be called from a handler, because the connection's thread would then have to join
// itself.
void LoopbackServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (stopping_) return;
    stopping_ = true;
    uint64_t one = 1;
    // Nothing reads this eventfd, so it stays readable and wakes every present and later poll on
    // it.
    [[maybe_unused]] ssize_t w = ::write(stopFd_, &one, sizeof one);
    ::shutdown(listenFd_, SHUT_RDWR);
    for (auto& c : connections_) {
      // A done connection has closed its descriptor, and the system may have given that number to
      // something else.
      if (!c.done) ::shutdown(c.fd, SHUT_RDWR);
    }
  }
  cv_.notify_all();
  // Joined first: afterwards no thread adds to or reaps connections_, so the loop below needs no
  // lock. Holding m_ here would deadlock, since the ending threads take it.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (auto& c : connections_) {
    if (c.thread.joinable()) c.thread.join();
  }
  ::close(listenFd_);
  ::close(stopFd_);
}

void LoopbackServer::Reap() {
  std::list<Connection> finished;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // Taken before the splice, which moves the node into the other list, where it would lead on
      // to the wrong neighbours.
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (auto& c : finished) c.thread.join();
}

void LoopbackServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // An interrupted call or a client that gave up before being accepted must not end the server.
    if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
    bool reap;
    {
      std::lock_guard<std::mutex> lock(m_);
      // A connection accepted while Stop ran is closed here, since Stop has already gone through
      // connections_ and would not wake it.
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      connections_.push_back(Connection{fd, ++accepted_, {}, false});
      ++open_;
      Connection* c = &connections_.back();
      // Started under the lock, so the thread member is set before Reap or Stop can look at it.
      // The pointer stays valid because list nodes do not move.
      c->thread = std::thread([this, c] { Serve(c); });
      reap = accepted_ % 64 == 0;
    }
    if (reap) Reap();  // now and then, so that a long run keeps few ended threads
  }
}

void LoopbackServer::Serve(Connection* c) {
  Reader in(c->fd);
  // Any break below closes the connection, even when an earlier reply left kKeep here; only kReset
  // changes how it is closed.
  Ending ending = Ending::kClose;
  for (;;) {
    size_t headEnd;
    if (!in.ReadUntil("\r\n\r\n", kMaxHead, &headEnd)) break;
    std::string head = in.Take(headEnd);
    HttpRequest request;
    request.connection = c->id;
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    // Splitting at the first and last space keeps a target that contains spaces whole: "GET /a b
    // HTTP/1.1" gives "/a b". A line with fewer than two spaces ends the connection.
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) break;
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    request.version = line.substr(sp2 + 1);
    // The head ends with an empty line, so the loop stops 2 bytes early. For "GET / HTTP/1.1\r\nA:
    // b\r\n\r\n" (24 bytes), pos goes from 16 to 22 and stops.
    for (size_t pos = lineEnd + 2; pos < head.size() - 2;) {
      size_t end = head.find("\r\n", pos);
      std::string h = head.substr(pos, end - pos);
      size_t colon = h.find(':');
      // Without a colon the whole line becomes the name and the value is empty.
      request.headers.emplace_back(Trim(std::string_view(h).substr(0, colon)),
                                   colon == std::string::npos ? "" : Trim(h.substr(colon + 1)));
      request.headerLines.push_back(std::move(h));
      pos = end + 2;
    }
    // Chunked coding wins when a Content-Length is present too; with neither, the body stays
    // empty.
    if (IEquals(request.Header("Transfer-Encoding"), "chunked")) {
      if (!ReadChunkedBody(in, &request.body)) break;
    } else if (request.HasHeader("Content-Length")) {
      size_t length = std::strtoull(request.Header("Content-Length").c_str(), nullptr, 10);
      if (!in.Fill(length)) break;
      request.body = in.Take(length);
    }
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (recording_) {
        LogRequest(request);  // before anyone can see it: it belongs to the test running now
        requests_.push_back(request);
      }
      // Copied so that it runs without the lock: handlers can then overlap, and may call members
      // that lock m_, such as Requests.
      handler = handler_;
    }
    cv_.notify_all();
    HttpReply reply = handler ? handler(request) : HttpReply{};
    ending = Answer(c, request, reply);
    if (ending != Ending::kKeep) break;
  }
  std::lock_guard<std::mutex> lock(m_);
  if (ending == Ending::kReset) {
    // Lingering for zero seconds makes close drop unsent data and send a reset instead of an
    // orderly end.
    linger hard{1, 0};
    ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(c->fd);
  // Set under the same lock as the close, so Stop never sees a closed descriptor as still open.
  c->done = true;
  --open_;
  cv_.notify_all();
}

LoopbackServer::Ending LoopbackServer::Answer(Connection* c, const HttpRequest& request,
                                              const HttpReply& reply) {
  using Mode = HttpReply::Mode;
  if (reply.mode == Mode::kReset) return Ending::kReset;
  if (reply.mode == Mode::kNeverAnswer) {
    WaitForPeerOrStop(c->fd);
    return Ending::kClose;
  }
  bool close =
      reply.close || IEquals(request.Header("Connection"), "close") ||
      (request.version == "HTTP/1.0" && !IEquals(request.Header("Connection"), "keep-alive"));
  // HTTP gives these statuses no body, so neither a length nor body bytes are sent.
  const bool noBody = reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     (reply.reason.empty() ? Phrase(reply.status) : reply.reason) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  // A handler that sets its own framing header keeps it; a second, computed length could
  // contradict it.
  const bool framed = HasHeaderIn(reply.headers, "Content-Length") ||
                      HasHeaderIn(reply.headers, "Transfer-Encoding");
  if (reply.mode == Mode::kStream) {
    switch (reply.framing) {
      case HttpReply::Framing::kLength:
        head += "Content-Length: " + std::to_string(reply.streamBytes) + "\r\n";
        break;
      case HttpReply::Framing::kChunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
      case HttpReply::Framing::kClose:
        // With no length declared, only the end of the connection marks the end of the body.
        close = true;
        break;
    }
  } else if (!framed && !noBody) {
    size_t declared = reply.body.size() + (reply.mode == Mode::kTruncated ? reply.missing : 0);
    head += "Content-Length: " + std::to_string(declared) + "\r\n";
  }
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
  // A HEAD reply still declares the length of the body it leaves out.
  const bool sendBody = !noBody && request.method != "HEAD";

  if (reply.mode == Mode::kStream) {
    if (!SendAll(c->fd, head)) return Ending::kClose;
    const bool chunked = reply.framing == HttpReply::Framing::kChunked;
    const std::string block(65536, 'x');
    // Sends one reused block at a time, so size costs no memory. 70000 bytes go out as 65536 and
    // 4464, with chunk size lines "10000" and "1170" in hex.
    for (uint64_t left = reply.streamBytes; left > 0;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      std::string_view piece(block.data(), n);
      if (chunked && !SendAll(c->fd, [&] {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            return std::string(size);
          }()))
        return Ending::kClose;
      if (!SendAll(c->fd, piece) || (chunked && !SendAll(c->fd, "\r\n"))) return Ending::kClose;
      left -= n;
    }
    if (chunked && !SendAll(c->fd, "0\r\n\r\n")) return Ending::kClose;
    return close ? Ending::kClose : Ending::kKeep;
  }

  std::string out = head + (sendBody ? reply.body : "");
  if (reply.mode == Mode::kSlow) {
    for (size_t pos = 0; pos < out.size(); pos += reply.slowChunk) {
      // Pauses between pieces but not before the first. The pieces are cut from head and body
      // together, so the headers arrive slowly too.
      if (pos && !Pause(reply.slowDelay)) return Ending::kClose;
      if (!SendAll(c->fd, std::string_view(out).substr(pos, reply.slowChunk)))
        return Ending::kClose;
    }
  } else if (!SendAll(c->fd, out)) {
    return Ending::kClose;
  }
  if (reply.mode == Mode::kTruncated) return Ending::kClose;
  return close ? Ending::kClose : Ending::kKeep;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool LoopbackServer::Pause(std::chrono::milliseconds delay) {
  pollfd stop{stopFd_, POLLIN, 0};
  // poll returns 0 only when the whole delay passed; a readable stopFd_ gives 1, which ends a slow
  // reply early.
  return ::poll(&stop, 1, static_cast<int>(delay.count())) == 0;
}

void LoopbackServer::WaitForPeerOrStop(int fd) {
  // POLLIN is not asked for on the client's socket, so further bytes from the client do not end
  // the wait.
  pollfd fds[2] = {{fd, POLLRDHUP, 0}, {stopFd_, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace zel::test
