// What the reference services share: JSON reading and writing, reply builders, the update
// reply, and a journal of the requests a service received.
//
// Every service answers "GET /requests" with its journal, a JSON array of the last 1000
// requests it was sent (diagnostic paths excepted), oldest first, and "GET /requests?after=N"
// with those numbered above N:
//   {"n": 1, "method": "POST", "target": "/v1/rating", "headers": [["Content-Type", "..."], ...],
//    "body": "...", "status": 200, "reply": "..."}
// "body" and "reply" hold a body that is printable UTF-8 text; any other body is given as
// "body_hex" or "reply_hex". Where the service reads it as a message, it comes in words as well,
// as "body_text" or "reply_text" (for example url: "http://a.example/").
#pragma once
#include <json/json.h>

#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "peers/HttpServer.h"

namespace google::protobuf {
class MessageLite;
}

namespace zel::peers {

// Parses JSON text: comments allowed, nothing but blanks after the value. Never throws.
bool ParseJson(std::string_view text, Json::Value* value, std::string* error);
// Reads a JSON file whose top level must be an object; *error names the file and the fault.
bool LoadJsonObjectFile(const std::string& path, Json::Value* value, std::string* error);
// False with *error set when the object has a member not in names (catches typos in data files).
bool CheckMembers(const Json::Value& object, std::initializer_list<std::string_view> names,
                  std::string_view where, std::string* error);

// Reads a search rules file, the "rules" member of an update reply (JSON, comments allowed):
//   {"version": "1", "rules": {"<name>": {"url": "...", "style": "...", "ignore": "..."}}}
// with a non-empty version and every rule an object of texts, "url" and "style" required.
bool LoadRulesFile(const std::string& path, Json::Value* rules, std::string* error);

// One line of JSON with no blanks; non-ASCII text stays UTF-8.
std::string CompactJson(const Json::Value& value);
std::string Hex(std::string_view bytes);

// Whether given equals secret, in a time that does not depend on where they differ. secret is
// not empty.
bool SecretEquals(std::string_view given, std::string_view secret);

HttpResponse JsonReply(int status, const Json::Value& value);
HttpResponse ProtoReply(int status, const google::protobuf::MessageLite& message);
HttpResponse MethodNotAllowed(std::string allow);
HttpResponse NotFound();

// "POST /v1/update": the body must be a JSON object (the add-on's update request); the reply is
// the update object as it stands ({} when there is none).
HttpResponse UpdateReply(const HttpRequest& request, const Json::Value& update);

// A service behind HttpServer. Handle may run on several connection threads at once, so
// derived classes guard their own state.
class PeerService {
 public:
  virtual ~PeerService() = default;
  HttpResponse Handle(const HttpRequest& request);

 protected:
  virtual HttpResponse Route(const HttpRequest& request) = 0;
  // The target as the journal shows it; a service hides secrets of its addresses here.
  virtual std::string JournalTarget(const HttpRequest& request) const { return request.target; }
  // The body as the journal shows it; a service hides secrets of its bodies here.
  virtual std::string JournalBody(const HttpRequest& request) const { return request.body; }
  // A binary body or reply in words, or "" (the journal then gives only its bytes).
  virtual std::string DescribeBody(const HttpRequest&) const { return {}; }
  virtual std::string DescribeReply(const HttpRequest&, const HttpResponse&) const { return {}; }
  // False for requests of the service's own controls, which the journal leaves out.
  virtual bool Journaled(const HttpRequest&) const { return true; }

 private:
  HttpResponse Journal(const HttpRequest& request);

  std::mutex mutex_;
  std::deque<Json::Value> journal_;
  Json::UInt64 journalCount_ = 0;  // requests journaled so far, the number of the latest
};

}  // namespace zel::peers
