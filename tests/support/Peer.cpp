/*
 * Starts zel-peers as a child process and speaks HTTP/1.1 to it over loopback sockets. Spawn forks
 * the program and hands back its pid and the read ends of its pipes; RunPeers drains them, while
 * Peer reads only as far as the first line to learn the port. Both then end the child through
 * StopProcess, which reaps it. A Peer's requests go through HttpExchange, which opens a new
 * connection for one request and one reply. Time limits are turned into a fixed end time once, so
 * retries after a signal or a short read do not extend them.
 */
#include "support/Peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zel/ascii.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "support/LoopbackServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and stops at 0, since a negative time-out would make poll wait
// for ever. With 0.6 ms left the result is already 0.
int MillisecondsLeft(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Maps a waitpid status to one number as a shell does: exit(3) gives 3, death by SIGKILL (9) gives
// 128 + 9 = 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The exit code once the process has ended, or nothing when the deadline passed first.
std::optional<int> WaitExit(pid_t pid, Clock::time_point until) {
  // A pidfd becomes readable when the process ends, so poll can sleep until then or the deadline.
  // When the call fails, the loop looks again every 10 ms or sooner.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  std::optional<int> result;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result = DecodeStatus(status);
      break;
    }
    if (done < 0 && errno != EINTR) {
      result = -1;
      break;
    }
    int left = MillisecondsLeft(until);
    if (left == 0) break;
    if (pidfd >= 0) {
      pollfd exited = {pidfd, POLLIN, 0};
      ::poll(&exited, 1, left);
    } else {
      ::poll(nullptr, 0, std::min(left, 10));  // no pidfd: look again shortly
    }
  }
  CloseFd(&pidfd);
  return result;
}

// Sends signal, gives the process until the deadline to end, then uses SIGKILL. The pid must be an
// unreaped child and must not be used again afterwards.
int StopProcess(pid_t pid, int signal, Clock::time_point until) {
  ::kill(pid, signal);
  if (std::optional<int> code = WaitExit(pid, until)) return *code;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return DecodeStatus(status);
}

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;  // only when captured
  std::string error;
};

// The caller owns the returned descriptors and has to reap the process. If a pipe or the fork
// fails, pid stays -1 and error says why; a failed exec shows only later, as exit code 127.
Child Spawn(const std::vector<std::string>& args, bool captureErr) {
  Child child;
  std::string program = PeersProgram();
  std::vector<char*> argv;
  argv.push_back(program.data());
  // execv wants writable char pointers, so args are copied. This happens before fork because
  // allocating in the child is not async-signal-safe; copies must not change once argv points into
  // it.
  std::vector<std::string> copies(args);
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2], err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || (captureErr && ::pipe2(err, O_CLOEXEC) != 0)) {
    child.error = std::string("pipe: ") + std::strerror(errno);
    return child;
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would come; a parent pid other than
    // the one saved before fork reveals that.
    if (::getppid() != parent) ::_exit(127);
    int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, 0);
    ::dup2(out[1], 1);
    if (captureErr) ::dup2(err[1], 2);
    ::execv(argv[0], argv.data());
    const char message[] = "cannot run zel-peers\n";
    [[maybe_unused]] ssize_t written = ::write(2, message, sizeof message - 1);
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent must drop its write ends, or reading would not reach end of stream after the child
  // exits.
  if (captureErr) ::close(err[1]);
  if (pid < 0) {
    child.error = std::string("fork: ") + std::strerror(errno);
    ::close(out[0]);
    if (captureErr) ::close(err[0]);
    return child;
  }
  child.pid = pid;
  child.out = out[0];
  child.err = captureErr ? err[0] : -1;
  return child;
}

}  // namespace

std::string PeersProgram() {
  if (const char* path = std::getenv("ZEL_PEERS")) return path;
  char self[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  // /build/unit_tests becomes /build/zel-peers; if the call fails, the bare name zel-peers is
  // left.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string exe(self, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/') + 1) + "zel-peers";
}

HttpConnection::HttpConnection(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    CloseFd(&fd_);
  }
}

