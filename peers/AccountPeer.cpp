// The account service; what it accepts and answers is described in AccountPeer.h.
#include "peers/AccountPeer.h"

#include <zel/hex.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string_view>

namespace zel::peers {
namespace {

constexpr std::string_view kService = "lumvex";
// Login enforces this bound by dropping the oldest session.
constexpr size_t kMaxSessions = 1000;

// Login joins its reply's pairs without escaping, so a ";" or "=" inside a value would be read as
// a separator. Bytes from 0x80 up pass, which lets UTF-8 names through; as plain signed chars they
// would be negative and fail the 0x20 test.
bool FitsAPair(std::string_view text) {
  for (unsigned char c : text) {
    if (c == ';' || c == '=' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Splits a URL-encoded form into its fields, each one of names and given once. Empty when it
// is such a form, else the fault.
std::string DecodeForm(std::string_view text, std::initializer_list<std::string_view> names,
                       std::map<std::string, std::string>* fields) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    if (piece.empty()) continue;
    size_t equals = piece.find('=');
    if (equals == std::string_view::npos) return "a field without \"=\"";
    std::string name, value;
    if (!zel::PercentDecodeBytes(piece.substr(0, equals), &name, true) ||
        !zel::PercentDecodeBytes(piece.substr(equals + 1), &value, true)) {
      return "a broken percent escape";
    }
    bool known = false;
    for (std::string_view n : names) known = known || n == name;
    if (!known) return "unknown field \"" + name + "\"";
    if (!fields->emplace(name, value).second) return "field \"" + name + "\" given twice";
  }
  return {};
}

// The query must be "service=lumvex", however encoded; empty when it is, else the fault.
std::string CheckServiceQuery(const HttpRequest& request) {
  std::map<std::string, std::string> fields;
  std::string fault = DecodeForm(request.query, {"service"}, &fields);
  if (!fault.empty()) return "the query has " + fault;
  // Indexing adds an empty text when the field is absent, so an empty query fails here too.
  if (fields["service"] != kService) return "the query must name service=lumvex";
  return {};
}

// Requests are answered on several threads and share the one device, hence the lock. Each 32-bit
// word yields up to four bytes, lowest first; 16 bytes take four words.
std::string RandomBytes(size_t n) {
  static std::random_device device;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string out;
  while (out.size() < n) {
    unsigned int word = device();
    for (int i = 0; i < 4 && out.size() < n; ++i) out.push_back(static_cast<char>(word >> 8 * i));
  }
  return out;
}

// Three bytes form a 24-bit group that is written as four 6-bit digits, with "=" for digits that
// have no input. The 16 bytes of a ticket make five full groups (20 digits) and one single byte (2
// digits and "=="), 24 characters in all.
std::string Base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

// The value of the request's "session" cookie, or empty.
std::string SessionCookie(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (!EqualsIgnoreCase(name, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t semicolon = rest.find(';');
      std::string_view cookie = Trim(rest.substr(0, semicolon));
      rest.remove_prefix(semicolon == std::string_view::npos ? rest.size() : semicolon + 1);
      // The first match wins, across repeated Cookie headers as well. The cookie's name is
      // compared with its case, unlike the header's, and 8 is the length of "session=".
      if (cookie.starts_with("session=")) return std::string(cookie.substr(8));
    }
  }
  return {};
}

// An absent optional member leaves *out untouched, so the caller's default survives.
bool ReadText(const Json::Value& user, const char* member, bool required, std::string* out,
              const std::string& where, std::string* error) {
  if (!user.isMember(member) && !required) return true;
  // Indexing a const value for a missing member gives a null value, so a missing required text
  // fails isString. That test has to come first: asString is reached only for real texts.
  if (!user[member].isString() || (required && user[member].asString().empty())) {
    *error = where + ": \"" + member + "\" must be a" + (required ? " non-empty" : "") + " text";
    return false;
  }
  *out = user[member].asString();
  return true;
}

}  // namespace

bool AccountPeer::Load(const std::string& dataPath, std::string* error) {
  Json::Value data;
  if (!LoadJsonObjectFile(dataPath, &data, error) ||
      !CheckMembers(data, {"users"}, dataPath, error)) {
    return false;
  }
  const Json::Value& users = data["users"];
  if (!users.isObject()) {
    *error = dataPath + ": \"users\" must be an object";
    return false;
  }
  for (const std::string& userName : users.getMemberNames()) {
    std::string where = dataPath + ": user \"" + userName + "\"";
    const Json::Value& entry = users[userName];
    if (!entry.isObject()) {
      *error = where + ": must be an object";
      return false;
    }
    User user;
    // Set before the members are read, as the default that an absent "name" leaves in place.
    user.name = userName;
    if (!CheckMembers(entry, {"password", "uuid", "name", "confirmed"}, where, error) ||
        !ReadText(entry, "password", true, &user.password, where, error) ||
        !ReadText(entry, "uuid", true, &user.uuid, where, error) ||
        !ReadText(entry, "name", false, &user.name, where, error)) {
      return false;
    }
    if (entry.isMember("confirmed")) {
      if (!entry["confirmed"].isBool()) {
        *error = where + ": \"confirmed\" must be true or false";
        return false;
      }
      user.confirmed = entry["confirmed"].asBool();
    }
    // The password is not checked here because it does not appear in the reply's pairs. An empty
    // user name is refused since Login turns such a form away.
    if (userName.empty() || !FitsAPair(userName) || !FitsAPair(user.uuid) ||
        !FitsAPair(user.name)) {
      *error = where + ": names and ids may not hold \";\", \"=\" or control characters";
      return false;
    }
    // The only place that changes users_. Login and Sessions read the map without a lock for it,
    // so loading must be over before requests are served.
    users_[userName] = std::move(user);
  }
  return true;
}

// The path is matched before the method, so a wrong method on a known path gets a 405 and not the
// answer for an unknown path.
HttpResponse AccountPeer::Route(const HttpRequest& request) {
  if (request.path == "/elogin") {
    if (request.method != "POST") return MethodNotAllowed("POST");
    return Login(request);
  }
  if (request.path == "/logout") {
    if (request.method != "POST") return MethodNotAllowed("POST");
    return Logout(request);
  }
  if (request.path == "/sessions") {
    if (request.method != "GET") return MethodNotAllowed("GET");
    return Sessions();
  }
  return NotFound();
}

HttpResponse AccountPeer::Login(const HttpRequest& request) {
  if (std::string fault = CheckServiceQuery(request); !fault.empty()) {
    return HttpResponse::Text(400, fault);
  }
  const std::string* type = request.Header("Content-Type");
  // Cuts off parameters: "application/x-www-form-urlencoded; charset=utf-8" passes. Without a ";"
  // find gives npos and the whole text is compared.
  if (!type || !EqualsIgnoreCase(Trim(std::string_view(*type).substr(0, type->find(';'))),
                                 "application/x-www-form-urlencoded")) {
    return HttpResponse::Text(415, "the body must be application/x-www-form-urlencoded");
  }
  std::map<std::string, std::string> form;
  if (std::string fault = DecodeForm(request.body, {"username", "password", "service"}, &form);
      !fault.empty()) {
    return HttpResponse::Text(400, "the form has " + fault);
  }
  if (form["username"].empty() || form["password"].empty()) {
    return HttpResponse::Text(400, "the form needs a username and a password");
  }
  if (form["service"] != kService)
    return HttpResponse::Text(400, "the form must name service=lumvex");

  auto user = users_.find(form["username"]);
  // Compared even for an unknown user, so that the answer takes as long either way.
  bool matches = SecretEquals(form["password"],
                              user != users_.end() ? user->second.password : std::string(" "));
  // Both tests are needed: a password of one blank equals the text compared for an unknown user,
  // and only the user test refuses it.
  if (user == users_.end() || !matches) {
    return HttpResponse::Text(403, "wrong user name or password");
  }
  Session session{Hex(RandomBytes(16)), user->first};
  {
    std::lock_guard lock(mutex_);
    sessions_.push_back(session);
    // Each login adds one session under the lock, so removing one restores the bound: 1001 become
    // 1000. New sessions go to the back, which makes the front the oldest.
    if (sessions_.size() > kMaxSessions) sessions_.erase(sessions_.begin());
  }
  HttpResponse response;
  response.contentType = "text/plain; charset=utf-8";
  // The ticket is only sent, not stored; a logout is matched by the session cookie alone.
  response.body = "uuid=" + user->second.uuid + ";tgt=" + Base64(RandomBytes(16)) +
                  ";name=" + user->second.name + ";username=" + user->first +
                  ";confirmed=" + (user->second.confirmed ? "true" : "false");
  response.headers.emplace_back("Set-Cookie", "session=" + session.id + "; Path=/; HttpOnly");
  return response;
}

HttpResponse AccountPeer::Logout(const HttpRequest& request) {
  if (std::string fault = CheckServiceQuery(request); !fault.empty()) {
    return HttpResponse::Text(400, fault);
  }
  std::string id = SessionCookie(request);
  std::lock_guard lock(mutex_);
  // Without a cookie the id is empty and nothing is removed.
  std::erase_if(sessions_, [&](const Session& s) { return !id.empty() && s.id == id; });
  return HttpResponse{};
}

HttpResponse AccountPeer::Sessions() {
  // Typed as an array from the start, so that no sessions gives [] and not null.
  Json::Value all(Json::arrayValue);
  std::lock_guard lock(mutex_);
  for (const Session& session : sessions_) {
    Json::Value entry;
    entry["username"] = session.userName;
    // at() finds every name, because Login takes it from a key of users_ and no user is removed.
    entry["uuid"] = users_.at(session.userName).uuid;
    all.append(entry);
  }
  return JsonReply(200, all);
}

std::string AccountPeer::JournalBody(const HttpRequest& request) const {
  if (request.path != "/elogin") return request.body;
  // Every piece that names the password, however its name is encoded, loses its value.
  std::string shown = request.body;
  for (size_t start = 0; start <= shown.size();) {
    size_t end = std::min(shown.find('&', start), shown.size());
    std::string_view piece = std::string_view(shown).substr(start, end - start);
    size_t equals = piece.find('=');
    std::string name;
    if (equals != std::string_view::npos &&
        zel::PercentDecodeBytes(piece.substr(0, equals), &name, true) && name == "password") {
      constexpr std::string_view kHidden = "<password>";
      shown.replace(start + equals + 1, end - start - equals - 1, kHidden);
      end = start + equals + 1 + kHidden.size();
    }
    start = end + 1;
  }
  return shown;
}

}  // namespace zel::peers
