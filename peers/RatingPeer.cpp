// The rating service.
//
// Data file (JSON, comments allowed; every member optional, no others accepted):
//   {
//     "ratings": {                       // per site key: the rating object sent for it, as is
//       "good.example": {"rating": {"value": 90, "weight": 80},
//                        "flags": {"news": 1}, "ttl": 3600},
//       "phish.example": {"rating": {"value": 5, "weight": 90}, "ttl": 600,
//                         "phishing": {"phishing_url": 2, "phishing_domain": 2,
//                                      "phishing_ttl": 600}}
//     },
//     "votes": {                         // the user's earlier votes, per site key
//       "good.example": {"rating": 75, "flags": {"news": 1}}
//     },
//     "update": {                        // the update reply, as is
//       "plugin": {"version": "20110826", "release_notes": "http://..."},
//       "rules": {"version": "1", "rules": {"<name>": {"url": "...", "style": "...",
//                                                       "ignore": "..."}}}
//     }
//   }
// Site keys match exactly, else ignoring ASCII case; replies always name the key asked for.
//
// Requests and replies:
//   GET  /v2/rating/<site key>  {"ratings": {"<key>": <rating>, "vote": <earlier vote>}}; the
//        "vote" entry only when the user voted on the site. A site without data gets
//        {"rating": {"value": -1, "weight": -1}, "ttl": 3600}. No key: 400.
//   POST /v1/rating  {"uris": ["a", "b"]}  gives  {"ratings": {...}}, one entry per site with
//        data; sites without data are left out. A body of another shape: 400.
//   PUT  /v1/vote/uri  {"uri": "<key>", "vote": {...}}: recorded, 200 with {}. The vote becomes
//        the site's earlier vote in later single-site replies; with --votes it is appended to
//        the file as one JSON line {"uri": ..., "vote": ...}, and those lines are read back as
//        earlier votes at the next start. Other shapes: 400.
//   POST /v1/update  the "update" object ({} without one), whatever the request's versions.
//   GET  /votes  the votes received by this run, in order: [{"uri": ..., "vote": ...}, ...].
// With the header "TestZEL: generate_random_values" every site, with data or not, gets the
// made-up rating of MadeUpRating.h. Votes and updates do not depend on the header.
#include "peers/RatingPeer.h"

#include <iostream>

#include "peers/MadeUpRating.h"

