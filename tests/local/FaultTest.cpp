// A local service that answers badly, or not at all: defaults stay, nothing hangs for ever, and
// localLock is always free again. And the interruption of an exchange from another thread.
#include <zel/http.h>
#include <zel/text.h>

#include <chrono>
#include <new>

#include "local/LocalFixture.h"
#include "support/Wait.h"

namespace zel::test {
namespace {

using LocalFaultTest = LocalTest;

// A well-formed reply body. Sent with an error status or cut short, it shows that a readable value
// is still not taken from a failed exchange.
std::string ValueBody(const std::string& value) {
  zel_gpb::All::GetProperty::Response m;
  m.set_value(value);
  return m.SerializeAsString();
}

TEST_F(LocalFaultTest, BadPropertyRepliesLeaveTheDefaults) {
  const std::string octets = "application/octet-stream";
  struct Case {
    const char* name;
    std::function<HttpReply()> reply;
  };
  const Case cases[] = {
      {"404 with a value", [&] { return HttpReply::Text(404, ValueBody("0"), octets); }},
      {"500 with a value", [&] { return HttpReply::Text(500, ValueBody("0"), octets); }},
      {"204", [&] { return HttpReply::Text(204, "", ""); }},
      {"truncated message",
       [&] {
         // The field announces five bytes but only one follows. The literal is split so that the
         // "0" is not read as part of the hex escape, and the count of 3 covers the tag, the
         // length and that one byte.
         return HttpReply::Text(200,
                                std::string("\x0A\x05"
                                            "0",
                                            3),
                                octets);
       }},
      {"length of four gigabytes",
       [&] {
         // The five length bytes encode 4294967295, with one byte of data behind them: the reader
         // must reject the length and not try to reserve or wait for that much.
         return HttpReply::Text(200,
                                std::string("\x0A\xFF\xFF\xFF\xFF\x0F"
                                            "0",
                                            7),
                                octets);
       }},
      {"garbage", [&] { return HttpReply::Text(200, "\xFF\xFF\xFF\xFF garbage", octets); }},
      {"JSON instead",
       [&] { return HttpReply::Text(200, "{\"value\": \"0\"}", "application/json"); }},
      {"empty body: no value", [&] { return HttpReply::Text(200, "", octets); }},
      {"only the detail",
       [&] { return HttpReply::Text(200, std::string("\x12\x01x", 3), octets); }},
      {"HTTP body cut short", [&] { return HttpReply::Truncated(ValueBody("0"), 10); }},
      {"connection reset", [] { return HttpReply::Reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the service found and the settings left by the previous case would carry over
    // into this one.
    Reset();
    ScriptedLocalService service;
    service.SetPropertyReply(c.reply);
    UsePorts({service.Port()});
    // The exact opposite of kDefaults, {1, 0, 1, 0}, so the comparison below passes only if the
    // cycle wrote all four settings. A bad reply taken as 0 would show in enabled and
    // phishingFilter, whose default is 1.
    SetSettings({0, 1, 0, 1});
    CLocalQuery::RunSettingsCycle();
    EXPECT_EQ(CurrentSettings(), kDefaults);
    EXPECT_EQ(service.CountOf("/getproperty"), 4u) << "every setting was asked for";
    // The probe goes to "/command", which still answers normally here, so bad property replies
    // must not make the client forget the service.
    EXPECT_TRUE(CurrentClientState().present);
    EXPECT_TRUE(LocalLockIsFree());
  }
}

TEST_F(LocalFaultTest, RefusedCommandsAreFailures) {
  ScriptedLocalService service;
  UsePorts({service.Port()});
  ASSERT_TRUE(CLocalQuery::ProbeLocalService());
  for (int status : {400, 403, 500}) {
    SCOPED_TRACE(status);
    service.SetCommandReply([status] { return HttpReply::Text(status, ""); });
    EXPECT_FALSE(CLocalQuery::QueryVaultex());
    EXPECT_FALSE(CLocalQuery::OpenInVaultex(CComBSTR(ZT("http://a.example/"))));
    EXPECT_TRUE(LocalLockIsFree());
  }
}

TEST_F(LocalFaultTest, AServiceThatNeverAnswersIsGivenUpOnByTheStallLimit) {
  ScopedEnv stall("ZEL_HTTP_STALL_TIMEOUT_MS", "200");
  ScriptedLocalService service;
  // Only the property replies are silenced. The probe is still answered, so the cycle goes on to
  // its four reads, each costing about 200 ms.
  service.SetPropertyReply([] { return HttpReply::NeverAnswer(); });
  UsePorts({service.Port()});
  SetSettings({0, 1, 0, 1});
  CLocalQuery::RunSettingsCycle();  // returns: each read ends after the stall limit
  EXPECT_EQ(CurrentSettings(), kDefaults);
  EXPECT_EQ(service.CountOf("/getproperty"), 4u);
  EXPECT_TRUE(LocalLockIsFree());

  // The same when the probe itself is never answered: the next port is tried.
  ScriptedLocalService silent, answering;
  // The probe is a "/command" request, so this silences the probe itself. The silent port is
  // listed first to make the client wait out the stall limit, still 200 ms, before it reaches the
  // answering one.
  silent.SetCommandReply([] { return HttpReply::NeverAnswer(); });
  UsePorts({silent.Port(), answering.Port()});
  EXPECT_TRUE(CLocalQuery::ProbeLocalService());
  EXPECT_EQ(CurrentClientState(), FoundOn(answering.Port()));
}

TEST_F(LocalFaultTest, AServiceThatDripsItsRepliesIsGivenUpOnAtTheTotalLimit) {
  // A byte every 20 ms is never a stall; each reply would take seconds in all.
  ScopedEnv stall("ZEL_HTTP_STALL_TIMEOUT_MS", "2000");
  // Lower than the stall limit, so with a byte arriving every 20 ms this is the limit that ends
  // each read.
  ScopedEnv total("ZEL_HTTP_TOTAL_TIMEOUT_MS", "500");
  ScriptedLocalService service;
  UsePorts({service.Port()});
  ASSERT_TRUE(CLocalQuery::ProbeLocalService());
  service.SetPropertyReply([] {
    return HttpReply::Slow(ProtoReply(200,
                                      [] {
                                        zel_gpb::All::GetProperty::Response m;
                                        // The padding makes the message 103 bytes: 101 of value,
                                        // one of tag and one of length. At 20 ms a byte the body
                                        // alone takes over two seconds, well past the 500 ms
                                        // allowed.
                                        m.set_value("0" + std::string(100, ' '));
                                        return m;
                                      }()),
                           1, std::chrono::milliseconds(20));
  });
  SetSettings({0, 1, 0, 1});
  const auto start = std::chrono::steady_clock::now();
  CLocalQuery::RunSettingsCycle();
  // Four reads given up on at 500 ms take about two seconds, while four bodies read to the end
  // would need more than eight.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(CurrentSettings(), kDefaults) << "no reply arrived whole";
  EXPECT_EQ(service.CountOf("/getproperty"), 4u);
  EXPECT_TRUE(LocalLockIsFree());
  EXPECT_EQ(ZelLiveHttpRequestCount(), 0);
}

// A settings cycle run on a thread of its own, as the add-on's settings thread runs it.
class CycleThread {
 public:
  // The thread starts while the object is still being built and writes done_, so done_ must stay
  // declared before thread_.
  CycleThread()
      : thread_([this] {
          CLocalQuery::RunSettingsCycle();
          done_ = true;
        }) {}
  // Blocks until the cycle has returned, so a test has to make sure that something ends the cycle
  // before this object goes out of scope.
  ~CycleThread() { thread_.join(); }
  bool Done() const { return done_; }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(LocalFaultTest, TheTeardownEndsACycleInTheMiddleOfAnExchange) {
  // Only the interruption can end this exchange: the platform's limits are far away.
  ScopedEnv stall("ZEL_HTTP_STALL_TIMEOUT_MS", "120000");
  ScriptedLocalService service;
  service.SetProperty(kEnabledKey, "0");
  UsePorts({service.Port()});
  ASSERT_TRUE(CLocalQuery::ProbeLocalService());
  const ClientState found = CurrentClientState();
  service.SetPropertyReply([] { return HttpReply::NeverAnswer(); });
  // Neither a default nor a value any reply here could give, so any write to a setting would show.
  SetSettings({5, 5, 5, 5});
  EnabledLog tab;
  SetCurrentTab(&tab);
  {
    CycleThread cycle;
    // The request has arrived and will not be answered, so from here on the cycle is known to be
    // inside its first read.
    ASSERT_TRUE(WaitUntil([&] { return service.CountOf("/getproperty") == 1; }));
    EXPECT_FALSE(LocalLockIsFree()) << "the exchange holds localLock";
    // The flag goes up before the interruption. In the other order the cycle could leave the first
    // read, find the flag still clear and start a second read, which nothing would then interrupt.
    settingsStop = true;
    CLocalQuery::InterruptLocalExchange();
    EXPECT_TRUE(WaitUntil([&] { return cycle.Done(); }));
  }
  EXPECT_TRUE(LocalLockIsFree());
  // Unlike a bad reply, which puts the default in place, an interrupted read leaves the setting as
  // it was.
  EXPECT_EQ(CurrentSettings(), (Settings{5, 5, 5, 5})) << "nothing read, nothing changed";
  EXPECT_EQ(CurrentClientState(), found);
  EXPECT_TRUE(tab.Reports().empty());
  // Our probe, the cycle's probe and its first read; no exchange after the stop.
  EXPECT_EQ(service.server().RequestCount(), 3u);

  // While the stop flag is set no exchange starts at all.
  CLocalQuery::RunSettingsCycle();
  EXPECT_FALSE(CLocalQuery::QueryVaultex());
  EXPECT_EQ(service.server().RequestCount(), 3u);
}

// A tab whose report of the on/off state runs out of memory, as a full heap would make it.
struct TabThatRunsOutOfMemory : CTabWrapper {
  void PostEnabled(bool) override { throw std::bad_alloc(); }
};

TEST_F(LocalFaultTest, AReportThatRunsOutOfMemoryLetsModuleLockGo) {
  ScriptedLocalService service;
  service.SetProperty(kEnabledKey, "0");
  service.SetProperty(kNoPopupsKey, "1");
  UsePorts({service.Port()});
  TabThatRunsOutOfMemory tab;
  SetCurrentTab(&tab);
  CLocalQuery::RunSettingsCycle();
  // Held, the browser's teardown would wait for it for ever.
  EXPECT_TRUE(LockIsFree(moduleLock)) << "moduleLock left held";
  EXPECT_TRUE(LocalLockIsFree());
  EXPECT_EQ(CurrentSettings(),
            (Settings{0, kDefaults.noPopups, kDefaults.phishingFilter, kDefaults.vaultexOffer}))
      << "the cycle ends at the report";
}

TEST_F(LocalFaultTest, AnInterruptedCommandFailsAndTheNextOneWorks) {
  ScopedEnv stall("ZEL_HTTP_STALL_TIMEOUT_MS", "120000");
  ScriptedLocalService service;
  UsePorts({service.Port()});
  ASSERT_TRUE(CLocalQuery::ProbeLocalService());
  CLocalQuery::InterruptLocalExchange();  // nothing in flight: no effect

  service.SetCommandReply([] { return HttpReply::NeverAnswer(); });
  std::atomic<int> result{-1};
  std::thread popup(
      [&] { result = CLocalQuery::OpenInVaultex(CComBSTR(ZT("http://a.example/"))); });
  ASSERT_TRUE(WaitUntil([&] { return service.CountOf("/command") == 2; }));
  CLocalQuery::InterruptLocalExchange();
  EXPECT_TRUE(WaitUntil([&] { return result != -1; }));
  popup.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(LocalLockIsFree());

  service.SetCommandReply({});
  EXPECT_TRUE(CLocalQuery::OpenInVaultex(CComBSTR(ZT("http://a.example/"))));
}

}  // namespace
}  // namespace zel::test
