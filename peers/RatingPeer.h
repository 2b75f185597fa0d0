// The rating service: single-site and batch ratings, votes and the update reply. The data file
// and the replies are described at the top of RatingPeer.cpp.
#pragma once
#include <json/json.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "peers/PeerSupport.h"

namespace zel::peers {

class RatingPeer : public PeerService {
 public:
  // Reads the data file and, when votesPath is not empty, the votes recorded there before;
  // later votes are appended to it. False with *error set on any fault.
  bool Load(const std::string& dataPath, const std::string& votesPath, std::string* error);

 protected:
  HttpResponse Route(const HttpRequest& request) override;

 private:
  // The data's rating object for a key, or null.
  const Json::Value* FindRating(const std::string& siteKey) const;
  HttpResponse SingleSite(const HttpRequest& request, const std::string& siteKey);
  HttpResponse Batch(const HttpRequest& request);
  HttpResponse Vote(const HttpRequest& request);
  HttpResponse Votes();

  Json::Value ratings_{Json::objectValue};
  Json::Value update_{Json::objectValue};
  std::mutex mutex_;                          // guards the members below
  std::map<std::string, Json::Value> votes_;  // the latest vote per site key
  Json::Value received_{Json::arrayValue};    // votes of this run, in order
  std::ofstream votesFile_;
};

}  // namespace zel::peers