HttpConnection::~HttpConnection() { CloseFd(&fd_); }

bool HttpConnection::Send(std::string_view bytes) {
  return fd_ >= 0 && zel::test::SendAll(fd_, bytes);
}

void HttpConnection::FinishSending() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool HttpConnection::Receive(Clock::time_point until) {
  for (;;) {
    pollfd readable = {fd_, POLLIN, 0};
    int ready = ::poll(&readable, 1, MillisecondsLeft(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[16384];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in_.append(buffer, static_cast<size_t>(n));
    return true;
  }
}

// Takes one reply off the front of in_ and leaves later bytes there for the next call. status is
// set only once the reply is whole, so a failed one keeps status 0 along with its error.
HttpReply HttpConnection::Read(std::chrono::milliseconds deadline) {
  HttpReply reply;
  if (fd_ < 0) {
    reply.error = "not connected";
    return reply;
  }
  Clock::time_point until = Clock::now() + deadline;
  size_t headEnd;
  while ((headEnd = in_.find("\r\n\r\n")) == std::string::npos) {
    if (!Receive(until)) {
      reply.error = "no complete reply; received \"" + in_ + "\"";
      return reply;
    }
  }
  // Keeps the CRLF of the last header line but not the blank line, so each find in the loop below
  // succeeds. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", headEnd is 21, head has 23 characters and 25
  // are erased from in_.
  std::string_view head = std::string_view(in_).substr(0, headEnd + 2);
  size_t lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  // 12 is the shortest line with a code: 9 characters for "HTTP/1.1 " and 3 digits, which
  // substr(9, 3) picks out.
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12) {
    reply.error = "bad status line \"" + std::string(statusLine) + "\"";
    return reply;
  }
  int status = std::atoi(std::string(statusLine.substr(9, 3)).c_str());
  head.remove_prefix(lineEnd + 2);
  while (!head.empty()) {
    lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);
    size_t colon = line.find(':');
    std::string_view value = line.substr(colon == std::string_view::npos ? line.size() : colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  in_.erase(0, headEnd + 4);
  // An interim reply has no body; the final reply stays in the stream for the next Read.
  if (status >= 100 && status < 200) {
    reply.status = status;
    return reply;
  }
  if (const std::string* length = reply.Header("Content-Length")) {
    size_t size = std::strtoull(length->c_str(), nullptr, 10);
    while (in_.size() < size) {
      if (!Receive(until)) {
        reply.error = "reply body cut short";
        return reply;
      }
    }
    reply.body = in_.substr(0, size);
    in_.erase(0, size);
  } else {
    // Without a length the body runs until the server closes or the deadline passes; what arrived
    // by then is the body.
    while (Receive(until)) {
    }
    reply.body = std::move(in_);
    in_.clear();
  }
  reply.status = status;
  return reply;
}

bool HttpConnection::WaitClosed(std::chrono::milliseconds deadline) {
  // Bytes already buffered mean the server sent more, so the answer is false; a connection that
  // was never made counts as closed.
  if (fd_ < 0 || !in_.empty()) return fd_ < 0;
  Clock::time_point until = Clock::now() + deadline;
  for (;;) {
    pollfd readable = {fd_, POLLIN, 0};
    int ready = ::poll(&readable, 1, MillisecondsLeft(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char byte;
    ssize_t n = ::recv(fd_, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      in_.push_back(byte);
      return false;
    }
    return true;  // end of stream or reset
  }
}

std::string FormatRequest(std::string_view method, std::string_view target, std::string_view body,
                          const Headers& headers) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  text += "Host: 127.0.0.1\r\n";
  bool framed = false;
  for (const auto& [name, value] : headers) {
    text += name + ": " + value + "\r\n";
    framed = framed || zel::AsciiEqualsIgnoreCase(name, "Content-Length") ||
             zel::AsciiEqualsIgnoreCase(name, "Transfer-Encoding");
  }
  // POST and PUT announce even an empty body, with "Content-Length: 0"; a GET without a body gets
  // no such header.
  if (!framed && (!body.empty() || method == "POST" || method == "PUT")) {
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n";
  text += body;
  return text;
}

HttpReply HttpExchange(uint16_t port, std::string_view method, std::string_view target,
                       std::string_view body, const Headers& headers) {
  HttpConnection connection(port);
  if (!connection.connected()) {
    HttpReply reply;
    reply.error = "cannot connect to 127.0.0.1:" + std::to_string(port);
    return reply;
  }
  connection.Send(FormatRequest(method, target, body, headers));
  return connection.Read();
}

PeerRun RunPeers(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
  PeerRun run;
  Child child = Spawn(args, true);
  if (child.pid < 0) {
    run.err = child.error;
    return run;
  }
  Clock::time_point until = Clock::now() + deadline;
  int* fds[2] = {&child.out, &child.err};
  std::string* texts[2] = {&run.out, &run.err};
  while ((child.out >= 0 || child.err >= 0) && MillisecondsLeft(until) > 0) {
    // Both pipes are watched together, since a child blocked on one full pipe could not go on to
    // finish the other. poll ignores a descriptor of -1, so a closed pipe drops out by itself.
    pollfd readable[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    if (::poll(readable, 2, MillisecondsLeft(until)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!readable[i].revents) continue;
      char buffer[4096];
      ssize_t n = ::read(*fds[i], buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        CloseFd(fds[i]);
      }
    }
  }
  CloseFd(&child.out);
  CloseFd(&child.err);
  // Uses what is left of the same deadline; a child still running then is killed, which gives 137.
  run.exitCode = StopProcess(child.pid, 0, until);  // signal 0: only wait
  return run;
}

Peer::Peer(std::vector<std::string> args, std::chrono::milliseconds deadline) {
  bool hasPort = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg == "--port" || arg.starts_with("--port=");
  });
  if (!hasPort) {
    args.push_back("--port");
    args.push_back("0");
  }
  Child child = Spawn(args, false);
  if (child.pid < 0) {
    error_ = child.error;
    return;
  }
  pid_ = child.pid;
  out_ = child.out;
  Clock::time_point until = Clock::now() + deadline;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    pollfd readable = {out_, POLLIN, 0};
    int ready = ::poll(&readable, 1, MillisecondsLeft(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      error_ =
          "zel-peers printed no listening line within " + std::to_string(deadline.count()) + " ms";
      Stop(SIGKILL);
      return;
    }
    char buffer[256];
    ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of output normally means the process is exiting, so signal 0 just waits for its own
      // exit code in the time left.
      int code = Stop(0, std::chrono::milliseconds(MillisecondsLeft(until)));
      error_ = "zel-peers ended with exit code " + std::to_string(code) + " before listening";
      return;
    }
    line.append(buffer, static_cast<size_t>(n));
  }
  constexpr std::string_view kReady = "listening on 127.0.0.1:";
  line.resize(line.find('\n'));
  int port = line.starts_with(kReady) ? std::atoi(line.c_str() + kReady.size()) : 0;
  if (port <= 0 || port > 65535) {
    error_ = "unexpected first line from zel-peers: \"" + line + "\"";
    Stop();
    return;
  }
  // Set only after the checks have passed, because ok() is true as soon as port_ is not 0.
  port_ = static_cast<uint16_t>(port);
}

Peer::~Peer() { Stop(); }

std::string Peer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

HttpReply Peer::Send(std::string_view method, std::string_view target, std::string_view body,
                     const Headers& headers) const {
  return HttpExchange(port_, method, target, body, headers);
}

std::vector<Json::Value> Peer::Journal() const {
  Json::Value all;
  Json::Reader().parse(Send("GET", "/requests").body, all);
  std::vector<Json::Value> entries;
  for (const Json::Value& e : all) entries.push_back(e);
  return entries;
}

int Peer::Stop(int signal, std::chrono::milliseconds deadline) {
  if (pid_ < 0) return -1;
  int code = StopProcess(pid_, signal, Clock::now() + deadline);
  // The system may reuse a reaped pid, so it is forgotten here; a second Stop, such as the
  // destructor's, then returns -1 at once.
  pid_ = -1;
  port_ = 0;
  CloseFd(&out_);
  return code;
}
