// zelhost browse and run with the real add-on and a real rating service.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "EndToEnd.h"
#include "support/LoopbackServer.h"
#include "zel_gpb.pb.h"

namespace {

using zel::test::HttpReply;
using zel::test::HttpRequest;
using zel::test::LoopbackServer;

// The state lines, in pieces that fit the page.
const std::string kGood =
    R"j({"tab":1,"url":"http://good.example/","current":true,"band":"shown","enabled":true,)j"
    R"j("image":3,"tooltip":"This site has a good rating (based on many votes)",)j"
    R"j("popup":"hidden"})j";
// The fixture's rating data has no entry for unrated.example, so its tab keeps an enabled toolbar
// with image 0. For about:blank below, image and tooltip are the same, and only "enabled" tells
// the two apart.
const std::string kUnrated =
    R"j({"tab":2,"url":"http://unrated.example/","current":false,"band":"shown",)j"
    R"j("enabled":true,"image":0,"tooltip":"This site has no rating (not enough votes)",)j"
    R"j("popup":"hidden"})j";
const std::string kBlank =
    R"j({"tab":3,"url":"about:blank","current":false,"band":"shown","enabled":false,)j"
    R"j("image":0,"tooltip":"This site has no rating (not enough votes)","popup":"hidden"})j";

// Tab numbers follow the order of the arguments, and browse leaves tab 1 current. A script
// differs: each "open" there makes the new tab the current one.
TEST_F(EndToEnd, BrowsePrintsWhatEachTabsToolbarShows) {
  RunResult r = Browse({"http://good.example/", "http://unrated.example/", "about:blank"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Comparing whole vectors also fails on a missing, extra or reordered line; the browser's error
  // output is added to explain it.
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{kGood, kUnrated, kBlank})) << r.err;
}

// mixed.example has value 50 and weight 40 in the fixture's data. These come out as yellow, two of
// three bars and "limited number of votes".
TEST_F(EndToEnd, BrowseTextShowsColourBarsAndTooltip) {
  RunResult r = Browse({"--text", "http://mixed.example/"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "http://mixed.example/             yellow [##-]   \"This site has an average rating "
            "(based on a limited number of votes)\"\n")
      << r.err;
}

// Six lines are expected: one from each of the three "toolbar" commands before "quit", two from
// the first "tabs" and one from the second. The "toolbar" after "quit" must add nothing, which
// shows that the script ends there.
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
  // Selecting a tab changes nothing but "current", so the whole line equals what browse prints for
  // this site.
  EXPECT_EQ(lines[1], kGood);
  EXPECT_NE(lines[2].find(R"j("image":3,)j"), std::string::npos) << lines[2];
  // The popup state belongs to the toolbar's line, so the click shows up here while the image
  // stays 3.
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

// Each address goes through both commands because they treat a failure differently: browse still
// prints the tab's state and then exits with 1, while a script stops at once. The second case
// needs port 1 on loopback to have no listener.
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
    // The message must open the error output, so no other text may come before it.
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

// Without an add-on, image and tooltip are null. That keeps this state distinct from an unrated
// site, which has image 0 and a tooltip text.
const std::string kNoBand =
    R"j({"tab":1,"url":"http://good.example/","current":true,"band":"hidden","enabled":false,)j"
    R"j("image":null,"tooltip":null,"popup":"hidden"})j";

TEST_F(EndToEnd, WithoutAddonsTheTabsHaveNoToolbar) {
  // Runs while the add-on is still registered by the fixture, so the option alone must account for
  // the missing toolbar. It has to come before the unregistering below.
  RunResult asked = Browse({"--no-addons", "http://good.example/"});
  EXPECT_EQ(asked.exitCode, 0) << asked.err;
  EXPECT_EQ(asked.out, kNoBand + "\n");

  // Nothing registered: the browser says so and runs without.
  RunResult r = Zelhost({"regsvr", "/u", "/s", kModule});
  // If unregistering failed, the next run would load the add-on and its differences would mislead,
  // so the test ends here.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  RunResult bare = Browse({"http://good.example/"});
  EXPECT_EQ(bare.exitCode, 0) << bare.err;
  EXPECT_EQ(bare.out, kNoBand + "\n");
  // The notice goes to the error output, which leaves the state line on standard output exact.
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

// Tabs the add-on or a page opened by themselves are listed too and say so: the add-on opens
// the release notes of a newer version from the update reply, a page's link opens a new window.
class OpenedTabs : public EndToEnd {
 protected:
  void WriteSites() override {
    EndToEnd::WriteSites();
    files_.Write("sites/notes.example/index.html", "<html><body><p>notes</p></body></html>");
    files_.Write("sites/links.example/index.html",
                 "<html><body><a id=away href=\"http://good.example/\" target=_blank>away</a>"
                 "</body></html>");
  }
  std::string RatingData() const override {
    return R"({"ratings": {}, "votes": {},
               "update": {"plugin": {"version": "20990101",
                                     "release_notes": "http://notes.example/"}}})";
  }
};

TEST_F(OpenedTabs, TabsOpenedByTheAddonOrAPageSaySo) {
  RunResult r = Zelhost({"browse", "http://good.example/"}, {}, FirstBrowserEnv());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].find("opener"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"j("url":"http://notes.example/")j"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(R"j(,"opener":"add-on"})j")) << lines[1];

  RunResult text = Zelhost({"browse", "--text", "http://good.example/"}, {}, FirstBrowserEnv());
  EXPECT_EQ(text.exitCode, 0) << text.err;
  lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 2u) << text.out;
  EXPECT_TRUE(lines[1].ends_with(" (opened by the add-on)")) << lines[1];

