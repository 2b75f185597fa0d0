// The local security service.
//
// Data file (JSON, comments allowed; every member optional, no others accepted):
//   {
//     "properties": {                                   // configuration values, as texts
//       "tamurcfg://tamur5/Common/LumvexControl": "1",
//       "tamurcfg://tamur5/Common/LumvexNoPopups": "0",
//       "tamurcfg://tamur5/Common/LumvexPhishingFilter": "1",
//       "tamurcfg://tamur5/Common/LumvexVaultex": "1"
//     },
//     "vaultex": true,                                  // whether Vaultex is installed
//     "update": {"plugin": {...}, "rules": {...}}       // the update reply it relays
//   }
// With --rules FILE (PeerSupport.h), the relayed reply's "rules" are that file's.
//
// Requests (protocol-buffer bodies, Content-Type application/octet-stream) and replies:
//   POST /command with All.Command.Request, answered with All.Command.Response:
//     CMD_PROBE            200, detail "ready".
//     CMD_QUERY_VAULTEX    200, detail "available"; 403, detail "unavailable" without Vaultex.
//     CMD_OPEN_IN_VAULTEX  exactly one non-empty argument, the address: recorded, 200, results
//                          [address], detail "opened"; 403 without Vaultex; 400 otherwise.
//     CMD_RESERVED, an unknown command or a body that does not parse: 400.
//   POST /getproperty with All.GetProperty.Request: 200 with All.GetProperty.Response, "value"
//     set when the key is known, else only detail "unknown key". No key or no parse: 400.
//   POST /v1/update: the "update" object ({} without one), JSON.
//   GET /vaultex: the addresses asked to open in Vaultex, in order, as a JSON array.
//   PUT /properties/<key> with the value as the body (text): the suite's user changes a setting;
//     200 "set". Left out of the journal, which shows what the add-on asks.
// The journal gives the messages in words as well as in bytes.
#include "peers/LocalPeer.h"

#include "zel_gpb.pb.h"

