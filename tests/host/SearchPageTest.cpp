// The demo's search site through zelhost: the real module, the reference services with the
// demo's data (the search rule comes in the update reply), the results page decorated, a result
// the page adds later decorated too, and the page drawn by Chromium into the test output.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EndToEnd.h"

namespace {

const std::string kDemo = ZEL_SOURCE_DIR "/demo";

class SearchPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sites_ = std::make_unique<SiteServer>(kDemo + "/pages");
    rating_ = std::make_unique<Peer>(std::vector<std::string>{
        "rating", "--data", kDemo + "/data/rating.json", "--rules", kDemo + "/data/rules.json"});
    phishing_ = std::make_unique<Peer>(
        std::vector<std::string>{"phishing", "--data", kDemo + "/data/phishing.json"});
    local_ = std::make_unique<Peer>(std::vector<std::string>{
        "local", "--data", kDemo + "/data/local.json", "--rules", kDemo + "/data/rules.json"});
    ASSERT_TRUE(rating_->ok() && phishing_->ok() && local_->ok());
    RunResult r = Zelhost({"regsvr", "/s", kModule});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  RunResult Script(const std::string& script) {
    return Zelhost(
        {"run", "-"}, script,
        {"ZEL_RATING_QUERY_URL=" + rating_->base(), "ZEL_RATING_SERVICE_URL=" + rating_->base(),
         "ZEL_PHISHING_SERVICE_URL=" + phishing_->base(),
         "ZEL_LOCAL_PORTS=" + std::to_string(local_->port()), sites_->ProxyEnv(),
         "no_proxy=", "XDG_RUNTIME_DIR=" + runtime_.path()});
  }

  TempRegistry registry_;
  ScratchFolder runtime_;  // this browser's named mutexes: it is the first, so it asks for updates
  std::unique_ptr<SiteServer> sites_;
  std::unique_ptr<Peer> rating_, phishing_, local_;
};

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> HtmlLines(const std::string& out) {
  std::vector<std::string> pages;
  for (const std::string& line : Lines(out)) {
    Json::Value v;
    if (Json::Reader().parse(line, v) && v.isMember("html")) pages.push_back(v["html"].asString());
  }
  return pages;
}

TEST_F(SearchPageTest, TheResultsGetTheirIconsAndChromiumShowsThem) {
  const std::string picture = ZEL_BUILD_DIR "/test-output/search-results.png";
  std::filesystem::create_directories(ZEL_BUILD_DIR "/test-output");
  RunResult r = Script(
      "open http://good.example/\n"  // brings the update (with the rule) and caches good.example
      "wait\n"
      "navigate http://find.example/search.html?q=lumvex\n"
      "wait\n"
      "html\n"
      "insert more <div class=\"result\"><a href=\"http://later.example/\">Later</a></div>\n"
      "wait\n"
      "html\n"
      "render " +
      picture + " 900x760\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> pages = HtmlLines(r.out);
  ASSERT_EQ(pages.size(), 2u) << r.out;
  const std::string& page = pages[0];
  struct Case {
    const char* link;
    const char* icon;  // the class of the icon that follows it, or null for none
  } cases[] = {
      {"Good Example - shop and news you can trust</a>", "zel13"},
      {"Shop Example - today's deals</a>", "zel11"},
      {"Mixed Example - forums and more</a>", "zel22"},
      {"Bad Example - win big tonight</a>", "zel33"},
      {"Unrated Example - a new site</a>", "zel0"},
      {"Shop Example - help and returns</a>", "zel11"},
      {"Nowhere Example - under construction</a>", nullptr},  // no rating came
      {"page=2\">2</a>", nullptr},                            // the search site itself
  };
  for (const Case& c : cases) {
    size_t at = page.find(c.link);
    ASSERT_NE(at, std::string::npos) << c.link;
    const std::string after = page.substr(at + std::strlen(c.link), 40);
    if (c.icon)
      EXPECT_EQ(after.rfind(std::string("<span class=\"") + c.icon + "\"", 0), 0u) << c.link;
    else
      EXPECT_NE(after.rfind("<span class=\"zel", 0), 0u) << c.link;
  }
  EXPECT_EQ(Occurrences(page, "<span class=\"zel"), 6u);
  EXPECT_EQ(Occurrences(page, "id=\"zelhoverdiv\""), 1u);
  EXPECT_NE(pages[1].find("Later</a><span class=\"zel23\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(picture));
}

}  // namespace

namespace {

// The hover card's display and what it shows, from a page's markup.
std::string HoverCard(const std::string& page) {
  size_t at = page.find("id=\"zelhoverdiv\"");
  if (at == std::string::npos) return "none";
  size_t start = page.rfind('<', at);
  std::string tag = page.substr(start, page.find('>', at) - start);
  std::string shown = tag.find("display: block") != std::string::npos ? "shown" : "hidden";
  size_t score = page.find("id=\"zel_bigscore\"", at);
  size_t text = page.find("id=\"zel_txtrating\"", at);
  if (score == std::string::npos || text == std::string::npos) return shown;
  size_t scoreStart = page.rfind('<', score);
  std::string scoreTag = page.substr(scoreStart, page.find('>', score) - scoreStart);
  size_t textStart = page.find('>', text) + 1;
  return shown + " " + scoreTag + " " +
         page.substr(textStart, page.find("</div>", text) - textStart);
}

TEST_F(SearchPageTest, PointingAtAResultIconShowsTheCardWithThatSitesRating) {
  const std::string picture = ZEL_BUILD_DIR "/test-output/hover-card.png";
  std::filesystem::create_directories(ZEL_BUILD_DIR "/test-output");
  RunResult r = Script(
      "open http://good.example/\n"
      "wait\n"
      "navigate http://find.example/search.html?q=lumvex\n"
      "wait\n"
      "page\n"
      "hover results/span/4\n"  // the icon of bad.example
      "wait\n"
      "page\n"
      "render " +
      picture +
      " 900x760\n"
      "hover results/span/1\n"  // good.example's
      "wait\n"
      "page\n"
      "hover top\n"  // away from the icons: the card goes after a second, on a timer of the page
      "wait\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> pages = Pages(r);
  ASSERT_EQ(pages.size(), 3u) << r.out << r.err;
  EXPECT_EQ(HoverCard(pages[0]).substr(0, 6), "hidden");
  EXPECT_NE(HoverCard(pages[1]).find("shown"), std::string::npos) << HoverCard(pages[1]);
  EXPECT_NE(HoverCard(pages[1]).find("zel33"), std::string::npos) << HoverCard(pages[1]);
  EXPECT_NE(HoverCard(pages[1]).find("This site has a bad rating"), std::string::npos)
      << HoverCard(pages[1]);
  EXPECT_NE(HoverCard(pages[2]).find("zel13"), std::string::npos) << HoverCard(pages[2]);
  EXPECT_NE(HoverCard(pages[2]).find("This site has a good rating (based on many votes)"),
            std::string::npos)
      << HoverCard(pages[2]);
  EXPECT_EQ(r.err.find("script error"), std::string::npos) << r.err;
}

}  // namespace
