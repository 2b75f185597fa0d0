// The rating service: single-site and batch ratings, votes and the update reply, with ratings
// and votes kept in SQLite. The data file, the rule by which votes change a rating and the
// replies are described at the top of RatingPeer.cpp.
#pragma once
#include <json/json.h>
#include <sqlite3.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/PeerSupport.h"

namespace zel::peers {

// What a site's rating object becomes with the votes cast on it (the rule at the top of
// RatingPeer.cpp). base is the data's object, or null for a site without one; votes are the
// vote objects, oldest first. Without votes the result is base as it stands.
Json::Value ServedRating(const Json::Value* base, const std::vector<Json::Value>& votes);

class RatingPeer : public PeerService {
 public:
  ~RatingPeer() override;

  // Reads the data file into the database at dbPath (an empty path: one in memory) and, when
  // rulesPath is not empty, the search rules the update reply serves. False with *error set on
  // any fault, naming the file.
  bool Load(const std::string& dataPath, const std::string& dbPath, const std::string& rulesPath,
            std::string* error);

 protected:
  HttpResponse Route(const HttpRequest& request) override;

 private:
  // The data's rating object for a key, or nothing; guarded by mutex_.
  std::optional<Json::Value> FindRating(const std::string& siteKey);
  // The votes cast on exactly that key, oldest first; guarded by mutex_.
  std::vector<Json::Value> FindVotes(const std::string& siteKey);
  bool Exec(const char* sql, std::string* error);
  HttpResponse SingleSite(const HttpRequest& request, const std::string& siteKey);
  HttpResponse Batch(const HttpRequest& request);
  HttpResponse Vote(const HttpRequest& request);
  HttpResponse Votes();

  Json::Value update_{Json::objectValue};
  std::mutex mutex_;  // guards the members below
  sqlite3* db_ = nullptr;
  Json::Value received_{Json::arrayValue};  // votes of this run, in order
};

}  // namespace zel::peers
