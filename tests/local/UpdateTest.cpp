// The update request goes to the local service once one was found, and to the rating service
// before.
#include <zel/http.h>

#include <thread>

#include "local/LocalFixture.h"
#include "net/Query.h"
#include "net/Response.h"
#include "rules/SearchRules.h"
#include "support/TempRegistry.h"
#include "support/Wait.h"

namespace zel::test {
namespace {

// Sends update requests through CQuery and counts which of two loopback servers gets them, the
// rating service or a local service that a probe has found. SendUpdate pumps until no HTTP request
// and no response object is live, so counts read after it are final. Member order matters: rating_
// must exist before ratingUrl_ publishes its address. The destructor body runs before the members
// go, so the search rules are destroyed while registry_ still stands.
class LocalUpdateTest : public LocalTest {
 protected:
  ~LocalUpdateTest() override { DestroySearchRules(); }

  void SendUpdate() {
    CQuery query;
    ASSERT_TRUE(query.RequestUpdate());
    ASSERT_TRUE(
        PumpUntil([] { return ZelLiveHttpRequestCount() == 0 && CResponse::LiveCount() == 0; }));
  }

  TempRegistry registry_;  // the rules store behind the request reads it
  LoopbackServer rating_;
  ScopedEnv ratingUrl_{"ZEL_RATING_SERVICE_URL", rating_.Url("")};
};

TEST_F(LocalUpdateTest, GoesToTheLocalServiceWhileItIsPresent) {
  SendUpdate();
  ASSERT_EQ(rating_.RequestCount(), 1u) << "no local service yet";
  EXPECT_EQ(rating_.Requests()[0].target, "/v1/update");

  ScriptedLocalService local;
  UsePorts({local.Port()});
  ASSERT_TRUE(CLocalQuery::ProbeLocalService());
  SendUpdate();
  EXPECT_EQ(local.CountOf("/v1/update"), 1u);
  EXPECT_EQ(rating_.RequestCount(), 1u);

  // Still there after a probe that found nothing.
  UsePorts({ClosedPort()});
  EXPECT_FALSE(CLocalQuery::ProbeLocalService());
  SendUpdate();
  EXPECT_EQ(local.CountOf("/v1/update"), 2u);
  EXPECT_EQ(rating_.RequestCount(), 1u);
}

TEST_F(LocalUpdateTest, TheTabsThreadDoesNotWaitForAnExchangeInFlight) {
  // An update that waited for the hanging exchange could be held for up to these 5 seconds, well
  // past the 2 seconds allowed below.
  ScopedEnv stall("ZEL_HTTP_STALL_TIMEOUT_MS", "5000");
  ScriptedLocalService local;
  UsePorts({local.Port()});
  ASSERT_TRUE(CLocalQuery::ProbeLocalService());
  // Only property requests hang. The cycle's own probe is still answered, so the cycle gets as far
  // as its first /getproperty and stays there.
  local.SetPropertyReply([] { return HttpReply::NeverAnswer(); });
  std::thread cycle([] { CLocalQuery::RunSettingsCycle(); });
  ASSERT_TRUE(WaitUntil([&] { return local.CountOf("/getproperty") == 1; }));
  ASSERT_FALSE(LocalLockIsFree()) << "the settings thread's exchange holds localLock";

  const auto start = std::chrono::steady_clock::now();
  CQuery query;
  EXPECT_TRUE(query.RequestUpdate());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(PumpUntil([] { return CResponse::LiveCount() == 0; }));
  EXPECT_EQ(local.CountOf("/v1/update"), 1u);

  // Set before the interrupt, so the flag is already up when the cut exchange returns. The join
  // must come before the thread object is destroyed, or the process would terminate.
  settingsStop = true;
  CLocalQuery::InterruptLocalExchange();
  cycle.join();
}

}  // namespace
}  // namespace zel::test
