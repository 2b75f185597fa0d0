// zel-peers: the reference services the add-on talks to, on the loopback address: one per run,
// or all four at once ("all"). Prints "listening on 127.0.0.1:PORT" (for all: "SERVICE listening
// on 127.0.0.1:PORT", one line each) once ready and runs until SIGTERM or SIGINT.
// Exit status: 0 after a signal, 1 when the data cannot be read or the port cannot be bound,
// 2 for bad arguments.
#include <csignal>
#include <cstdlib>
#include <filesystem>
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
    "usage: zel-peers rating   --port N --data FILE [--db FILE] [--rules FILE]\n"
    "       zel-peers phishing --port N --data FILE [--client-key KEY]\n"
    "       zel-peers local    --port N [--data FILE] [--rules FILE]\n"
    "       zel-peers account  --port N --data FILE\n"
    "       zel-peers all      --data DIR [--db FILE] [--ports R,P,L,A]\n"
    "  --port 0 takes a free port; the port is printed as \"listening on 127.0.0.1:PORT\".\n"
    "  --db keeps the rating service's ratings and votes in that SQLite file (else in memory);\n"
    "  --rules serves the search rules of that file in the update reply (rating, local).\n"
    "  all runs the four services from DIR/rating.json, DIR/phishing.json, DIR/local.json and\n"
    "  DIR/account.json (and DIR/rules.json when there is one), on the ports given (default\n"
    "  0 each); a port that is taken is replaced by a free one. Each prints\n"
    "  \"SERVICE listening on 127.0.0.1:PORT\".\n"
    "  The phishing client key defaults to $ZEL_PHISHING_CLIENT_KEY, else the build's key.\n";

// The order is a contract: main pairs these names by index with the four entries of --ports, so
// rating takes the first port and account the last.
constexpr const char* kServices[] = {"rating", "phishing", "local", "account"};

// An option that was not given stays disengaged, which is distinct from one given with an empty
// text; the checks for missing and repeated options rest on that.
struct Arguments {
  std::string service;
  std::optional<std::string> port, data, db, rules, clientKey, ports;
};

int UsageError(const std::string& message) {
  std::cerr << "zel-peers: " << message << "\n" << kUsage;
  return 2;
}

// The length and digit tests run before std::stoul, so it can neither throw nor overflow: "65535"
// passes, "65536", "-1" and "" do not, and "00080" counts as 80.
bool IsPort(const std::string& port) {
  return !port.empty() && port.size() <= 5 &&
         port.find_first_not_of("0123456789") == std::string::npos && std::stoul(port) <= 65535;
}

// Empty items are kept, so "1,,3" gives "1", "" and "3", and an empty list gives one empty text.
// For the last item comma is npos, and substr cuts the huge count at the end of the list.
std::vector<std::string> PortList(const std::string& list) {
  std::vector<std::string> ports;
  for (size_t start = 0;;) {
    size_t comma = list.find(',', start);
    ports.push_back(list.substr(start, comma - start));
    if (comma == std::string::npos) return ports;
    start = comma + 1;
  }
}

// Fills args from argv; an empty text, or a message for the user.
std::string Parse(int argc, char** argv, Arguments* args) {
  if (argc < 2) return "no service named";
  args->service = argv[1];
  std::vector<std::string> allowed = {"--port"};
  if (args->service == "rating") {
    allowed = {"--port", "--data", "--db", "--rules"};
  } else if (args->service == "all") {
    allowed = {"--data", "--db", "--ports"};
  } else if (args->service == "phishing") {
    allowed = {"--port", "--data", "--client-key"};
  } else if (args->service == "local") {
    allowed = {"--port", "--data", "--rules"};
  } else if (args->service == "account") {
    allowed = {"--port", "--data"};
  } else {
    return "unknown service \"" + args->service + "\"";
  }
  // Takes both "--port=80" and "--port 80". The split is at the first "=", so a value may itself
  // contain one.
  for (int i = 2; i < argc; ++i) {
    std::string option = argv[i], value;
    size_t equals = option.find('=');
    if (option.starts_with("--") && equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
    } else if (i + 1 < argc) {
      // The next argument is the value whatever it looks like: in "--port --data x" the port
      // becomes "--data", and "x" is then refused as an unknown option without a value.
      value = argv[++i];
    } else {
      bool known = false;
      for (const std::string& name : allowed) known = known || name == option;
      return known ? option + " needs a value" : "unknown option \"" + option + "\"";
    }
    bool known = false;
    for (const std::string& name : allowed) known = known || name == option;
    if (!known) return "unknown option \"" + option + "\" for " + args->service;
    // The last arm stands for --client-key, the one allowed name left after the check above. A new
    // option needs its own arm here, or its value would land in clientKey.
    std::optional<std::string>* slot = option == "--port"    ? &args->port
                                       : option == "--data"  ? &args->data
                                       : option == "--db"    ? &args->db
                                       : option == "--rules" ? &args->rules
                                       : option == "--ports" ? &args->ports
                                                             : &args->clientKey;
    // Even an empty first value counts as given, so "--data= --data=x" is refused.
    if (slot->has_value()) return option + " given twice";
    *slot = value;
  }
  if (args->service == "all") {
    if (!args->data || args->data->empty()) return "--data needs the folder of the data files";
  } else {
    if (!args->port) return "--port is required";
    if (!IsPort(*args->port)) {
      return "--port must be a number from 0 to 65535, not \"" + *args->port + "\"";
    }
    // Only local can run without a data file: LocalPeer::Load takes an empty path as no file. That
    // is why an explicit empty --data is refused separately below.
    if (!args->data && args->service != "local") return "--data is required for " + args->service;
    if (args->data && args->data->empty()) return "--data needs a file";
  }
  // A trailing comma passes the count but not the port test: "1,2,3," gives four items, the last
  // one empty.
  if (args->ports) {
    std::vector<std::string> ports = PortList(*args->ports);
    if (ports.size() != 4) return "--ports takes four ports R,P,L,A";
    for (const std::string& port : ports) {
      if (!IsPort(port)) return "--ports takes numbers from 0 to 65535, not \"" + port + "\"";
    }
  }
  // LoadService passes an empty text for an option that is absent, so an empty value let through
  // here would silently mean the same as leaving it out.
  if (args->db && args->db->empty()) return "--db needs a file";
  if (args->rules && args->rules->empty()) return "--rules needs a file";
  return {};
}

