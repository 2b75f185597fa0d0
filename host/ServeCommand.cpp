// zelhost serve --root DIR [--port N]: a small static web server on the loopback address for the
// demo and the tests. Each site is a folder named after its host: a request for
// http://good.example/a.html is answered from DIR/good.example/a.html, and a folder's address
// from its index.html. It accepts requests in proxy form too ("GET http://host/path"), so a
// browser whose http_proxy names this server reaches made-up hosts without any name service.
// Prints "listening on 127.0.0.1:PORT" once ready and runs until SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "Commands.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxRequestHead = 16 * 1024;
constexpr int kReadTimeoutSeconds = 10;
constexpr int kMaxConnections = 64;

void Usage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: zelhost serve --root DIR [--port N]\n"
      "  Serves DIR/<host>/<path> on 127.0.0.1 (port 0 or none: a free one), also to\n"
      "  proxy-form requests. Prints \"listening on 127.0.0.1:PORT\"; stops on SIGTERM.\n");
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-decoded path, or nothing when it is malformed or could leave its site's folder.
std::optional<std::string> DecodePath(std::string_view raw) {
  std::string path;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%') {
      if (i + 2 >= raw.size()) return std::nullopt;
      int hi = HexDigit(raw[i + 1]), lo = HexDigit(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += raw[i];
    }
  }
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos ||
      path.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  std::stringstream segments(path);
  for (std::string segment; std::getline(segments, segment, '/');) {
    if (segment == "..") return std::nullopt;
  }
  return path;
}

// A host name as a folder name: lower case, without the port; nothing when it is not a name.
std::optional<std::string> SiteName(std::string_view host) {
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  if (host.empty() || host.size() > 253 || host[0] == '.') return std::nullopt;
  std::string name;
  for (char c : host) {
    c = Lower(c);
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
      return std::nullopt;
    name += c;
  }
  return name;
}

const char* ContentType(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = Lower(c);
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js") return "application/javascript; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".svg") return "image/svg+xml";
  return "text/plain; charset=utf-8";
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Reply(int fd, int status, const char* reason, const char* type, std::string_view body,
           bool headOnly) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (SendAll(fd, head) && !headOnly) SendAll(fd, body);
}

void ReplyText(int fd, int status, const char* reason, bool headOnly) {
  Reply(fd, status, reason, "text/plain; charset=utf-8", std::string(reason) + "\n", headOnly);
}

class PageServer {
 public:
  explicit PageServer(fs::path root) : root_(std::move(root)) {}

  // One request per connection; the connection closes after the reply.
  void Serve(int fd) const {
    timeval timeout{kReadTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (head.size() > kMaxRequestHead)
        return ReplyText(fd, 431, "Request Header Fields Too Large", false);
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      head.append(buffer, static_cast<size_t>(n));
    }
    std::istringstream lines(head.substr(0, head.find("\r\n\r\n")));
    std::string requestLine;
    std::getline(lines, requestLine);
    if (!requestLine.empty() && requestLine.back() == '\r') requestLine.pop_back();
    std::istringstream parts(requestLine);
    std::string method, target, version;
    parts >> method >> target >> version;
    if (method.empty() || target.empty() || !version.starts_with("HTTP/1."))
      return ReplyText(fd, 400, "Bad Request", false);
    bool headOnly = method == "HEAD";
    if (method != "GET" && !headOnly) return ReplyText(fd, 405, "Method Not Allowed", false);

    std::string host;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (StartsWithIgnoreCase(line, "host:")) {
        host = line.substr(5);
        host.erase(0, host.find_first_not_of(" \t"));
        host.erase(host.find_last_not_of(" \t") + 1);
      }
    }
    std::string_view rest = target;
    if (StartsWithIgnoreCase(rest, "http://")) {  // proxy form names the host itself
      rest.remove_prefix(7);
      size_t slash = rest.find('/');
      host = std::string(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::optional<std::string> site = SiteName(host);
    std::optional<std::string> path = DecodePath(rest);
    if (!site || !path) return ReplyText(fd, 400, "Bad Request", headOnly);

    std::error_code ec;
    fs::path folder = root_ / *site;
    if (!fs::is_directory(folder, ec)) return ReplyText(fd, 404, "Not Found", headOnly);
    fs::path file = folder / path->substr(1);
    if (fs::is_directory(file, ec)) file /= "index.html";
    std::ifstream in(file, std::ios::binary);
    if (!fs::is_regular_file(file, ec) || !in) return ReplyText(fd, 404, "Not Found", headOnly);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Reply(fd, 200, "OK", ContentType(file), body, headOnly);
  }

 private:
  fs::path root_;
};

}  // namespace

int ServeCommand(int argc, char** argv) {
  std::string root, port = "0";
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help" || arg == "/?") {
      Usage(stdout);
      return 0;
    }
    if ((arg == "--root" || arg == "--port") && i + 1 < argc) {
      (arg == "--root" ? root : port) = argv[++i];
    } else {
      std::fprintf(stderr, "zelhost serve: unexpected argument \"%s\".\n", arg.c_str());
      Usage(stderr);
      return 1;
    }
  }
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) {
    std::fprintf(stderr, "zelhost serve: --root must name a folder of sites.\n");
    return 1;
  }
  char* end = nullptr;
  unsigned long portNumber = std::strtoul(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || portNumber > 65535) {
    std::fprintf(stderr, "zelhost serve: --port must be a number from 0 to 65535.\n");
    return 1;
  }

  // The stop signals are taken by sigwait below; the connection threads inherit the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(portNumber));
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "zelhost serve: cannot listen on 127.0.0.1:%lu: %s\n", portNumber,
                 std::strerror(errno));
    if (listener >= 0) close(listener);
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", ntohs(address.sin_port));
  std::fflush(stdout);

  PageServer server(fs::absolute(root, ec));
  std::thread([listener, &server] {
    for (;;) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Each connection has a thread of its own, up to a limit; past it, a short refusal.
      static std::atomic<int> open{0};
      if (open.fetch_add(1) >= kMaxConnections) {
        ReplyText(fd, 503, "Service Unavailable", false);
        close(fd);
        open.fetch_sub(1);
        continue;
      }
      std::thread([fd, &server] {
        server.Serve(fd);
        shutdown(fd, SHUT_WR);
        close(fd);
        open.fetch_sub(1);
      }).detach();
    }
  }).detach();

  int signal = 0;
  sigwait(&stopSignals, &signal);
  // Connections in flight end with the process.
  std::fflush(stdout);
  _exit(0);
}
