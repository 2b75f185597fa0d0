#include "peers/PeerSupport.h"

#include <google/protobuf/message_lite.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace zel::peers {
namespace {

constexpr size_t kJournalSize = 1000;

// Valid UTF-8 without control characters other than tab and line ends.
bool IsPrintableText(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return false;
      ++i;
      continue;
    }
    size_t extra;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte, no overlong forms
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    unsigned char second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

bool ParseJson(std::string_view text, Json::Value* value, std::string* error) {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  builder["stackLimit"] = 200;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string message;
  try {
    if (reader->parse(text.data(), text.data() + text.size(), value, &message)) return true;
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (error) *error = message.empty() ? "not JSON" : message;
  return false;
}

bool LoadJsonObjectFile(const std::string& path, Json::Value* value, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = path + ": cannot read the file";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  std::string parseError;
  if (!ParseJson(text.str(), value, &parseError)) {
    while (!parseError.empty() && parseError.back() == '\n') parseError.pop_back();
    *error = path + ": not valid JSON: " + parseError;
    return false;
  }
  if (!value->isObject()) {
    *error = path + ": the top level must be a JSON object";
    return false;
  }
  return true;
}

bool CheckMembers(const Json::Value& object, std::initializer_list<std::string_view> names,
                  std::string_view where, std::string* error) {
  for (const std::string& member : object.getMemberNames()) {
    bool known = false;
    for (std::string_view name : names) known = known || member == name;
    if (!known) {
      *error = std::string(where) + ": unknown member \"" + member + "\"";
      return false;
    }
  }
  return true;
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool SecretEquals(std::string_view given, std::string_view secret) {
  unsigned char difference = given.size() == secret.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ secret[i % secret.size()]);
  }
  return difference == 0;
}

HttpResponse JsonReply(int status, const Json::Value& value) {
  HttpResponse response;
  response.status = status;
  response.contentType = "application/json";
  response.body = CompactJson(value);
  return response;
}

HttpResponse ProtoReply(int status, const google::protobuf::MessageLite& message) {
  HttpResponse response;
  response.status = status;
  response.contentType = "application/octet-stream";
  if (!message.SerializeToString(&response.body)) return HttpResponse::Text(500, "cannot encode");
  return response;
}

HttpResponse MethodNotAllowed(std::string allow) {
  HttpResponse response = HttpResponse::Text(405, "method not allowed");
  response.headers.emplace_back("Allow", std::move(allow));
  return response;
}

HttpResponse NotFound() { return HttpResponse::Text(404, "no such path"); }

HttpResponse UpdateReply(const HttpRequest& request, const Json::Value& update) {
  if (request.method != "POST") return MethodNotAllowed("POST");
  Json::Value body;
  if (!ParseJson(request.body, &body, nullptr) || !body.isObject()) {
    return HttpResponse::Text(400, "the update request must be a JSON object");
  }
  return JsonReply(200, update.isObject() ? update : Json::Value(Json::objectValue));
}

HttpResponse PeerService::Handle(const HttpRequest& request) {
  if (request.path == "/requests") {
    if (request.method != "GET") return MethodNotAllowed("GET");
    Json::Value all(Json::arrayValue);
    std::lock_guard lock(mutex_);
    for (const Json::Value& entry : journal_) all.append(entry);
    return JsonReply(200, all);
  }
  HttpResponse response = Route(request);
  Json::Value entry;
  entry["method"] = request.method;
  entry["target"] = JournalTarget(request);
  entry["headers"] = Json::Value(Json::arrayValue);
  for (const auto& [name, value] : request.headers) {
    Json::Value pair(Json::arrayValue);
    pair.append(name);
    pair.append(value);
    entry["headers"].append(pair);
  }
  std::string body = JournalBody(request);
  if (IsPrintableText(body)) {
    entry["body"] = body;
  } else {
    entry["body_hex"] = Hex(body);
  }
  entry["status"] = response.status;
  std::lock_guard lock(mutex_);
  journal_.push_back(std::move(entry));
  if (journal_.size() > kJournalSize) journal_.pop_front();
  return response;
}

}  // namespace zel::peers