namespace zel::peers {

using zel_gpb::All;

namespace {

constexpr std::string_view kPropertiesPrefix = "/properties/";

const char* CommandName(All::Command::CommandType type) {
  switch (type) {
    case All::Command::CMD_PROBE:
      return "CMD_PROBE";
    case All::Command::CMD_OPEN_IN_VAULTEX:
      return "CMD_OPEN_IN_VAULTEX";
    case All::Command::CMD_RESERVED:
      return "CMD_RESERVED";
    case All::Command::CMD_QUERY_VAULTEX:
      return "CMD_QUERY_VAULTEX";
  }
  return "?";
}

// "name: value" pairs joined by ", ", texts as JSON strings.
void Add(std::string* words, const char* name, const std::string& text) {
  if (!words->empty()) *words += ", ";
  *words += std::string(name) + ": " + CompactJson(text);
}

}  // namespace

bool LocalPeer::Load(const std::string& dataPath, const std::string& rulesPath,
                     std::string* error) {
  if (!rulesPath.empty()) {
    Json::Value rules;
    if (!LoadRulesFile(rulesPath, &rules, error)) return false;
    update_["rules"] = rules;
  }
  if (dataPath.empty()) return true;
  Json::Value data;
  if (!LoadJsonObjectFile(dataPath, &data, error) ||
      !CheckMembers(data, {"properties", "vaultex", "update"}, dataPath, error)) {
    return false;
  }
  if (data.isMember("properties")) {
    const Json::Value& properties = data["properties"];
    if (!properties.isObject()) {
      *error = dataPath + ": \"properties\" must be an object";
      return false;
    }
    for (const std::string& key : properties.getMemberNames()) {
      if (!properties[key].isString()) {
        *error = dataPath + ": property \"" + key + "\" must be a text";
        return false;
      }
      properties_[key] = properties[key].asString();
    }
  }
  if (data.isMember("vaultex")) {
    if (!data["vaultex"].isBool()) {
      *error = dataPath + ": \"vaultex\" must be true or false";
      return false;
    }
    vaultex_ = data["vaultex"].asBool();
  }
  if (data.isMember("update")) {
    if (!data["update"].isObject()) {
      *error = dataPath + ": \"update\" must be an object";
      return false;
    }
    Json::Value rules = update_["rules"];
    update_ = data["update"];
    if (!rulesPath.empty()) update_["rules"] = rules;
  }
  return true;
}

HttpResponse LocalPeer::Route(const HttpRequest& request) {
  if (request.path == "/command") {
    if (request.method != "POST") return MethodNotAllowed("POST");
    return Command(request);
  }
  if (request.path == "/getproperty") {
    if (request.method != "POST") return MethodNotAllowed("POST");
    return GetProperty(request);
  }
  if (request.path == "/v1/update") return UpdateReply(request, update_);
  if (request.path.starts_with(kPropertiesPrefix)) {
    if (request.method != "PUT") return MethodNotAllowed("PUT");
    return SetProperty(request);
  }
  if (request.path == "/vaultex") {
    if (request.method != "GET") return MethodNotAllowed("GET");
    Json::Value opened(Json::arrayValue);
    std::lock_guard lock(mutex_);
    for (const std::string& address : opened_) opened.append(address);
    return JsonReply(200, opened);
  }
  return NotFound();
}

HttpResponse LocalPeer::Command(const HttpRequest& request) {
  All::Command::Request command;
  if (!command.ParseFromString(request.body)) {
    return HttpResponse::Text(400, "the body is not a command");
  }
  // The parser drops an unknown command into the unknown fields and leaves the default, probe.
  if (!command.has_type() && !command.unknown_fields().empty()) {
    return HttpResponse::Text(400, "unknown command");
  }
  All::Command::Response reply;
  switch (command.type()) {
    case All::Command::CMD_PROBE:
      reply.set_detail("ready");
      return ProtoReply(200, reply);
    case All::Command::CMD_QUERY_VAULTEX:
      reply.set_detail(vaultex_ ? "available" : "unavailable");
      return ProtoReply(vaultex_ ? 200 : 403, reply);
    case All::Command::CMD_OPEN_IN_VAULTEX: {
      if (command.args_size() != 1 || command.args(0).empty()) {
        return HttpResponse::Text(400, "the command takes one address");
      }
      if (!vaultex_) {
        reply.set_detail("unavailable");
        return ProtoReply(403, reply);
      }
      {
        std::lock_guard lock(mutex_);
        opened_.push_back(command.args(0));
      }
      reply.add_results(command.args(0));
      reply.set_detail("opened");
      return ProtoReply(200, reply);
    }
    default:
      return HttpResponse::Text(400, "unsupported command");
  }
}

HttpResponse LocalPeer::GetProperty(const HttpRequest& request) {
  All::GetProperty::Request question;
  if (!question.ParseFromString(request.body) || !question.has_key()) {
    return HttpResponse::Text(400, "the body is not a property request");
  }
  All::GetProperty::Response reply;
  std::lock_guard lock(mutex_);
  auto found = properties_.find(question.key());
  if (found != properties_.end()) {
    reply.set_value(found->second);
  } else {
    reply.set_detail("unknown key");
  }
  return ProtoReply(200, reply);
}

HttpResponse LocalPeer::SetProperty(const HttpRequest& request) {
  std::string key = request.path.substr(kPropertiesPrefix.size());
  if (key.empty()) return HttpResponse::Text(400, "no property key");
  std::lock_guard lock(mutex_);
  properties_[key] = request.body;
  return HttpResponse::Text(200, "set");
}

bool LocalPeer::Journaled(const HttpRequest& request) const {
  return !request.path.starts_with(kPropertiesPrefix);
}

std::string LocalPeer::DescribeBody(const HttpRequest& request) const {
  std::string words;
  if (request.path == "/command") {
    All::Command::Request command;
    if (!command.ParseFromString(request.body)) return {};
    words = std::string("type: ") + CommandName(command.type());
    for (const std::string& arg : command.args()) Add(&words, "arg", arg);
  } else if (request.path == "/getproperty") {
    All::GetProperty::Request question;
    if (!question.ParseFromString(request.body) || !question.has_key()) return {};
    Add(&words, "key", question.key());
  }
  return words;
}

std::string LocalPeer::DescribeReply(const HttpRequest& request,
                                     const HttpResponse& response) const {
  if (response.contentType != "application/octet-stream") return {};
  std::string words;
  if (request.path == "/command") {
    All::Command::Response reply;
    if (!reply.ParseFromString(response.body)) return {};
    for (const std::string& result : reply.results()) Add(&words, "result", result);
    if (reply.has_detail()) Add(&words, "detail", reply.detail());
  } else if (request.path == "/getproperty") {
    All::GetProperty::Response reply;
    if (!reply.ParseFromString(response.body)) return {};
    if (reply.has_value()) Add(&words, "value", reply.value());
    if (reply.has_detail()) Add(&words, "detail", reply.detail());
  }
  return words.empty() ? "(no field)" : words;
}

}  // namespace zel::peers
