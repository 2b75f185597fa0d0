// The phishing service.
//
// Data file (JSON, comments allowed; every member optional, no others accepted):
//   {
//     "ttl": 3600,                                  // lifetime sent with listed verdicts
//     "urls": ["http://phish.example/login"],       // addresses listed as phishing, exactly
//     "domains": ["evil.example"],                  // hosts listed with all their subdomains
//     "verdicts": {                                 // exact replies for exact addresses: only
//       "http://odd.example/": {"phishing_url": 2}  // the fields given are set in the reply
//     }
//   }
//
// POST /P/<client key> with a serialized All.Phishing.Request (its "url" set) answers a
// serialized All.Phishing.Response: the address's entry of "verdicts" when it has one;
// otherwise phishing_url 2 when the address is listed or its host lies in a listed domain (1
// if not), phishing_domain 2 when the host lies in a listed domain (1 if not), and phishing_ttl
// the "ttl". A wrong client key gives 403, a body that does not parse or has no address 400.
// The journal shows the key as "<client key>" or "<wrong key>", never the text sent, and the
// messages in words as well as in bytes.
#include "peers/PhishingPeer.h"

#include "zel_gpb.pb.h"

namespace zel::peers {
namespace {

constexpr std::string_view kPrefix = "/P/";

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The host of an address, lower case, without user information, port or a final dot.
std::string HostOf(std::string_view address) {
  size_t scheme = address.find("://");
  std::string_view rest = scheme == std::string_view::npos ? address : address.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  size_t colon = rest.rfind(':');
  if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
    rest = rest.substr(0, colon);
  }
  if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  return Lower(rest);
}

bool ReadInt(const Json::Value& value, int* out) {
  if (!value.isInt()) return false;
  *out = value.asInt();
  return true;
}

bool ReadStrings(const Json::Value& data, const char* member, std::set<std::string>* out,
                 bool lower, const std::string& where, std::string* error) {
  if (!data.isMember(member)) return true;
  if (!data[member].isArray()) {
    *error = where + ": \"" + member + "\" must be an array of texts";
    return false;
  }
  for (const Json::Value& item : data[member]) {
    if (!item.isString()) {
      *error = where + ": \"" + member + "\" must be an array of texts";
      return false;
    }
    out->insert(lower ? Lower(item.asString()) : item.asString());
  }
  return true;
}

}  // namespace

bool PhishingPeer::Load(const std::string& dataPath, std::string clientKey, std::string* error) {
  clientKey_ = std::move(clientKey);
  if (clientKey_.empty()) {
    *error = "the client key must not be empty";
    return false;
  }
  Json::Value data;
  if (!LoadJsonObjectFile(dataPath, &data, error) ||
      !CheckMembers(data, {"ttl", "urls", "domains", "verdicts"}, dataPath, error) ||
      !ReadStrings(data, "urls", &urls_, false, dataPath, error) ||
      !ReadStrings(data, "domains", &domains_, true, dataPath, error)) {
    return false;
  }
  if (data.isMember("ttl") && !ReadInt(data["ttl"], &ttl_)) {
    *error = dataPath + ": \"ttl\" must be a 32-bit integer";
    return false;
  }
  if (data.isMember("verdicts")) {
    verdicts_ = data["verdicts"];
    if (!verdicts_.isObject()) {
      *error = dataPath + ": \"verdicts\" must be an object";
      return false;
    }
    for (const std::string& address : verdicts_.getMemberNames()) {
      const Json::Value& verdict = verdicts_[address];
      std::string where = dataPath + ": verdict for \"" + address + "\"";
      if (!verdict.isObject()) {
        *error = where + ": must be an object";
        return false;
      }
      if (!CheckMembers(verdict, {"phishing_url", "phishing_domain", "phishing_ttl"}, where,
                        error)) {
        return false;
      }
      for (const std::string& field : verdict.getMemberNames()) {
        int unused;
        if (!ReadInt(verdict[field], &unused)) {
          *error = where + ": \"" + field + "\" must be a 32-bit integer";
          return false;
        }
      }
    }
  }
  return true;
}

bool PhishingPeer::KeyMatches(std::string_view key) const { return SecretEquals(key, clientKey_); }

std::string PhishingPeer::JournalTarget(const HttpRequest& request) const {
  if (!request.path.starts_with(kPrefix)) return request.target;
  std::string_view key = std::string_view(request.path).substr(kPrefix.size());
  return std::string(kPrefix) + (KeyMatches(key) ? "<client key>" : "<wrong key>");
}

std::string PhishingPeer::DescribeBody(const HttpRequest& request) const {
  zel_gpb::All::Phishing::Request question;
  if (!question.ParseFromString(request.body) || !question.has_url()) return {};
  return "url: " + CompactJson(question.url());
}

std::string PhishingPeer::DescribeReply(const HttpRequest&, const HttpResponse& response) const {
  zel_gpb::All::Phishing::Response verdict;
  if (response.contentType != "application/octet-stream" ||
      !verdict.ParseFromString(response.body)) {
    return {};
  }
  std::string words;
  auto field = [&words](bool present, const char* name, int value) {
    if (!present) return;
    if (!words.empty()) words += ", ";
    words += std::string(name) + ": " + std::to_string(value);
  };
  field(verdict.has_phishing_url(), "phishing_url", verdict.phishing_url());
  field(verdict.has_phishing_domain(), "phishing_domain", verdict.phishing_domain());
  field(verdict.has_phishing_ttl(), "phishing_ttl", verdict.phishing_ttl());
  return words.empty() ? "(no field)" : words;
}

HttpResponse PhishingPeer::Route(const HttpRequest& request) {
  if (!request.path.starts_with(kPrefix)) return NotFound();
  if (request.method != "POST") return MethodNotAllowed("POST");
  if (!KeyMatches(std::string_view(request.path).substr(kPrefix.size()))) {
    return HttpResponse::Text(403, "unknown client key");
  }
  zel_gpb::All::Phishing::Request question;
  if (!question.ParseFromString(request.body)) {
    return HttpResponse::Text(400, "the body is not a phishing request");
  }
  if (!question.has_url() || question.url().empty()) {
    return HttpResponse::Text(400, "the phishing request has no address");
  }
  const std::string& address = question.url();
  zel_gpb::All::Phishing::Response verdict;
  if (const Json::Value* exact = verdicts_.find(address.data(), address.data() + address.size())) {
    if (exact->isMember("phishing_url")) verdict.set_phishing_url((*exact)["phishing_url"].asInt());
    if (exact->isMember("phishing_domain")) {
      verdict.set_phishing_domain((*exact)["phishing_domain"].asInt());
    }
    if (exact->isMember("phishing_ttl")) verdict.set_phishing_ttl((*exact)["phishing_ttl"].asInt());
    return ProtoReply(200, verdict);
  }
  std::string host = HostOf(address);
  bool domainListed = false;
  for (std::string_view domain = host; !domain.empty() && !domainListed;) {
    domainListed = domains_.count(std::string(domain)) > 0;
    size_t dot = domain.find('.');
    domain = dot == std::string_view::npos ? std::string_view() : domain.substr(dot + 1);
  }
  bool urlListed = domainListed || urls_.count(address) > 0;
  verdict.set_phishing_url(urlListed ? 2 : 1);
  verdict.set_phishing_domain(domainListed ? 2 : 1);
  verdict.set_phishing_ttl(ttl_);
  return ProtoReply(200, verdict);
}

}  // namespace zel::peers
