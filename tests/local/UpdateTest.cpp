// The update request goes to the local service once one was found, and to the rating service
// before.
#include "local/LocalFixture.h"
#include "net/Query.h"
#include "net/Response.h"
#include "rules/SearchRules.h"
#include "support/TempRegistry.h"
#include "support/Wait.h"

namespace zel::test {
namespace {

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

}  // namespace
}  // namespace zel::test