// The option wins over the environment, and the environment over the built-in key. A variable that
// is set but empty still wins, since getenv returns null only for an unset one.
std::string ClientKey(const Arguments& args) {
  if (args.clientKey) return *args.clientKey;
  if (const char* key = std::getenv("ZEL_PHISHING_CLIENT_KEY")) return key;
  return ZEL_DEFAULT_PHISHING_CLIENT_KEY;
}

// The data file of a service: the one named, or for all, the service's file in the folder.
std::string DataPath(const std::string& name, const Arguments& args, bool all) {
  if (!all) return args.data.value_or("");
  return (std::filesystem::path(*args.data) / (name + ".json")).string();
}

// Returns null when the service's Load fails, with the message Load left in error. Parse has
// admitted only the four known names, so the final branch is local.
std::unique_ptr<PeerService> LoadService(const std::string& name, const Arguments& args, bool all,
                                         std::string* error) {
  const std::string data = DataPath(name, args, all);
  std::string rules = args.rules.value_or("");
  if (all) {
    std::string bundled = (std::filesystem::path(*args.data) / "rules.json").string();
    std::error_code ec;
    // Parse refuses --rules for all, so there the rules come from this file or not at all. With
    // the error_code overload, a failed lookup counts as no file instead of throwing.
    if (std::filesystem::exists(bundled, ec)) rules = bundled;
  }
  if (name == "rating") {
    auto rating = std::make_unique<zel::peers::RatingPeer>();
    if (rating->Load(data, args.db.value_or(""), rules, error)) return rating;
  } else if (name == "phishing") {
    auto phishing = std::make_unique<zel::peers::PhishingPeer>();
    if (phishing->Load(data, ClientKey(args), error)) return phishing;
  } else if (name == "account") {
    auto account = std::make_unique<zel::peers::AccountPeer>();
    if (account->Load(data, error)) return account;
  } else {
    auto local = std::make_unique<zel::peers::LocalPeer>();
    if (local->Load(data, rules, error)) return local;
  }
  return nullptr;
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

  // Every thread inherits this mask, so the signals reach sigwait below and nothing else.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // A signal that arrives while the services load or start stays pending until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const bool all = args.service == "all";
  std::vector<std::string> names;
  if (all) {
    names.assign(std::begin(kServices), std::end(kServices));
  } else {
    names = {args.service};
  }
  std::vector<std::string> ports =
      all ? PortList(args.ports.value_or("0,0,0,0")) : std::vector<std::string>{*args.port};
  std::vector<std::unique_ptr<PeerService>> services;
  std::vector<std::unique_ptr<HttpServer>> servers;
  // All data is loaded before the first port is bound, so a bad file ends the run before any
  // "listening" line is printed.
  for (size_t i = 0; i < names.size(); ++i) {
    std::string error;
    std::unique_ptr<PeerService> service = LoadService(names[i], args, all, &error);
    if (!service) {
      std::cerr << "zel-peers: " << error << "\n";
      return 1;
    }
    services.push_back(std::move(service));
  }
  for (size_t i = 0; i < names.size(); ++i) {
    // The handler keeps this plain pointer. It stays valid because the vector owns the service
    // through a unique_ptr, and services is declared before servers and so destroyed after them.
    PeerService* service = services[i].get();
    HttpServer::Options options;
    options.port = static_cast<uint16_t>(std::stoul(ports[i]));
    auto handler = [service](const zel::peers::HttpRequest& request) {
      return service->Handle(request);
    };
    auto server = std::make_unique<HttpServer>(options, handler);
    std::string error;
    // Only a fixed port under all gets a second try; a single service, or port 0, fails at once
    // with the error from Start.
    if (!server->Start(&error) && all && options.port != 0) {
      // The demo's ports are wishes: one in use gives way to a free one.
      std::cerr << "zel-peers: " << names[i] << ": port " << options.port
                << " is taken; a free one instead\n";
      options.port = 0;
      server = std::make_unique<HttpServer>(options, handler);
      // The check below goes by the text, not by Start's result, so the message of the first
      // attempt must be gone before the second.
      error.clear();
      server->Start(&error);
    }
    if (!error.empty()) {
      std::cerr << "zel-peers: " << (all ? names[i] + ": " : "") << error << "\n";
      return 1;
    }
    // std::endl flushes, so a program reading this output through a pipe sees the port at once.
    std::cout << (all ? names[i] + " " : "") << "listening on " << options.host << ":"
              << server->port() << std::endl;
    servers.push_back(std::move(server));
  }

  int signal = 0;
  sigwait(&stopSignals, &signal);
  // Stopping joins the connection threads while the services still exist, so no handler runs on a
  // destroyed service.
  for (auto& server : servers) server->Stop();
  return 0;
}
