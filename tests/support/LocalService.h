// A local security service for tests of the whole add-on: it answers the probe, gives the
// configuration values a test sets (every other key is unknown, so its setting keeps its
// default) and accepts the Vaultex query, or holds every request unanswered while `silent` is
// set. While it lives, ZEL_LOCAL_PORTS names its port only, so that the add-on's settings
// thread never reaches the real ports.
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "support/LoopbackServer.h"
#include "support/ScopedEnv.h"

namespace zel::test {

inline constexpr const char* kEnabledSetting = "tamurcfg://tamur5/Common/LumvexControl";
inline constexpr const char* kPhishingFilterSetting =
    "tamurcfg://tamur5/Common/LumvexPhishingFilter";

class TestLocalService {
 public:
  TestLocalService();

  void SetProperty(const std::string& key, const std::string& value);
  // Requests to path so far ("/command", "/getproperty").
  size_t CountOf(const std::string& path) const;
  LoopbackServer& server() { return server_; }

  std::atomic<bool> silent{false};

 private:
  HttpReply Answer(const HttpRequest& request);

  std::mutex m_;
  std::map<std::string, std::string> properties_;
  LoopbackServer server_;  // after what its threads use
  ScopedEnv ports_;
};

}  // namespace zel::test
