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
  // An empty dataPath gives a service that knows no property and offers Vaultex.
  bool Load(const std::string& dataPath, std::string* error);

 protected:
  HttpResponse Route(const HttpRequest& request) override;

 private:
  HttpResponse Command(const HttpRequest& request);
  HttpResponse GetProperty(const HttpRequest& request);

  std::map<std::string, std::string> properties_;
  bool vaultex_ = true;
  Json::Value update_{Json::objectValue};
  std::mutex mutex_;
  std::vector<std::string> opened_;  // addresses asked to open in Vaultex, guarded by mutex_
};

}  // namespace zel::peers
