// A search rule that a hostile or careless update sends: a rule listing many sites before a
// nested repetition, met by a page whose links and frames are addresses made to make it work
// hard. The browser matches each within its bound and goes on.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "EndToEnd.h"

namespace {

// 31 characters; against the rule's last branch a match of some billion states.
const std::string kHard = "http://x/aaaaaaaaaaaaaaaaaaaaab";

class HostileRule : public EndToEnd {
 protected:
  void WriteSites() override {
    EndToEnd::WriteSites();
    std::string page = "<html><head><title>S</title></head><body><div id=results>";
    for (int i = 0; i < 6; ++i)
      page += "<p><a id=r" + std::to_string(i) + " href=\"" + kHard + "\">result</a></p>";
    for (int i = 0; i < 6; ++i) page += "<iframe src=\"" + kHard + "\"></iframe>";
    files_.Write("sites/x/search.html", page + "</div></body></html>");
    files_.Write("sites/x/" + kHard.substr(9), "a frame");
  }
  std::string RulesData() const override {
    std::string url = "http://(?:x";
    for (int i = 0; i < 300; ++i) url += "|site" + std::to_string(i) + "\\.example";
    Json::Value rules;
    rules["version"] = "1";
    rules["rules"]["sites"]["url"] = url + ")/(?:search\\.html|(a|a|a)+$)";
    rules["rules"]["sites"]["style"] = ".ZELN { background: url(\"IMAGE\"); }";
    return Json::FastWriter().write(rules);
  }
};

TEST_F(HostileRule, LinksAndFramesMadeToMatchItSlowlyCostMilliseconds) {
  RunResult r = Zelhost({"run", "--timeout", "50", "-"},
                        "open http://good.example/\n"  // the update brings the rule
                        "wait\n"
                        "navigate http://x/search.html\n"
                        "wait\n"
                        "page\n",
                        FirstBrowserEnv(), std::chrono::seconds(55));
  ASSERT_FALSE(r.timedOut);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> pages = Pages(r);
  ASSERT_EQ(pages.size(), 1u) << r.out;
  // The page matched the rule, and each of its links was looked at and kept.
  for (int i = 0; i < 6; ++i) {
    const std::string link = "<a id=\"r" + std::to_string(i) + "\" href=\"" + kHard + "\"";
    EXPECT_NE(pages[0].find(link + " zel-processed="), std::string::npos) << link << pages[0];
  }
  // Twelve matches that took seconds each now take milliseconds.
  EXPECT_LT(r.cpuSeconds, 10) << "the browser's processor time";
}

}  // namespace
