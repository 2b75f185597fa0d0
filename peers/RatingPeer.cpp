// The rating service.
//
// Data file (JSON, comments allowed; every member optional, no others accepted):
//   {
//     "ratings": {                       // per site key: the rating object sent for it
//       "good.example": {"rating": {"value": 90, "weight": 80},
//                        "flags": {"news": 1}, "ttl": 3600},
//       "phish.example": {"rating": {"value": 5, "weight": 90}, "ttl": 600,
//                         "phishing": {"phishing_url": 2, "phishing_domain": 2,
//                                      "phishing_ttl": 600}}
//     },
//     "votes": {                         // earlier votes, per site key
//       "good.example": {"rating": 75, "flags": {"news": 1}}
//     },
//     "update": {                        // the update reply, as is
//       "plugin": {"version": "20110826", "release_notes": "http://..."},
//       "rules": {"version": "1", "rules": {"<name>": {"url": "...", "style": "...",
//                                                       "ignore": "..."}}}
//     }
//   }
// Search rules file (--rules, see LoadRulesFile): the update reply's "rules" member; it replaces
//   the data's.
//
// Storage: an SQLite database (--db FILE, else one in memory) with the tables
//   ratings(site, object): the data's rating objects, loaded anew at every start;
//   votes(n, site, vote): every vote received, oldest first, kept across runs. The data's
//   "votes" go in once, when the database holds no vote yet.
//
// How votes change a site's rating. A site without votes is served its data object as it
// stands. With votes, the served value is the weighted mean of the data's value, counting as
// many points as its weight, and of each vote's mark (the vote's "rating", 0 to 100), counting
// 5 points each; a vote without a mark (-1) counts for the categories only. The served weight
// is the data's weight plus 5 per marked vote, at most 100. A data rating of -1 (value or
// weight) counts no points; with no points at all, value and weight stay -1. A category is set
// when the data sets it or when at least half of the site's votes choose it. Other members of
// the data object ("ttl", "phishing") stay; a site without data gets a "ttl" of 3600.
// For example value 74 at weight 20, and one vote of 100: (74 * 20 + 100 * 5) / 25 = 79.2,
// served as value 79, weight 25.
//
// Site keys match exactly, else ignoring ASCII case; votes count for the key exactly as voted.
// Replies always name the key asked for.
//
// Requests and replies:
//   GET  /v2/rating/<site key>  {"ratings": {"<key>": <rating>, "vote": <latest vote>}}; the
//        "vote" entry only when there is a vote on the site. A site with neither data nor votes
//        gets {"rating": {"value": -1, "weight": -1}, "ttl": 3600}. No key: 400.
//   POST /v1/rating  {"uris": ["a", "b"]}  gives  {"ratings": {...}}, one entry per site with
//        data or votes; other sites are left out. A body of another shape: 400.
//   PUT  /v1/vote/uri  {"uri": "<key>", "vote": {...}}: stored, 200 with {}. Other shapes: 400.
//   POST /v1/update  the "update" object ({} without one), whatever the request's versions.
//   GET  /votes  the votes received by this run, in order: [{"uri": ..., "vote": ...}, ...].
// With the header "TestZEL: generate_random_values" every site, with data or not, gets the
// made-up rating of MadeUpRating.h. Votes and updates do not depend on the header.
#include "peers/RatingPeer.h"

#include <cmath>

#include "peers/MadeUpRating.h"

