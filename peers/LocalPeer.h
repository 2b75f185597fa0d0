// The suite's local security service: commands, configuration properties and the relayed
// update reply. The data file and the replies are described at the top of LocalPeer.cpp.
#pragma once
#include <json/json.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "peers/PeerSupport.h"

namespace zel::peers {

class LocalPeer : public PeerService {
 public:
  // An empty dataPath gives a service that knows no property and offers Vaultex; a rulesPath
  // that is not empty gives the search rules of its relayed update reply.
  bool Load(const std::string& dataPath, const std::string& rulesPath, std::string* error);

 protected:
  HttpResponse Route(const HttpRequest& request) override;
  std::string DescribeBody(const HttpRequest& request) const override;
  std::string DescribeReply(const HttpRequest& request,
                            const HttpResponse& response) const override;
  bool Journaled(const HttpRequest& request) const override;

 private:
  HttpResponse Command(const HttpRequest& request);
  HttpResponse GetProperty(const HttpRequest& request);

  HttpResponse SetProperty(const HttpRequest& request);

  std::map<std::string, std::string> properties_;  // guarded by mutex_
  bool vaultex_ = true;
  Json::Value update_{Json::objectValue};
  std::mutex mutex_;
  std::vector<std::string> opened_;  // addresses asked to open in Vaultex, guarded by mutex_
};

}  // namespace zel::peers
