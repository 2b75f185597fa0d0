// zelhost run inside the toolbar's popup, with the real add-on and services: the toolbar's click
// opens it, popup prints its page, and a person's clicks and submissions there reach the add-on.
#include <gtest/gtest.h>

#include "EndToEnd.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(EndToEnd, ThePopupShowsItsPageAndTakesClicksAndForms) {
  RunResult r = Script(
      "open http://mixed.example/\n"
      "wait\n"
      "click\n"
      "wait\n"
      "toolbar\n"
      "popup\n"
      "type zelUsername somebody\n"
      "click ZEL-no-such-id-is-fine-later\n");
  // The last line names no element: the script stops there with a message.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("the popup's page has no element \"ZEL-no-such-id-is-fine-later\""),
            std::string::npos)
      << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out << r.err;
  EXPECT_TRUE(Has(lines[0], R"j("popup":"shown")j")) << lines[0];
  // The page of the site: its domain and its rating class (value 50, weight 40).
  const std::string page = r.out.substr(lines[0].size() + 1);
  EXPECT_TRUE(Has(page, "mixed.example")) << page;
  EXPECT_TRUE(Has(page, "id=\"bigscore\" class=\"zel22\"")) << page;

  // Mark 1 and two categories picked by the page's scripts, the form sent: the vote goes into
  // the cache at once and hides the popup; the next showing carries it; "zel:close" hides the
  // popup again.
  r = Script(
      "open http://mixed.example/\n"
      "wait\n"
      "click\n"
      "click rating5\n"
      "click bigcat_shopping\n"
      "click bigcat_news\n"
      "submit zelVoteForm\n"
      "toolbar\n"
      "click\n"
      "popup\n"
      "click zelClose\n"
      "toolbar\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("script error"), std::string::npos) << r.err;
  lines = Lines(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out << r.err;
  EXPECT_TRUE(Has(lines[0], R"j("popup":"hidden")j")) << lines[0];
  EXPECT_TRUE(Has(r.out, R"("rating": 100, "flags": {"shopping": 1, "social": 0, "news": 1,)"))
      << r.out;
  EXPECT_TRUE(Has(lines.back(), R"j("popup":"hidden")j")) << lines.back();
}

TEST_F(EndToEnd, PopupCommandsWithoutAnOpenPopup) {
  RunResult r = Script(
      "open http://mixed.example/\n"
      "wait\n"
      "popup\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("<stdin>:3: the toolbar of tab 1 has opened no popup"), std::string::npos)
      << r.err;
  r = Script(
      "open http://mixed.example/\n"
      "wait\n"
      "click\n"
      "click zelClose\n"
      "toolbar\n"
      "submit zelVoteForm\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(R"j("popup":"hidden")j"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("<stdin>:6: the popup is not open"), std::string::npos) << r.err;
}

}  // namespace
