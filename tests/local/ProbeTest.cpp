// Finding the local service: the order of the ports, what a later probe keeps or replaces, and a
// service that starts after the add-on.
#include "local/LocalFixture.h"
#include "support/Peer.h"
#include "support/ScratchFolder.h"

namespace zel::test {
namespace {

using ProbeTest = LocalTest;

TEST_F(ProbeTest, FoundOnTheThirdPortAfterTwoRefusals) {
  Peer local({"local"});
  ASSERT_TRUE(local.ok()) << local.error();
  UsePorts({ClosedPort(), ClosedPort(), local.port()});
  EXPECT_TRUE(CLocalQuery::ProbeLocalService());
  EXPECT_EQ(CurrentClientState(), FoundOn(local.port()));
}

TEST_F(ProbeTest, TheFirstOfTwoListeningPortsIsUsed) {
  ScriptedLocalService first, second;
  UsePorts({first.Port(), second.Port()});
  EXPECT_TRUE(CLocalQuery::ProbeLocalService());
  EXPECT_EQ(CurrentClientState(), FoundOn(first.Port()));
  EXPECT_EQ(first.CountOf("/command"), 1u);
  EXPECT_EQ(second.server().RequestCount(), 0u);
}

TEST_F(ProbeTest, AStatusOtherThan200CountsAsAbsent) {
  ScriptedLocalService refusing, answering;
  refusing.SetCommandReply([] { return HttpReply::Text(503, ""); });
  UsePorts({refusing.Port(), answering.Port()});
  EXPECT_TRUE(CLocalQuery::ProbeLocalService());
  EXPECT_EQ(CurrentClientState(), FoundOn(answering.Port()));
}

TEST_F(ProbeTest, AFoundServiceIsKeptUntilAnotherAnswers) {
  auto first = std::make_unique<ScriptedLocalService>();
  const uint16_t firstPort = first->Port();
  UsePorts({firstPort});
  ASSERT_TRUE(CLocalQuery::ProbeLocalService());

  first.reset();  // the service goes away
  EXPECT_FALSE(CLocalQuery::ProbeLocalService());
  EXPECT_EQ(CurrentClientState(), FoundOn(firstPort)) << "kept after a failed probe";

  ScriptedLocalService second;
  UsePorts({firstPort, second.Port()});
  EXPECT_TRUE(CLocalQuery::ProbeLocalService());
  EXPECT_EQ(CurrentClientState(), FoundOn(second.Port())) << "replaced by the one that answered";
}

TEST_F(ProbeTest, AServiceThatStartsLaterIsFoundAtTheNextCycle) {
  ScratchFolder folder;
  const std::string data = folder.Write("local.json", R"({"properties": {
      "tamurcfg://tamur5/Common/LumvexNoPopups": "1",
      "tamurcfg://tamur5/Common/LumvexPhishingFilter": "0"}})");
  const uint16_t port = ClosedPort();
  UsePorts({port});
  CLocalQuery::RunSettingsCycle();
  EXPECT_FALSE(CurrentClientState().present);
  EXPECT_EQ(CurrentSettings(), kDefaults);

  Peer local({"local", "--port", std::to_string(port), "--data", data});
  ASSERT_TRUE(local.ok()) << local.error();
  CLocalQuery::RunSettingsCycle();
  EXPECT_EQ(CurrentClientState(), FoundOn(port));
  EXPECT_EQ(CurrentSettings(), (Settings{1, 1, 0, 0}));
}

TEST_F(ProbeTest, PortListsFromTheEnvironment) {
  ScriptedLocalService service;
  const std::string port = std::to_string(service.Port());
  // Items that are not ports are passed over; a list with none tries the fixed ports, which
  // here are not listened on by the test's service.
  UsePorts({});
  for (const std::string& list : {" ," + port, "0,x" + port + "," + port, "70000," + port}) {
    SCOPED_TRACE(list);
    Reset();
    ScopedEnv env("ZEL_LOCAL_PORTS", list);
    EXPECT_TRUE(CLocalQuery::ProbeLocalService());
    EXPECT_EQ(CurrentClientState(), FoundOn(service.Port()));
  }
}

}  // namespace
}  // namespace zel::test
