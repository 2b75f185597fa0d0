// What the local-service tests share: a client with no service found yet and the settings at
// their start values, the ports of the probe pointed at the test's own services, a scripted
// local service for the faults a test needs, and checks on localLock.
#pragma once
#include <gtest/gtest.h>
#include <zel/text.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "browser/TabWrapper.h"
#include "core/LocalState.h"
#include "core/ModuleGlobals.h"
#include "local/LocalQuery.h"
#include "support/LoopbackServer.h"
#include "support/ScopedEnv.h"
#include "support/Text.h"
#include "zel_gpb.pb.h"

namespace zel::test {

inline constexpr const char* kEnabledKey = "tamurcfg://tamur5/Common/LumvexControl";
inline constexpr const char* kNoPopupsKey = "tamurcfg://tamur5/Common/LumvexNoPopups";
inline constexpr const char* kPhishingFilterKey = "tamurcfg://tamur5/Common/LumvexPhishingFilter";
inline constexpr const char* kVaultexKey = "tamurcfg://tamur5/Common/LumvexVaultex";

// A port on which nothing listens: connections to it are refused.
inline uint16_t ClosedPort() {
  LoopbackServer server;
  const uint16_t port = server.Port();
  server.Stop();
  return port;
}

inline std::string PortList(const std::vector<uint16_t>& ports) {
  std::string list;
  for (uint16_t port : ports) list += (list.empty() ? "" : ",") + std::to_string(port);
  return list;
}

// Whether a thread other than the caller can take lock (it is recursive, so the caller's own
// try would always succeed).
inline bool LockIsFree(CComCriticalSection& lock) {
  bool taken = false;
  std::thread other([&] {
    taken = TryEnterCriticalSection(&lock.m_sec);
    if (taken) LeaveCriticalSection(&lock.m_sec);
  });
  other.join();
  return taken;
}
inline bool LocalLockIsFree() { return LockIsFree(localLock); }

struct Settings {
  int enabled, noPopups, phishingFilter, vaultexOffer;
  bool operator==(const Settings&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Settings& s) {
  return out << "{" << s.enabled << ", " << s.noPopups << ", " << s.phishingFilter << ", "
             << s.vaultexOffer << "}";
}
inline Settings CurrentSettings() {
  return {enabled.load(), noPopups.load(), phishingFilter.load(), vaultexOffer.load()};
}
inline void SetSettings(const Settings& s) {
  enabled = s.enabled;
  noPopups = s.noPopups;
  phishingFilter = s.phishingFilter;
  vaultexOffer = s.vaultexOffer;
}
inline constexpr Settings kDefaults{1, 0, 1, 0};

// The client's addresses, read under localLock.
struct ClientState {
  zel::OleString base, command, getProperty, update;
  bool present;
  bool operator==(const ClientState&) const = default;
};
inline ClientState CurrentClientState() {
  CComCritSecLock<CComCriticalSection> guard(localLock);
  zel::MutexLock addresses(localAddressLock);
  return {localBase, commandUrl, getPropertyUrl, updateUrl, localPresent};
}
inline ClientState FoundOn(uint16_t port) {
  const zel::OleString base = Widen("http://127.0.0.1:" + std::to_string(port));
  return {base, base + ZT("/command"), base + ZT("/getproperty"), base + ZT("/v1/update"), true};
}

// Back to "no service found yet".
inline void ForgetLocalService() {
  CComCritSecLock<CComCriticalSection> guard(localLock);
  zel::MutexLock addresses(localAddressLock);
  localBase.clear();
  commandUrl.clear();
  getPropertyUrl.clear();
  updateUrl.clear();
  localPresent = false;
}

// A tab wrapper that records the on/off reports of the settings cycle.
struct EnabledLog : CTabWrapper {
  void PostEnabled(bool on) override {
    std::lock_guard<std::mutex> lock(m);
    reports.push_back(on);
  }
  std::vector<bool> Reports() {
    std::lock_guard<std::mutex> lock(m);
    return reports;
  }
  std::mutex m;
  std::vector<bool> reports;
};

inline void SetCurrentTab(CTabWrapper* tab) {
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  currentTab = tab;
}

inline HttpReply ProtoReply(int status, const google::protobuf::MessageLite& message) {
  return HttpReply::Text(status, message.SerializeAsString(), "application/octet-stream");
}

// A local service on loopback whose answers a test scripts: properties by key, whether it
// accepts the Vaultex commands, and optional replacements for the replies of either path.
class ScriptedLocalService {
 public:
  ScriptedLocalService() : server_([this](const HttpRequest& r) { return Answer(r); }) {}

  void SetProperty(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_);
    properties_[key] = value;
  }
  void SetVaultex(bool accepted) {
    std::lock_guard<std::mutex> lock(m_);
    vaultex_ = accepted;
  }
  // Replaces every reply of "/getproperty" (or of "/command"); an empty function restores them.
  void SetPropertyReply(std::function<HttpReply()> reply) {
    std::lock_guard<std::mutex> lock(m_);
    propertyReply_ = std::move(reply);
  }
  void SetCommandReply(std::function<HttpReply()> reply) {
    std::lock_guard<std::mutex> lock(m_);
    commandReply_ = std::move(reply);
  }

  LoopbackServer& server() { return server_; }
  uint16_t Port() const { return server_.Port(); }
  // Requests to path so far.
  size_t CountOf(const std::string& path) const {
    size_t n = 0;
    for (const HttpRequest& r : server_.Requests()) n += r.target == path;
    return n;
  }

 private:
  HttpReply Answer(const HttpRequest& r) {
    std::lock_guard<std::mutex> lock(m_);
    if (r.target == "/getproperty") {
      if (propertyReply_) return propertyReply_();
      zel_gpb::All::GetProperty::Request question;
      zel_gpb::All::GetProperty::Response reply;
      if (!question.ParseFromString(r.body)) return HttpReply::Text(400, "");
      auto found = properties_.find(question.key());
      if (found != properties_.end()) reply.set_value(found->second);
      return ProtoReply(200, reply);
    }
    if (r.target == "/command") {
      if (commandReply_) return commandReply_();
      zel_gpb::All::Command::Request command;
      if (!command.ParseFromString(r.body)) return HttpReply::Text(400, "");
      const bool probe = command.type() == zel_gpb::All::Command::CMD_PROBE;
      return ProtoReply(probe || vaultex_ ? 200 : 403, zel_gpb::All::Command::Response());
    }
    return HttpReply::Text(404, "");
  }

  std::mutex m_;
  std::map<std::string, std::string> properties_;
  bool vaultex_ = true;
  std::function<HttpReply()> propertyReply_, commandReply_;
  LoopbackServer server_;  // last: its threads call Answer
};

// No service found yet, the settings at their start values, no current tab, no stop; all of it
// again at the end.
class LocalTest : public ::testing::Test {
 protected:
  LocalTest() {
    Reset();
    UsePorts({ClosedPort()});  // never the real ports
  }
  ~LocalTest() override {
    EXPECT_TRUE(LocalLockIsFree()) << "localLock left held";
    Reset();
  }

  static void Reset() {
    ForgetLocalService();
    SetSettings(kDefaults);
    settingsStop = false;
    SetCurrentTab(nullptr);
  }

  // The probe tries exactly these ports.
  void UsePorts(const std::vector<uint16_t>& ports) {
    ports_.reset();
    ports_.emplace("ZEL_LOCAL_PORTS", PortList(ports));
  }

 private:
  std::optional<ScopedEnv> ports_;
};

}  // namespace zel::test
