// The add-on in the platform's browser: what each kind of navigation asks of the services and
// what the toolbar button then shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zel/clock.h>
#include <zel/text.h>

#include <algorithm>
#include <string>
#include <vector>

#include "browser/AddonFixture.h"
#include "support/Wait.h"

namespace zel::test {
namespace {

using ::testing::UnorderedElementsAre;
using Texts = std::vector<std::string>;

class NavigationTest : public AddonBrowserTest {
 protected:
  std::string Tooltip(int tab) {
    OLECHAR text[256];
    return ZelGetToolbarTooltip(Toolbar(tab), 0, text, 256) > 0 ? Narrow(text) : "";
  }
  // The page shows the phishing warning.
  bool Warned(int tab) {
    return Narrow(Window().DocumentHtml(tab).value_or(ZT(""))).find("zelphishingdiv") !=
           std::string::npos;
  }
  size_t ChecksOf(const std::string& address) {
    Texts checks = PhishingChecks();
    return std::count(checks.begin(), checks.end(), address);
  }
};

// The cached rating of 127.0.0.1 is not visited, and the rating service knows no site: its
// empty replies leave it so. Every site check that may ask for the rating does ask, so the
// count of requests shows which checks may.
class UnvisitedSiteTest : public NavigationTest {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    CacheBeforeStart(ZT("127.0.0.1"), 92, false);
  }
  size_t RatingsAsked() const { return knowsNothing_.RequestCount(); }

