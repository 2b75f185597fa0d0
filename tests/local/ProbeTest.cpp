// Finding the local service: the order of the ports, what a later probe keeps or replaces, and a
// service that starts after the add-on.
#include <memory>
#include <vector>

#include "local/LocalFixture.h"
#include "support/Peer.h"
#include "support/ScratchFolder.h"

namespace zel::test {
namespace {

using ProbeTest = LocalTest;

// Points the probe at scripted loopback services and closed ports, then compares the client state
// it leaves with the port expected to win. Each test sets the candidate ports, probes directly or
// through a whole settings cycle, and reads the state afterwards. That state outlives a probe, so
// the looping tests reset it for each case; otherwise an earlier find could satisfy a later check.
TEST_F(ProbeTest, TheFirstPortWhoseServiceAnswers200IsUsedAndNoLaterOneIsAsked) {
  enum Kind { kClosed, kRefusing, kAnswering };
  struct Case {
    const char* name;
    std::vector<Kind> ports;
    size_t found;
  };
  const Case cases[] = {
      {"the third after two refusals", {kClosed, kClosed, kAnswering}, 2},
      {"the first of two listening", {kAnswering, kAnswering}, 0},
      {"a status other than 200 counts as absent", {kRefusing, kAnswering}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::vector<std::unique_ptr<ScriptedLocalService>> services;  // null for a closed port
    std::vector<uint16_t> ports;
    for (Kind kind : c.ports) {
      if (kind == kClosed) {
        // The null entry keeps services and ports the same length, so c.found and i index both.
        services.emplace_back();
        ports.push_back(ClosedPort());
        continue;
      }
      services.push_back(std::make_unique<ScriptedLocalService>());
      if (kind == kRefusing)
        services.back()->SetCommandReply([] { return HttpReply::Text(503, ""); });
      ports.push_back(services.back()->Port());
    }
    UsePorts(ports);
    EXPECT_TRUE(CLocalQuery::ProbeLocalService());
    EXPECT_EQ(CurrentClientState(), FoundOn(ports[c.found]));
    EXPECT_EQ(services[c.found]->CountOf("/command"), 1u);
    // Only the two-listening case gets into this loop. A closed port placed after the found one
    // would be a null entry here, so new cases must put closed ports before it.
    for (size_t i = c.found + 1; i < services.size(); ++i) {
      EXPECT_EQ(services[i]->server().RequestCount(), 0u) << "port " << i;
    }
  }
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
  // The old port is still asked first but nothing listens there now, so the probe moves on and the
  // second port replaces the stored one.
  UsePorts({firstPort, second.Port()});
  EXPECT_TRUE(CLocalQuery::ProbeLocalService());
  EXPECT_EQ(CurrentClientState(), FoundOn(second.Port())) << "replaced by the one that answered";
}

TEST_F(ProbeTest, AServiceThatStartsLaterIsFoundAtTheNextCycle) {
  ScratchFolder folder;
  const std::string data = folder.Write("local.json", R"({"properties": {
      "tamurcfg://tamur5/Common/LumvexNoPopups": "1",
      "tamurcfg://tamur5/Common/LumvexPhishingFilter": "0"}})");
  // Chosen while nothing listens on it; the peer below is started on the same number, so the port
  // list need not change between the cycles.
  const uint16_t port = ClosedPort();
  UsePorts({port});
  CLocalQuery::RunSettingsCycle();
  EXPECT_FALSE(CurrentClientState().present);
  EXPECT_EQ(CurrentSettings(), kDefaults);

  Peer local({"local", "--port", std::to_string(port), "--data", data});
  ASSERT_TRUE(local.ok()) << local.error();
  CLocalQuery::RunSettingsCycle();
  EXPECT_EQ(CurrentClientState(), FoundOn(port));
  // The data gives only the second and third settings, "1" and "0". The first is missing from it
  // and still comes out as 1, its default.
  EXPECT_EQ(CurrentSettings(), (Settings{1, 1, 0, 0}));
}

TEST_F(ProbeTest, PortListsFromTheEnvironment) {
  ScriptedLocalService service;
  const std::string port = std::to_string(service.Port());
  // Items that are not ports are passed over; a list with none tries the fixed ports, which
  // here are not listened on by the test's service.
  UsePorts({});
  // Only the last item of each list is usable: before it come a blank, a zero, a number with a
  // letter in front, and 70000, which is above 65535 and must not be cut down to 16 bits (4464).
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