namespace zel::peers {
namespace {

constexpr std::string_view kSingleSitePrefix = "/v2/rating/";
constexpr int kPointsPerVote = 5;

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

// A number from 0 to 100, or -1.
int Score(const Json::Value& value) {
  if (!value.isInt()) return -1;
  int score = value.asInt();
  return score >= 0 && score <= 100 ? score : -1;
}

bool IsSet(const Json::Value& flags, const char* name) {
  if (!flags.isObject()) return false;
  const Json::Value& flag = flags[name];
  return (flag.isIntegral() && flag.asLargestInt() != 0) || (flag.isBool() && flag.asBool());
}

// One prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement_ != nullptr; }
  Statement& Bind(int index, const std::string& text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  bool Row() { return statement_ && sqlite3_step(statement_) == SQLITE_ROW; }
  bool Done() { return statement_ && sqlite3_step(statement_) == SQLITE_DONE; }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

Json::Value ServedRating(const Json::Value* base, const std::vector<Json::Value>& votes) {
  if (votes.empty()) return base ? *base : Json::Value();
  Json::Value served = base && base->isObject() ? *base : Json::Value(Json::objectValue);
  const Json::Value& rating = served["rating"];
  int value = rating.isObject() ? Score(rating["value"]) : -1;
  int weight = rating.isObject() ? Score(rating["weight"]) : -1;
  long points = 0, sum = 0;
  if (value >= 0 && weight >= 0) {
    points = weight;
    sum = static_cast<long>(value) * weight;
  }
  for (const Json::Value& vote : votes) {
    int mark = Score(vote["rating"]);
    if (mark < 0) continue;
    points += kPointsPerVote;
    sum += static_cast<long>(mark) * kPointsPerVote;
  }
  if (points > 0) {
    served["rating"]["value"] = static_cast<int>(std::lround(static_cast<double>(sum) / points));
    served["rating"]["weight"] = static_cast<int>(std::min(points, 100L));
  } else {
    served["rating"]["value"] = -1;
    served["rating"]["weight"] = -1;
  }
  Json::Value flags(Json::objectValue);
  for (const char* name : kFlagNames) {
    size_t chosen = 0;
    for (const Json::Value& vote : votes) chosen += IsSet(vote["flags"], name) ? 1 : 0;
    flags[name] = IsSet(served["flags"], name) || 2 * chosen >= votes.size() ? 1 : 0;
  }
  served["flags"] = flags;
  if (!served.isMember("ttl")) served["ttl"] = 3600;
  return served;
}

RatingPeer::~RatingPeer() { sqlite3_close(db_); }

bool RatingPeer::Exec(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message ? message : "database error";
  sqlite3_free(message);
  return false;
}

bool RatingPeer::Load(const std::string& dataPath, const std::string& dbPath,
                      const std::string& rulesPath, std::string* error) {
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
  for (const std::string& key : data["votes"].getMemberNames()) {
    if (!data["votes"][key].isObject()) {
      *error = dataPath + ": the vote on \"" + key + "\" must be an object";
      return false;
    }
  }
  if (data.isMember("update")) update_ = data["update"];
  if (!rulesPath.empty()) {
    Json::Value rules;
    if (!LoadRulesFile(rulesPath, &rules, error)) return false;
    update_["rules"] = rules;
  }

  const std::string where = dbPath.empty() ? std::string("the database") : dbPath;
  if (sqlite3_open_v2(dbPath.empty() ? ":memory:" : dbPath.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = where + ": cannot open the database: " + sqlite3_errmsg(db_);
    return false;
  }
  sqlite3_busy_timeout(db_, 5000);
  std::string problem;
  if (!Exec("BEGIN IMMEDIATE;"
            "CREATE TABLE IF NOT EXISTS ratings(site TEXT PRIMARY KEY, object TEXT NOT NULL);"
            "CREATE TABLE IF NOT EXISTS votes(n INTEGER PRIMARY KEY, site TEXT NOT NULL,"
            " vote TEXT NOT NULL);"
            "CREATE INDEX IF NOT EXISTS votes_by_site ON votes(site);"
            "DELETE FROM ratings;",
            &problem)) {
    *error = where + ": " + problem;
    return false;
  }
  bool ok = true;
  const Json::Value& ratings = data["ratings"];
  for (const std::string& key : ratings.getMemberNames()) {
    Statement insert(db_, "INSERT OR REPLACE INTO ratings(site, object) VALUES(?1, ?2)");
    ok = ok && insert.Bind(1, key).Bind(2, CompactJson(ratings[key])).Done();
  }
  Statement anyVote(db_, "SELECT 1 FROM votes LIMIT 1");
  if (ok && !anyVote.Row()) {
    const Json::Value& votes = data["votes"];
    for (const std::string& key : votes.getMemberNames()) {
      Statement insert(db_, "INSERT INTO votes(site, vote) VALUES(?1, ?2)");
      ok = ok && insert.Bind(1, key).Bind(2, CompactJson(votes[key])).Done();
    }
  }
  if (!ok || !Exec("COMMIT", &problem)) {
    *error = where + ": cannot store the data: " + sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

std::optional<Json::Value> RatingPeer::FindRating(const std::string& siteKey) {
  // The exact key sorts first, then one that differs only in ASCII case.
  Statement find(db_,
                 "SELECT object FROM ratings WHERE site = ?1 COLLATE NOCASE "
                 "ORDER BY site = ?1 DESC LIMIT 1");
  Json::Value object;
  if (!find.Bind(1, siteKey).Row() || !ParseJson(find.Text(0), &object, nullptr)) return {};
  return object;
}

std::vector<Json::Value> RatingPeer::FindVotes(const std::string& siteKey) {
  Statement find(db_, "SELECT vote FROM votes WHERE site = ?1 ORDER BY n");
  find.Bind(1, siteKey);
  std::vector<Json::Value> votes;
  while (find.Row()) {
    Json::Value vote;
    if (ParseJson(find.Text(0), &vote, nullptr)) votes.push_back(std::move(vote));
  }
  return votes;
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
  std::lock_guard lock(mutex_);
  std::vector<Json::Value> votes = FindVotes(siteKey);
  if (IsTestMode(request)) {
    rating = MadeUpJson(siteKey);
  } else if (std::optional<Json::Value> found = FindRating(siteKey)) {
    rating = ServedRating(&*found, votes);
  } else if (!votes.empty()) {
    rating = ServedRating(nullptr, votes);
  } else {
    rating["rating"]["value"] = -1;
    rating["rating"]["weight"] = -1;
    rating["ttl"] = 3600;
  }
  // A site named "vote" cannot carry a vote entry beside it.
  if (siteKey != "vote" && !votes.empty()) reply["ratings"]["vote"] = votes.back();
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
  std::lock_guard lock(mutex_);
  for (const Json::Value& uri : body["uris"]) {
    if (!uri.isString()) return HttpResponse::Text(400, "every uri must be a string");
    std::string siteKey = uri.asString();
    if (testMode) {
      reply["ratings"][siteKey] = MadeUpJson(siteKey);
      continue;
    }
    std::vector<Json::Value> votes = FindVotes(siteKey);
    if (std::optional<Json::Value> found = FindRating(siteKey)) {
      reply["ratings"][siteKey] = ServedRating(&*found, votes);
    } else if (!votes.empty()) {
      reply["ratings"][siteKey] = ServedRating(nullptr, votes);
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
  Statement insert(db_, "INSERT INTO votes(site, vote) VALUES(?1, ?2)");
  if (!insert.Bind(1, body["uri"].asString()).Bind(2, CompactJson(body["vote"])).Done()) {
    return HttpResponse::Text(500, std::string("cannot store the vote: ") + sqlite3_errmsg(db_));
  }
  received_.append(record);
  return JsonReply(200, Json::Value(Json::objectValue));
}

HttpResponse RatingPeer::Votes() {
  std::lock_guard lock(mutex_);
  return JsonReply(200, received_);
}

}  // namespace zel::peers
