// zelhost browse and run with the real add-on and a real rating service.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "EndToEnd.h"

namespace {

// The state lines, in pieces that fit the page.
const std::string kGood =
    R"j({"tab":1,"url":"http://good.example/","current":true,"band":"shown","enabled":true,)j"
    R"j("image":3,"tooltip":"This site has a good rating (based on many votes)",)j"
    R"j("popup":"hidden"})j";
const std::string kUnrated =
    R"j({"tab":2,"url":"http://unrated.example/","current":false,"band":"shown",)j"
    R"j("enabled":true,"image":0,"tooltip":"This site has no rating (not enough votes)",)j"
    R"j("popup":"hidden"})j";
const std::string kBlank =
    R"j({"tab":3,"url":"about:blank","current":false,"band":"shown","enabled":false,)j"
    R"j("image":0,"tooltip":"This site has no rating (not enough votes)","popup":"hidden"})j";

TEST_F(EndToEnd, BrowsePrintsWhatEachTabsToolbarShows) {
  RunResult r = Browse({"http://good.example/", "http://unrated.example/", "about:blank"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{kGood, kUnrated, kBlank})) << r.err;
}

TEST_F(EndToEnd, BrowseTextShowsColourBarsAndTooltip) {
  RunResult r = Browse({"--text", "http://mixed.example/"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "http://mixed.example/             yellow [##-]   \"This site has an average rating "
            "(based on a limited number of votes)\"\n")
      << r.err;
}

TEST_F(EndToEnd, ScriptSelectsTabsAndClicksTheButton) {
  RunResult r = Script(
      "open http://good.example/\n"
      "open http://mixed.example/\n"
      "wait\n"
      "toolbar\n"
      "select 1\n"
      "toolbar\n"
      "click\n"
      "wait\n"
      "toolbar\n"
      "navigate about:blank\n"
      "wait\n"
      "tabs\n"
      "close\n"
      "tabs\n"
      "quit\n"
      "toolbar\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out << r.err;
  EXPECT_NE(lines[0].find(R"j("tab":2,"url":"http://mixed.example/","current":true)j"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(R"j("image":5)j"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], kGood);
  EXPECT_NE(lines[2].find(R"j("image":3,)j"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find(R"j("popup":"shown")j"), std::string::npos) << lines[2];
  // The first tab went to about:blank: disabled, grey; the second still shows its rating.
  EXPECT_NE(lines[3].find(R"j("url":"about:blank","current":true,"band":"shown","enabled":false,)j"
                          R"j("image":0)j"),
            std::string::npos)
      << lines[3];
  EXPECT_NE(lines[4].find(R"j("tab":2,"url":"http://mixed.example/","current":false)j"),
            std::string::npos)
      << lines[4];
  // Closing the first tab leaves the other one, now tab 1 and current.
  EXPECT_NE(lines[5].find(R"j("tab":1,"url":"http://mixed.example/","current":true)j"),
            std::string::npos)
      << lines[5];
}

TEST_F(EndToEnd, AddressesThatCannotBeOpenedAreErrors) {
  struct Case {
    std::string address;
    std::string message;
  } cases[] = {
      {"nosuch://page", "tab 1: cannot open \"nosuch://page\": unknown scheme"},
      {"http://127.0.0.1:1/", "tab 1: cannot open \"http://127.0.0.1:1/\": cannot connect"},
  };
  for (const Case& c : cases) {
    RunResult browse = Browse({c.address});
    EXPECT_EQ(browse.exitCode, 1) << c.address << "\n" << browse.err;
    EXPECT_NE(browse.err.find("zelhost browse: " + c.message), std::string::npos) << browse.err;
    EXPECT_EQ(Lines(browse.out).size(), 1u) << browse.out;

    // Reported at the line where it becomes known: at once or at the wait.
    RunResult run = Script("open " + c.address + "\nwait\ntoolbar\n");
    EXPECT_EQ(run.exitCode, 1) << c.address << "\n" << run.err;
    EXPECT_TRUE(run.err.starts_with("zelhost run: <stdin>:1: " + c.message) ||
                run.err.starts_with("zelhost run: <stdin>:2: " + c.message))
        << run.err;
    EXPECT_EQ(run.out, "") << "the script stops at the failure";
  }
}

TEST_F(EndToEnd, RuntimeMistakesInScriptsStopThem) {
  struct Case {
    std::string script;
    std::string message;
  } cases[] = {
      {"toolbar\n", "<stdin>:1: no tab is open"},
      {"navigate http://good.example/\n", "<stdin>:1: no tab is open"},
      {"open about:blank\nselect 2\n", "<stdin>:2: there is no tab 2 (1 tab is open)"},
      {"open about:blank\nclose\nclick\n", "<stdin>:3: no tab is open"},
  };
  for (const Case& c : cases) {
    RunResult r = Script(c.script);
    EXPECT_EQ(r.exitCode, 1) << c.script;
    EXPECT_NE(r.err.find("zelhost run: " + c.message), std::string::npos) << r.err;
  }
}

const std::string kNoBand =
    R"j({"tab":1,"url":"http://good.example/","current":true,"band":"hidden","enabled":false,)j"
    R"j("image":null,"tooltip":null,"popup":"hidden"})j";

TEST_F(EndToEnd, WithoutAddonsTheTabsHaveNoToolbar) {
  RunResult asked = Browse({"--no-addons", "http://good.example/"});
  EXPECT_EQ(asked.exitCode, 0) << asked.err;
  EXPECT_EQ(asked.out, kNoBand + "\n");

  // Nothing registered: the browser says so and runs without.
  RunResult r = Zelhost({"regsvr", "/u", "/s", kModule});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  RunResult bare = Browse({"http://good.example/"});
  EXPECT_EQ(bare.exitCode, 0) << bare.err;
  EXPECT_EQ(bare.out, kNoBand + "\n");
  EXPECT_NE(bare.err.find("zelhost: no add-on is registered"), std::string::npos) << bare.err;
}

// A class registered both as a toolbar and as a helper object, as the add-on is, gets an object
// for each role, as the browser makes them: the helper object when the tab is made, then the
// toolbar, which alone is asked for its band; at the end the last one made goes first.
TEST_F(EndToEnd, EachRoleOfARegisteredClassGetsAnObjectOfItsOwn) {
  ASSERT_EQ(Zelhost({"regsvr", "/u", "/s", kModule}).exitCode, 0);
  RunResult r = Zelhost({"regsvr", "/s", ZEL_BUILD_DIR "/zel_testband.so"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string log = files_ / "band.log";
  std::vector<std::string> env = Env();
  env.push_back("ZEL_TEST_BAND_LOG=" + log);
  r = Zelhost({"browse", "about:blank"}, {}, env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::ifstream in(log);
  const std::string calls((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Lines(calls),
            (std::vector<std::string>{"create 1", "site 1", "create 2", "site 2", "bandinfo 2",
                                      "window 2", "site 2 none", "site 1 none"}));
}

}  // namespace