  LoopbackServer knowsNothing_{
      [](const HttpRequest&) { return HttpReply::Text(200, "{}", "application/json"); }};
  ScopedEnv knowsNothingQuery_{"ZEL_RATING_QUERY_URL", knowsNothing_.Url("")};
};

TEST_F(NavigationTest, AFirstVisitAsksOnceAndARevisitNotAgain) {
  int tab = OpenTab();
  ASSERT_TRUE(Load(tab, PageUrl("/a")));
  EXPECT_EQ(RatingRequests(), (Texts{"/v2/rating/127.0.0.1"}));
  EXPECT_EQ(Image(tab), kRatedImage);
  EXPECT_TRUE(ToolbarEnabled(tab));
  EXPECT_EQ(Tooltip(tab), "This site has a good rating (based on many votes)");
  EXPECT_EQ(BandShown(tab), true);

  // The reply made the site visited: another page of it asks nothing.
  ASSERT_TRUE(Load(tab, PageUrl("/b")));
  EXPECT_EQ(RatingRequests().size(), 1u);
  EXPECT_EQ(Image(tab), kRatedImage);
}

TEST_F(NavigationTest, ACachedRatingNotYetVisitedIsAskedForOnce) {
  CacheBeforeStart(ZT("unvisited.example"), 40, false);
  CacheBeforeStart(ZT("visited.example"), 40, true);
  int tab = OpenTab();
  ASSERT_TRUE(Load(tab, SiteUrl("visited.example")));
  EXPECT_TRUE(RatingRequests().empty());
  ASSERT_TRUE(Load(tab, SiteUrl("unvisited.example", "/a")));
  EXPECT_EQ(RatingRequests(), (Texts{"/v2/rating/unvisited.example"}));
  // The reply made it visited.
  ASSERT_TRUE(Load(tab, SiteUrl("unvisited.example", "/b")));
  EXPECT_EQ(RatingRequests().size(), 1u);
}

TEST_F(NavigationTest, AVerdictOfTwoWarnsOneDoesNotAndATrustedDomainIsNotChecked) {
  CacheBeforeStart(zel::OleString(kDomainTrustKeyPrefix) + ZT("trusted.example"), 0, false);
  int tab = OpenTab();
  struct Case {
    std::string address;
    size_t checks;
    bool warned;
  };
  const Case cases[] = {
      {SiteUrl("phish.example"), 1, true},  // listed: verdict 2
      {PageUrl("/a"), 1, false},            // verdict 1
      {SiteUrl("trusted.example"), 0, false},
      // Again: the verdicts are still valid, so nothing is asked and the warning comes from the
      // cache.
      {SiteUrl("phish.example"), 1, true},
      {PageUrl("/a"), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ASSERT_TRUE(Load(tab, c.address));
    EXPECT_EQ(ChecksOf(c.address), c.checks);
    EXPECT_EQ(Warned(tab), c.warned);
  }
}

TEST_F(NavigationTest, AFrameResetsNothingAndAsksNothing) {
  int tab = OpenTab();
  ASSERT_TRUE(Load(tab, PageUrl("/frames")));
  EXPECT_EQ(RatingRequests().size(), 1u);
  // Only the top-level address is checked; had the frame's navigation taken over the page's
  // address, its own address would be checked as well.
  EXPECT_EQ(PhishingChecks(), (Texts{PageUrl("/frames")}));
  EXPECT_EQ(Image(tab), kRatedImage);
}

TEST_F(NavigationTest, AboutBlankShowsNoRatingOnADisabledToolbarAndIsStillChecked) {
  int tab = OpenTab();
  ASSERT_TRUE(Load(tab, "about:blank"));
  EXPECT_EQ(Image(tab), 0);
  EXPECT_FALSE(ToolbarEnabled(tab));
  EXPECT_TRUE(RatingRequests().empty());
  EXPECT_EQ(PhishingChecks(), (Texts{"about:blank"}));
}

TEST_F(UnvisitedSiteTest, ARedirectionIsCheckedAgainAndAnUnchangedAddressIsNot) {
  int tab = OpenTab();
  // The two checks may be answered in either order.
  ASSERT_TRUE(Load(tab, PageUrl("/redirect")));
  EXPECT_THAT(PhishingChecks(), UnorderedElementsAre(PageUrl("/redirect"), PageUrl("/b")));
  EXPECT_EQ(RatingsAsked(), 2u);
  ASSERT_TRUE(Load(tab, PageUrl("/a")));
  EXPECT_THAT(PhishingChecks(),
              UnorderedElementsAre(PageUrl("/redirect"), PageUrl("/b"), PageUrl("/a")));
  EXPECT_EQ(RatingsAsked(), 3u);
}

TEST_F(UnvisitedSiteTest, WithTheAddonAndItsPhishingFilterOffNothingIsAskedAndTheBandHides) {
  ScopedEnv interval("ZEL_SETTINGS_INTERVAL_MS", "5");  // cycle after cycle
  int tab = OpenTab();
  ASSERT_TRUE(Load(tab, PageUrl("/a")));
  const size_t checks = PhishingChecks().size();

  // Wait for a whole cycle that asked after both settings went off.
  local_.SetProperty(kEnabledSetting, "0");
  local_.SetProperty(kPhishingFilterSetting, "0");
  const size_t asked = local_.CountOf("/getproperty");
  ASSERT_TRUE(WaitUntil([&] { return local_.CountOf("/getproperty") >= asked + 8; }));
  EXPECT_TRUE(WaitUntil([&] { return BandShown(tab) == false; }));

  ASSERT_TRUE(Load(tab, PageUrl("/b")));
  EXPECT_EQ(RatingsAsked(), 1u);
  EXPECT_EQ(PhishingChecks().size(), checks);
  EXPECT_EQ(BandShown(tab), false);
  EXPECT_EQ(Image(tab), kRatedImage);  // the cached rating still shows

  // And back on with a later cycle.
  local_.SetProperty(kEnabledSetting, "1");
  EXPECT_TRUE(WaitUntil([&] { return BandShown(tab) == true; }));
  CloseWindow();  // while the interval is still set: the settings thread reads the environment
}

TEST_F(UnvisitedSiteTest, SwitchingTabsChecksAgainWithoutARatingRequest) {
  int first = OpenTab();
  ASSERT_TRUE(Load(first, PageUrl("/a")));
  ASSERT_EQ(PhishingChecks(), (Texts{PageUrl("/a")}));
  OpenTab();

  // The verdict (600 s) has expired when the first tab is shown again: one new check, no new
  // rating request.
  ZelAdvanceClock(601000);
  ASSERT_TRUE(Window().SelectTab(first));
  ASSERT_TRUE(Window().WaitUntilIdle(first, 20000));
  EXPECT_EQ(PhishingChecks(), (Texts{PageUrl("/a"), PageUrl("/a")}));
  EXPECT_EQ(RatingsAsked(), 1u);
  EXPECT_EQ(Image(first), kRatedImage);
}

// As the browser makes them: one object of the class as the toolbar's band and one as the
// helper object, in either order. The tab's pages are checked, asked about and warned once, the
// band shows the tab's rating, and when the object that works for the tab leaves it early, the
// other takes over.
class TwoRolesTest : public NavigationTest, public ::testing::WithParamInterface<HelperObject> {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    helperObject_ = GetParam();
  }
};

TEST_P(TwoRolesTest, EachPageIsCheckedAndWarnedOnce) {
  int tab = OpenTab();
  ASSERT_TRUE(Load(tab, SiteUrl("phish.example")));
  EXPECT_EQ(ChecksOf(SiteUrl("phish.example")), 1u);
  const std::string page = Narrow(Window().DocumentHtml(tab).value_or(ZT("")));
  size_t overlays = 0;
  for (size_t at = page.find("id=\"zelphishingdiv\""); at != std::string::npos;
       at = page.find("id=\"zelphishingdiv\"", at + 1))
    ++overlays;
  EXPECT_EQ(overlays, 1u) << page;

  ASSERT_TRUE(Load(tab, PageUrl("/a")));
  EXPECT_EQ(RatingRequests(), (Texts{"/v2/rating/phish.example", "/v2/rating/127.0.0.1"}));
  EXPECT_EQ(ChecksOf(PageUrl("/a")), 1u);
  EXPECT_EQ(Image(tab), kRatedImage);
  EXPECT_EQ(BandShown(tab), true);

  IUnknown* first = firstSited_[tab];
  ASSERT_TRUE(Window().RunOnTab(
      tab, [first](Tab&) { CComQIPtr<IObjectWithSite>(first)->SetSite(nullptr); }));
  ASSERT_TRUE(Load(tab, PageUrl("/b")));
  EXPECT_EQ(ChecksOf(PageUrl("/b")), 1u);
}

INSTANTIATE_TEST_SUITE_P(HelperObject, TwoRolesTest,
                         ::testing::Values(HelperObject::kFirst, HelperObject::kAfter));

}  // namespace
}  // namespace zel::test
