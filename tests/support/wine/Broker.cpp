// zel-wine-broker: the Linux side of the Windows test programs' loopback servers and reference
// services. It listens on the loopback address, prints "listening on 127.0.0.1:PORT", and for
// each control connection of a program (support/LoopbackRemote.h) runs either a LoopbackServer
// of this side, which records the requests as they arrive and asks the program's handler for
// every reply, or a reference service (Peer, zel-peers beside this program), whose exchanges
// it makes for the program:
//
//   program -> broker                                   broker -> program
//   peer DEADLINE_MS ARG...                             peer PORT PID ERROR
//   send METHOD TARGET BODY N (NAME VALUE)*N            reply STATUS ERROR BODY N (NAME VALUE)*N
//   stop SIGNAL DEADLINE_MS                             value EXIT_CODE
//
// ./zel cross-test starts it and names it to the programs in ZEL_WINE_BROKER; it ends with its
// parent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/LoopbackRemote.h"
#include "support/LoopbackServer.h"
#include "support/Peer.h"

namespace {

using zel::test::HttpRequest;
using zel::test::LoopbackServer;
using zel::test::remote::Fields;

bool ReadAll(int fd, char* into, size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, into, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::optional<Fields> ReadFrame(int fd) {
  char length[4];
  if (!ReadAll(fd, length, 4)) return std::nullopt;
  std::string payload(zel::test::remote::GetLength(std::string_view(length, 4), 0), '\0');
  if (!ReadAll(fd, payload.data(), payload.size())) return std::nullopt;
  return zel::test::remote::Parse(payload);
}

// One program's server and its control connection.
class Session {
 public:
  explicit Session(int fd) : fd_(fd) {}

  void Run() {
    while (std::optional<Fields> f = ReadFrame(fd_)) {
      if (f->empty()) break;
      const std::string& kind = (*f)[0];
      if (kind == "peer" && f->size() >= 2 && !server_ && !peer_) {
        std::vector<std::string> args(f->begin() + 2, f->end());
        peer_ = std::make_unique<Peer>(args, std::chrono::milliseconds(std::stoll((*f)[1])));
        Send({"peer", std::to_string(peer_->port()), std::to_string(peer_->pid()), peer_->error()});
      } else if (kind == "send" && f->size() >= 5 && peer_) {
        Headers headers;
        for (size_t i = 5; i + 1 < f->size(); i += 2) headers.emplace_back((*f)[i], (*f)[i + 1]);
        ::HttpReply reply = peer_->Send((*f)[1], (*f)[2], (*f)[3], headers);
        Fields answer = {"reply", std::to_string(reply.status), reply.error, reply.body,
                         std::to_string(reply.headers.size())};
        for (const auto& [name, value] : reply.headers) answer.insert(answer.end(), {name, value});
        Send(answer);
      } else if (kind == "stop" && f->size() == 3 && peer_) {
        const int code =
            peer_->Stop(std::stoi((*f)[1]), std::chrono::milliseconds(std::stoll((*f)[2])));
        Send({"value", std::to_string(code)});
        break;
      } else if (kind == "serve" && !server_) {
        server_ =
            std::make_unique<LoopbackServer>([this](const HttpRequest& r) { return Forward(r); });
        Send({"port", std::to_string(server_->Port())});
      } else if (kind == "reply" && f->size() >= 2 && server_) {
        std::optional<zel::test::HttpReply> reply = zel::test::remote::ReplyAt(*f, 2);
        std::lock_guard<std::mutex> lock(m_);
        replies_[std::stoull((*f)[1])] = reply ? *reply : zel::test::HttpReply::Reset();
        cv_.notify_all();
      } else if (kind == "accepted" && server_) {
        Send({"value", std::to_string(server_->AcceptedConnections())});
      } else if (kind == "open" && server_) {
        Send({"value", std::to_string(server_->OpenConnections())});
      } else if (kind == "wait-closed" && f->size() == 2 && server_) {
        // The wait holds no reply back: it runs beside this loop.
        std::chrono::milliseconds timeout(std::stoll((*f)[1]));
        waits_.emplace_back([this, timeout] {
          Send({"value", server_->WaitForNoOpenConnections(timeout) ? "1" : "0"});
        });
      } else if (kind == "stop") {
        End();
        Send({"value", "stopped"});
        break;
      } else {
        std::fprintf(stderr, "zel-wine-broker: an unknown message '%s'\n", kind.c_str());
        break;
      }
    }
    End();
    ::close(fd_);
  }

 private:
  bool Send(const Fields& fields) {
    std::string frame = zel::test::remote::Frame(fields);
    std::lock_guard<std::mutex> lock(send_);
    for (std::string_view rest = frame; !rest.empty();) {
      ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // On a connection's thread of the server: the program's handler says what to answer.
  zel::test::HttpReply Forward(const HttpRequest& request) {
    using zel::test::HttpReply;
    uint64_t id;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (ending_) return HttpReply::Reset();
      id = ++next_;
    }
    Fields f = {"request", std::to_string(id)};
    zel::test::remote::AddRequest(f, request);
    if (!Send(f)) return HttpReply::Reset();
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return ending_ || replies_.count(id); });
    auto it = replies_.find(id);
    if (it == replies_.end()) return HttpReply::Reset();
    HttpReply reply = std::move(it->second);
    replies_.erase(it);
    return reply;
  }

  // Wakes the requests still waiting for a reply, then stops the server.
  void End() {
    {
      std::lock_guard<std::mutex> lock(m_);
      ending_ = true;
    }
    cv_.notify_all();
    if (server_) server_->Stop();
    for (std::thread& t : waits_) t.join();
    waits_.clear();
  }

  const int fd_;
  std::mutex send_;
  std::mutex m_;
  std::condition_variable cv_;
  std::map<uint64_t, zel::test::HttpReply> replies_;  // guarded by m_
  uint64_t next_ = 0;                      // guarded by m_
  bool ending_ = false;                    // guarded by m_
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<Peer> peer_;  // stopped when the program's connection ends
  std::vector<std::thread> waits_;
};

}  // namespace

int main() {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGPIPE, SIG_IGN);
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 256) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "zel-wine-broker: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::fprintf(stderr, "zel-wine-broker: accept failed: %s\n", std::strerror(errno));
      return 1;
    }
    std::thread([fd] { Session(fd).Run(); }).detach();
  }
}
