// zel-peers: the reference services the add-on talks to, one per run, on the loopback address.
// Prints "listening on 127.0.0.1:PORT" once ready and runs until SIGTERM or SIGINT.
// Exit status: 0 after a signal, 1 when the data cannot be read or the port cannot be bound,
// 2 for bad arguments.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/AccountPeer.h"
#include "peers/HttpServer.h"
#include "peers/LocalPeer.h"
#include "peers/PhishingPeer.h"
#include "peers/RatingPeer.h"
#include "zel_config.h"

namespace {

using zel::peers::HttpServer;
using zel::peers::PeerService;

constexpr const char* kUsage =
    "usage: zel-peers rating   --port N --data FILE [--votes FILE]\n"
    "       zel-peers phishing --port N --data FILE [--client-key KEY]\n"
    "       zel-peers local    --port N [--data FILE]\n"
    "       zel-peers account  --port N --data FILE\n"
    "  --port 0 takes a free port; the port is printed as \"listening on 127.0.0.1:PORT\".\n"
    "  The phishing client key defaults to $ZEL_PHISHING_CLIENT_KEY, else the build's key.\n";

struct Arguments {
  std::string service;
  std::optional<std::string> port, data, votes, clientKey;
};

int UsageError(const std::string& message) {
  std::cerr << "zel-peers: " << message << "\n" << kUsage;
  return 2;
}

// Fills args from argv; an empty text, or a message for the user.
std::string Parse(int argc, char** argv, Arguments* args) {
  if (argc < 2) return "no service named";
  args->service = argv[1];
  std::vector<std::string> allowed = {"--port"};
  if (args->service == "rating") {
    allowed = {"--port", "--data", "--votes"};
  } else if (args->service == "phishing") {
    allowed = {"--port", "--data", "--client-key"};
  } else if (args->service == "local" || args->service == "account") {
    allowed = {"--port", "--data"};
  } else {
    return "unknown service \"" + args->service + "\"";
  }
  for (int i = 2; i < argc; ++i) {
    std::string option = argv[i], value;
    size_t equals = option.find('=');
    if (option.starts_with("--") && equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      bool known = false;
      for (const std::string& name : allowed) known = known || name == option;
      return known ? option + " needs a value" : "unknown option \"" + option + "\"";
    }
    bool known = false;
    for (const std::string& name : allowed) known = known || name == option;
    if (!known) return "unknown option \"" + option + "\" for " + args->service;
    std::optional<std::string>* slot = option == "--port"    ? &args->port
                                       : option == "--data"  ? &args->data
                                       : option == "--votes" ? &args->votes
                                                             : &args->clientKey;
    if (slot->has_value()) return option + " given twice";
    *slot = value;
  }
  if (!args->port) return "--port is required";
  const std::string& port = *args->port;
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535) {
    return "--port must be a number from 0 to 65535, not \"" + port + "\"";
  }
  if (!args->data && args->service != "local") return "--data is required for " + args->service;
  if (args->data && args->data->empty()) return "--data needs a file";
  if (args->votes && args->votes->empty()) return "--votes needs a file";
  return {};
}

std::string ClientKey(const Arguments& args) {
  if (args.clientKey) return *args.clientKey;
  if (const char* key = std::getenv("ZEL_PHISHING_CLIENT_KEY")) return key;
  return ZEL_DEFAULT_PHISHING_CLIENT_KEY;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  Arguments args;
  if (std::string message = Parse(argc, argv, &args); !message.empty()) {
    return UsageError(message);
  }

  std::string error;
  std::unique_ptr<PeerService> service;
  if (args.service == "rating") {
    auto rating = std::make_unique<zel::peers::RatingPeer>();
    if (rating->Load(*args.data, args.votes.value_or(""), &error)) service = std::move(rating);
  } else if (args.service == "phishing") {
    auto phishing = std::make_unique<zel::peers::PhishingPeer>();
    if (phishing->Load(*args.data, ClientKey(args), &error)) service = std::move(phishing);
  } else if (args.service == "account") {
    auto account = std::make_unique<zel::peers::AccountPeer>();
    if (account->Load(*args.data, &error)) service = std::move(account);
  } else {
    auto local = std::make_unique<zel::peers::LocalPeer>();
    if (local->Load(args.data.value_or(""), &error)) service = std::move(local);
  }
  if (!service) {
    std::cerr << "zel-peers: " << error << "\n";
    return 1;
  }

  // Every thread inherits this mask, so the signals reach sigwait below and nothing else.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  HttpServer::Options options;
  options.port = static_cast<uint16_t>(std::stoul(*args.port));
  HttpServer server(options, [&service](const zel::peers::HttpRequest& request) {
    return service->Handle(request);
  });
  if (!server.Start(&error)) {
    std::cerr << "zel-peers: " << error << "\n";
    return 1;
  }
  std::cout << "listening on " << options.host << ":" << server.port() << std::endl;

  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.Stop();
  return 0;
}