namespace zel::peers {
namespace {

constexpr std::string_view kSingleSitePrefix = "/v2/rating/";

bool IsTestMode(const HttpRequest& request) {
  const std::string* header = request.Header("TestZEL");
  return header && *header == "generate_random_values";
}

Json::Value MadeUpJson(std::string_view siteKey) {
  MadeUpRating made = MakeUpRating(siteKey);
  Json::Value rating;
  rating["rating"]["value"] = made.value;
  rating["rating"]["weight"] = made.weight;
  for (int i = 0; i < 10; ++i) rating["flags"][kFlagNames[i]] = made.flags[i] ? 1 : 0;
  rating["ttl"] = made.ttl;
  return rating;
}

}  // namespace

bool RatingPeer::Load(const std::string& dataPath, const std::string& votesPath,
                      std::string* error) {
  Json::Value data;
  if (!LoadJsonObjectFile(dataPath, &data, error) ||
      !CheckMembers(data, {"ratings", "votes", "update"}, dataPath, error)) {
    return false;
  }
  for (const char* member : {"ratings", "votes", "update"}) {
    if (data.isMember(member) && !data[member].isObject()) {
      *error = dataPath + ": \"" + member + "\" must be an object";
      return false;
    }
  }
  if (data.isMember("ratings")) ratings_ = data["ratings"];
  if (data.isMember("update")) update_ = data["update"];
  for (const std::string& key : data["votes"].getMemberNames()) votes_[key] = data["votes"][key];

  if (votesPath.empty()) return true;
  {
    std::ifstream earlier(votesPath);
    std::string line;
    for (int number = 1; std::getline(earlier, line); ++number) {
      Json::Value vote;
      if (line.empty()) continue;
      if (ParseJson(line, &vote, nullptr) && vote.isObject() && vote["uri"].isString() &&
          vote["vote"].isObject()) {
        votes_[vote["uri"].asString()] = vote["vote"];
      } else {
        // A line cut short by an earlier crash must not keep the service from starting.
        std::cerr << "zel-peers: " << votesPath << ":" << number << ": skipped, not a vote\n";
      }
    }
  }
  votesFile_.open(votesPath, std::ios::app);
  if (!votesFile_) {
    *error = votesPath + ": cannot open the votes file for appending";
    return false;
  }
  return true;
}

const Json::Value* RatingPeer::FindRating(const std::string& siteKey) const {
  if (const Json::Value* found = ratings_.find(siteKey.data(), siteKey.data() + siteKey.size())) {
    return found;
  }
  for (const std::string& key : ratings_.getMemberNames()) {
    if (EqualsIgnoreCase(key, siteKey)) return &ratings_[key];
  }
  return nullptr;
}

HttpResponse RatingPeer::Route(const HttpRequest& request) {
  const std::string& path = request.path;
  if (path.starts_with(kSingleSitePrefix)) {
    if (request.method != "GET") return MethodNotAllowed("GET");
    std::string siteKey = path.substr(kSingleSitePrefix.size());
    if (siteKey.empty()) return HttpResponse::Text(400, "no site key");
    return SingleSite(request, siteKey);
  }
  if (path == "/v1/rating") {
    if (request.method != "POST") return MethodNotAllowed("POST");
    return Batch(request);
  }
  if (path == "/v1/vote/uri") {
    if (request.method != "PUT") return MethodNotAllowed("PUT");
    return Vote(request);
  }
  if (path == "/v1/update") return UpdateReply(request, update_);
  if (path == "/votes") {
    if (request.method != "GET") return MethodNotAllowed("GET");
    return Votes();
  }
  return NotFound();
}

HttpResponse RatingPeer::SingleSite(const HttpRequest& request, const std::string& siteKey) {
  Json::Value reply;
  Json::Value& rating = reply["ratings"][siteKey];
  if (IsTestMode(request)) {
    rating = MadeUpJson(siteKey);
  } else if (const Json::Value* found = FindRating(siteKey)) {
    rating = *found;
  } else {
    rating["rating"]["value"] = -1;
    rating["rating"]["weight"] = -1;
    rating["ttl"] = 3600;
  }
  // A site named "vote" cannot carry a vote entry beside it.
  if (siteKey != "vote") {
    std::lock_guard lock(mutex_);
    auto vote = votes_.find(siteKey);
    if (vote != votes_.end()) reply["ratings"]["vote"] = vote->second;
  }
  return JsonReply(200, reply);
}

HttpResponse RatingPeer::Batch(const HttpRequest& request) {
  Json::Value body;
  if (!ParseJson(request.body, &body, nullptr) || !body.isObject() || !body["uris"].isArray()) {
    return HttpResponse::Text(400, "expected {\"uris\": [...]}");
  }
  bool testMode = IsTestMode(request);
  Json::Value reply;
  reply["ratings"] = Json::Value(Json::objectValue);
  for (const Json::Value& uri : body["uris"]) {
    if (!uri.isString()) return HttpResponse::Text(400, "every uri must be a string");
    std::string siteKey = uri.asString();
    if (testMode) {
      reply["ratings"][siteKey] = MadeUpJson(siteKey);
    } else if (const Json::Value* found = FindRating(siteKey)) {
      reply["ratings"][siteKey] = *found;
    }
  }
  return JsonReply(200, reply);
}

HttpResponse RatingPeer::Vote(const HttpRequest& request) {
  Json::Value body;
  if (!ParseJson(request.body, &body, nullptr) || !body.isObject() || !body["uri"].isString() ||
      body["uri"].asString().empty() || !body["vote"].isObject()) {
    return HttpResponse::Text(400, "expected {\"uri\": \"<site key>\", \"vote\": {...}}");
  }
  Json::Value record;
  record["uri"] = body["uri"];
  record["vote"] = body["vote"];
  std::lock_guard lock(mutex_);
  votes_[body["uri"].asString()] = body["vote"];
  received_.append(record);
  if (votesFile_.is_open()) {
    votesFile_ << CompactJson(record) << '\n';
    votesFile_.flush();
    if (!votesFile_) return HttpResponse::Text(500, "cannot write the votes file");
  }
  return JsonReply(200, Json::Value(Json::objectValue));
}

HttpResponse RatingPeer::Votes() {
  std::lock_guard lock(mutex_);
  return JsonReply(200, received_);
}

}  // namespace zel::peers
