/*
 * Turns each request into a reply and a journal entry around the Route that a derived service
 * supplies, and holds the JSON, text and reply helpers used on the way. PeerService::Handle sends
 * the journal path to Journal; for other paths it calls Route first, then builds the entry through
 * the virtual hooks. The journal and its counter are the state shared between connection threads,
 * and both are touched only under mutex_. The data file loaders report the first fault they meet
 * through *error and stop there.
 */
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
    // Number of continuation bytes that must follow the lead byte.
    size_t extra;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte, no overlong forms
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They end
    // in the last branch, as does a continuation byte with no lead before it.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      // After 0xE0, a second byte under 0xA0 would encode a value below U+0800, which fits in two
      // bytes. The bounds for 0xF0 and 0xF4 likewise keep four-byte forms within U+10000 to
      // U+10FFFF.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its bytes are read: with 2 bytes
    // left and extra = 2, the third would lie past the end.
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
  // Nesting beyond this limit makes the reader throw instead of returning false, so the catch
  // below is what turns it into an ordinary failure.
  builder["stackLimit"] = 200;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string message;
  try {
    if (reader->parse(text.data(), text.data() + text.size(), value, &message)) return true;
  } catch (const std::exception& e) {
    message = e.what();
  }
  // error may be null, for callers that only need to know whether the text parsed.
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
    // The parser's message spans lines; the user gets one.
    std::string line;
    for (char c : parseError) {
      if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
        if (!line.empty() && line.back() != ' ') line += ' ';
      } else {
        line += c;
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.starts_with("* ")) line.erase(0, 2);
    *error = path + ": not valid JSON: " + line;
    return false;
  }
  if (!value->isObject()) {
    *error = path + ": the top level must be a JSON object";
    return false;
  }
  return true;
}

bool LoadRulesFile(const std::string& path, Json::Value* rules, std::string* error) {
  // CheckMembers refuses extra members but does not notice absent ones; the type checks that
  // follow catch those, since an absent member reads as null.
  if (!LoadJsonObjectFile(path, rules, error) ||
      !CheckMembers(*rules, {"version", "rules"}, path, error)) {
    return false;
  }
  if (!(*rules)["version"].isString() || (*rules)["version"].asString().empty()) {
    *error = path + ": \"version\" must be a non-empty text";
    return false;
  }
  const Json::Value& all = (*rules)["rules"];
  if (!all.isObject()) {
    *error = path + ": \"rules\" must be an object";
    return false;
  }
  for (const std::string& name : all.getMemberNames()) {
    const Json::Value& rule = all[name];
    std::string where = path + ": rule \"" + name + "\"";
    if (!rule.isObject()) {
      *error = where + " must be an object";
      return false;
    }
    if (!CheckMembers(rule, {"url", "style", "ignore"}, where, error)) return false;
    for (const char* member : {"url", "style"}) {
      if (!rule[member].isString()) {
        *error = where + ": \"" + member + "\" must be a text";
        return false;
      }
    }
    if (rule.isMember("ignore") && !rule["ignore"].isString()) {
      *error = where + ": \"ignore\" must be a text";
      return false;
    }
  }
  return true;
}

bool CheckMembers(const Json::Value& object, std::initializer_list<std::string_view> names,
                  std::string_view where, std::string* error) {
  // Listing the names needs an object (or null), so callers check the type first.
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
  builder["commentStyle"] = "None";  // the comments of a data file stay in the file
  return Json::writeString(builder, value);
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a negative char would index before kDigits. 0xAF gives "af".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool SecretEquals(std::string_view given, std::string_view secret) {
  // The length has to count on its own because the loop repeats the secret: "abab" against "ab"
  // differs in no byte, yet must not match.
  unsigned char difference = given.size() == secret.size() ? 0 : 1;
  // There is no early exit, so the running time follows the length of given. The remainder keeps
  // the index inside secret, and is why secret must not be empty.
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
  // On failure the half-built response is dropped for a plain 500.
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
  // An update that is not an object, such as a null value, is sent as {} so the client can rely on
  // getting an object.
  return JsonReply(200, update.isObject() ? update : Json::Value(Json::objectValue));
}

namespace {

// Puts text under name, other bytes under name_hex, and the words, when given, under name_text.
void JournalBytes(Json::Value* entry, const std::string& name, const std::string& bytes,
                  const std::string& words) {
  // Raw bytes that are not UTF-8 would spoil the journal's JSON, hence the hex form. An empty body
  // counts as text and is stored as "".
  if (IsPrintableText(bytes)) {
    (*entry)[name] = bytes;
  } else {
    (*entry)[name + "_hex"] = Hex(bytes);
  }
  if (!words.empty()) (*entry)[name + "_text"] = words;
}

}  // namespace

HttpResponse PeerService::Journal(const HttpRequest& request) {
  if (request.method != "GET") return MethodNotAllowed("GET");
  Json::UInt64 after = 0;
  if (!request.query.empty()) {
    const std::string_view query = request.query;
    // 6 is the length of "after=". At most 19 digits are taken, and the largest such number is
    // below 2^64, so stoull cannot overflow and throw.
    if (!query.starts_with("after=") || query.size() == 6 || query.size() > 6 + 19 ||
        query.find_first_not_of("0123456789", 6) != std::string_view::npos) {
      return HttpResponse::Text(400, "the journal takes ?after=NUMBER");
    }
    after = std::stoull(std::string(query.substr(6)));
  }
  Json::Value all(Json::arrayValue);
  // Held until the reply is built, so no entry is added or dropped during the walk.
  std::lock_guard lock(mutex_);
  for (const Json::Value& entry : journal_) {
    if (entry["n"].asUInt64() > after) all.append(entry);
  }
  return JsonReply(200, all);
}

HttpResponse PeerService::Handle(const HttpRequest& request) {
  if (request.path == "/requests") return Journal(request);
  // Runs without the lock, so a slow request does not hold up others or readers of the journal.
  HttpResponse response = Route(request);
  if (!Journaled(request)) return response;
  Json::Value entry;
  entry["method"] = request.method;
  entry["target"] = JournalTarget(request);
  // Pairs in an array keep repeated names and their order, which an object would lose.
  entry["headers"] = Json::Value(Json::arrayValue);
  for (const auto& [name, value] : request.headers) {
    Json::Value pair(Json::arrayValue);
    pair.append(name);
    pair.append(value);
    entry["headers"].append(pair);
  }
  JournalBytes(&entry, "body", JournalBody(request), DescribeBody(request));
  entry["status"] = response.status;
  JournalBytes(&entry, "reply", response.body, DescribeReply(request, response));
  std::lock_guard lock(mutex_);
  // Numbering and appending share one lock, which keeps the deque in ascending order. Numbers
  // follow the order in which requests finish, not arrive, and are not reused: after 1001 entries
  // the journal holds 2 to 1001.
  entry["n"] = ++journalCount_;
  journal_.push_back(std::move(entry));
  if (journal_.size() > kJournalSize) journal_.pop_front();
  return response;
}

}  // namespace zel::peers
