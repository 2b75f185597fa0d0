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
#include "peers/LocalPeer.h"

#include "zel_gpb.pb.h"

namespace zel::peers {

using zel_gpb::All;

bool LocalPeer::Load(const std::string& dataPath, std::string* error) {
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
    update_ = data["update"];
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
  auto found = properties_.find(question.key());
  if (found != properties_.end()) {
    reply.set_value(found->second);
  } else {
    reply.set_detail("unknown key");
  }
  return ProtoReply(200, reply);
}

}  // namespace zel::peers