  RunResult run =
      Zelhost({"run", "-"}, "open http://links.example/\nwait\nselect 1\nclick away\nwait\ntabs\n",
              FirstBrowserEnv());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0].find("opener"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(R"j(,"opener":"add-on"})j")) << lines[1];
  EXPECT_NE(lines[2].find(R"j("url":"http://good.example/")j"), std::string::npos) << lines[2];
  EXPECT_TRUE(lines[2].ends_with(R"j(,"opener":"page"})j")) << lines[2];
}

// A local security service that takes its time over the add-on's switch: wait also waits for the
// add-on's first reading of its settings, so the add-on switched off there has hidden its band
// by the time the wait ends; one that never answers makes the wait time out saying so.
TEST_F(EndToEnd, AWaitWaitsForTheAddonsFirstReadingOfItsSettings) {
  std::atomic<bool> answer{true};
  LoopbackServer local([&](const HttpRequest& request) {
    if (!answer) return HttpReply::NeverAnswer();
    if (request.target == "/command")
      return HttpReply::Text(200, zel_gpb::All::Command::Response().SerializeAsString(),
                             "application/octet-stream");
    zel_gpb::All::GetProperty::Request question;
    zel_gpb::All::GetProperty::Response reply;
    if (!question.ParseFromString(request.body)) return HttpReply::Text(400, "");
    if (question.key() != "tamurcfg://tamur5/Common/LumvexControl")
      return HttpReply::Text(200, "", "application/octet-stream");  // unknown: the default
    reply.set_value("0");
    return HttpReply::Slow(
        HttpReply::Text(200, reply.SerializeAsString(), "application/octet-stream"), 16,
        std::chrono::milliseconds(100));
  });
  std::vector<std::string> env = Env();
  for (std::string& e : env)
    if (e.starts_with("ZEL_LOCAL_PORTS=")) e = "ZEL_LOCAL_PORTS=" + std::to_string(local.Port());
  RunResult r = Zelhost({"run", "-"}, "open http://good.example/\nwait\ntoolbar\n", env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(R"j("band":"hidden")j"), std::string::npos) << r.out;

  answer = false;
  r = Zelhost({"run", "--timeout", "1", "-"}, "open about:blank\nwait\n", env);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("<stdin>:2: timed out after 1 s waiting for an add-on (its first reading "
                       "of the settings)"),
            std::string::npos)
      << r.err;
}

}  // namespace
