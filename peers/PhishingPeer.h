// The phishing service: verdicts on page addresses as protocol-buffer messages. The data file
// and the replies are described at the top of PhishingPeer.cpp.
#pragma once
#include <json/json.h>

#include <set>
#include <string>

#include "peers/PeerSupport.h"

namespace zel::peers {

class PhishingPeer : public PeerService {
 public:
  // clientKey is the key every request address must carry; not empty.
  bool Load(const std::string& dataPath, std::string clientKey, std::string* error);

 protected:
  HttpResponse Route(const HttpRequest& request) override;
  std::string JournalTarget(const HttpRequest& request) const override;
  std::string DescribeBody(const HttpRequest& request) const override;
  std::string DescribeReply(const HttpRequest& request,
                            const HttpResponse& response) const override;

 private:
  bool KeyMatches(std::string_view key) const;

  std::string clientKey_;
  int ttl_ = 3600;
  std::set<std::string> urls_;
  std::set<std::string> domains_;  // lower case
  Json::Value verdicts_{Json::objectValue};
};

}  // namespace zel::peers
