// zelhost serve --root DIR [--port N]: a small static web server on the loopback address for the
// demo and the tests. Each site is a folder named after its host: a request for
// http://good.example/a.html is answered from DIR/good.example/a.html, and a folder's address
// from its index.html. It accepts requests in proxy form too ("GET http://host/path"), so a
// browser whose http_proxy names this server reaches made-up hosts without any name service.
// Prints "listening on 127.0.0.1:PORT" once ready and runs until SIGTERM or SIGINT.
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zel/ascii.h>
#include <zel/hex.h>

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

constexpr int kReadTimeoutSeconds = 10;
constexpr int kMaxConnections = 64;

void Usage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: zelhost serve --root DIR [--port N]\n"
      "  Serves DIR/<host>/<path> on 127.0.0.1 (port 0 or none: a free one), also to\n"
      "  proxy-form requests. Prints \"listening on 127.0.0.1:PORT\"; stops on SIGTERM.\n");
}

// The percent-decoded path, or nothing when it is malformed or could leave its site's folder.
std::optional<std::string> DecodePath(std::string_view raw) {
  std::string path;
  if (!zel::PercentDecodeBytes(raw, &path)) return std::nullopt;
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
    c = zel::AsciiLower(c);
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
      return std::nullopt;
    name += c;
  }
  return name;
}

const char* ContentType(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = zel::AsciiLower(c);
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

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 414:
      return "URI Too Long";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

void ReplyText(httplib::Response& res, int status) {
  res.status = status;
  res.set_content(std::string(Reason(status)) + "\n", "text/plain; charset=utf-8");
}

// httplib's server with a deeper queue of connections waiting to be accepted than it was built
// with, so that a burst of connections is not held up.
class Server : public httplib::Server {
 public:
  void DeepenAcceptQueue() { ::listen(svr_sock_, kMaxConnections); }
};

// Serves each connection on a thread of the pool and counts the connections open.
class CountingQueue : public httplib::TaskQueue {
 public:
  explicit CountingQueue(std::atomic<int>* open) : open_(open) {}
  void enqueue(std::function<void()> fn) override {
    ++*open_;
    pool_.enqueue([this, fn = std::move(fn)] {
      fn();
      --*open_;
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_{kMaxConnections + 8};  // a few to turn away those past the limit
  std::atomic<int>* open_;
};

class PageServer {
 public:
  explicit PageServer(fs::path root) : root_(std::move(root)) {
    // Each connection has a thread of its own, up to a limit; past it, a short refusal.
    server_.new_task_queue = [this] { return new CountingQueue(&open_); };
    server_.set_keep_alive_max_count(1);  // one request per connection
    server_.set_read_timeout(kReadTimeoutSeconds);
    server_.set_address_family(AF_INET);
    server_.set_socket_options([](int fd) {
      int yes = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_.set_default_headers({{"Cache-Control", "no-store"}});
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (open_ > kMaxConnections) {
        ReplyText(res, 503);
      } else {
        Serve(const_cast<httplib::Request&>(req), res);
      }
      return httplib::Server::HandlerResponse::Handled;
    });
    // httplib's own refusals get the same short text as ours.
    server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) ReplyText(res, res.status);
    });
    server_.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      res.headers.erase("Accept-Ranges");  // pages go out whole
    });
  }

  // The bound port, or -1.
  int Bind(unsigned long port) {
    int bound = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                          : (server_.bind_to_port("127.0.0.1", static_cast<int>(port))
                                 ? static_cast<int>(port)
                                 : -1);
    if (bound > 0) server_.DeepenAcceptQueue();
    return bound;
  }
  void Run() { server_.listen_after_bind(); }

 private:
  // httplib's request object, not a constant one: pages go out whole and as they are.
  void Serve(httplib::Request& req, httplib::Response& res) const {
    req.ranges.clear();
    req.headers.erase("Accept-Encoding");
    if (req.method != "GET" && req.method != "HEAD") return ReplyText(res, 405);
    std::string host = req.get_header_value("Host");
    std::string_view rest = req.target;
    if (zel::AsciiStartsWithIgnoreCase(rest, "http://")) {  // proxy form names the host itself
      rest.remove_prefix(7);
      size_t slash = rest.find('/');
      host = std::string(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::optional<std::string> site = SiteName(host);
    std::optional<std::string> path = DecodePath(rest);
    if (!site || !path) return ReplyText(res, 400);

    std::error_code ec;
    fs::path folder = root_ / *site;
    if (!fs::is_directory(folder, ec)) return ReplyText(res, 404);
    fs::path file = folder / path->substr(1);
    if (fs::is_directory(file, ec)) file /= "index.html";
    std::ifstream in(file, std::ios::binary);
    if (!fs::is_regular_file(file, ec) || !in) return ReplyText(res, 404);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    res.status = 200;
    res.set_content(body, ContentType(file));
  }

  fs::path root_;
  Server server_;
  std::atomic<int> open_{0};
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
    if (arg == "--root" || arg == "--port") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zelhost serve: %s needs a value.\n", arg.c_str());
        Usage(stderr);
        return 2;
      }
      (arg == "--root" ? root : port) = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "zelhost serve: unknown option \"%s\".\n", arg.c_str());
      Usage(stderr);
      return 2;
    } else {
      std::fprintf(stderr, "zelhost serve: unexpected argument \"%s\".\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
  }
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) {
    std::fprintf(stderr, "zelhost serve: --root must name a folder of sites.\n");
    return 2;
  }
  char* end = nullptr;
  unsigned long portNumber = std::strtoul(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || portNumber > 65535) {
    std::fprintf(stderr, "zelhost serve: --port must be a number from 0 to 65535.\n");
    return 2;
  }

  // The stop signals are taken by sigwait below; the server's threads inherit the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  PageServer server(fs::absolute(root, ec));
  int bound = server.Bind(portNumber);
  if (bound < 0) {
    std::fprintf(stderr, "zelhost serve: cannot listen on 127.0.0.1:%lu: %s\n", portNumber,
                 std::strerror(errno));
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  std::thread([&server] { server.Run(); }).detach();

  int signal = 0;
  sigwait(&stopSignals, &signal);
  // Connections in flight end with the process.
  std::fflush(stdout);
  _exit(0);
}
