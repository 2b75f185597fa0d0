// The popup as the user meets it: the toolbar's click shows the built page in the embedded
// browser with its scripts run, and the user's clicks in it cast the vote.
#include <gtest/gtest.h>
#include <zel/text.h>

#include <string>
#include <vector>

#include "ToolbarFixture.h"
#include "core/SystemTime.h"
#include "rating/RatingStorage.h"
#include "support/Dom.h"
#include "ui/PopupPage.h"

using namespace toolbartest;

namespace {

class PopupFlowTest : public ToolbarTest {
 protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    ASSERT_TRUE(browser_.MakeBand(band_));
    band_.toolbar.SetBrowser(tab_);
    band_.toolbar.EnableWindow(TRUE);
    band_.toolbar.siteKey = ZT("news.example");
    band_.toolbar.pageUrl = ZT("http://news.example/");
    auto cached = std::make_unique<CSiteRating>();
    cached->value = 50;
    cached->weight = 80;
    cached->flags[kFlagNews] = true;
    SYSTEMTIME now;
    GetSystemTime(&now);
    cached->ratingExpires = SystemTimeAfter(now, 3600);  // the sweeper leaves it
    band_.toolbar.rating = *cached;
    GetRatingStorage()->Insert(CComBSTR(ZT("news.example")), std::move(cached));
  }
  void TearDown() override {
    EXPECT_TRUE(zel::test::PumpUntil(NothingInFlight));
    ToolbarTest::TearDown();
    DestroyRatingStorage();
  }

  CComPtr<IHTMLElement> Element(const OLECHAR* id) {
    CComPtr<IHTMLDocument2> doc = zel::test::BrowserDocument(band_.popup.BrowserControl());
    return doc ? zel::test::ElementById(doc, id) : nullptr;
  }
  std::string ClassOf(const OLECHAR* id) {
    CComBSTR name;
    CComPtr<IHTMLElement> e = Element(id);
    if (!e || FAILED(e->get_className(&name))) return "(none)";
    return Narrow(name.View());
  }
  void Click(const OLECHAR* id) {
    ASSERT_TRUE(zel::test::ClickById(band_.popup.BrowserControl(), id)) << Narrow(id);
  }
  std::vector<std::string> VoteBodies() {
    std::vector<std::string> bodies;
    for (const auto& r : server_.Requests())
      if (r.target == "/v1/vote/uri") bodies.push_back(r.body);
    return bodies;
  }

  // The order matters: tab_ needs browser_.frame, and band_, whose toolbar is given tab_, is
  // destroyed before it.
  BrowserWindow browser_{100, 100};
  TestBrowser tab_{browser_.frame};
  CReflectionWnd band_;
};

TEST_F(PopupFlowTest, TheClickShowsThePageWithItsScriptsRun) {
  ASSERT_TRUE(ZelClickToolbarButton(band_.toolbar, 0));
  ASSERT_TRUE(IsWindowVisible(band_.popup));
  ASSERT_TRUE(band_.popup.BrowserControl()) << "the embedded browser";
  EXPECT_EQ(ClassOf(ZT("bigscore")), "zel23");
  EXPECT_EQ(ClassOf(ZT("smcat_news")), "smallcategory selected") << "init ran";
  EXPECT_EQ(ClassOf(ZT("smcat_it")), "smallcategory");
  EXPECT_EQ(ClassOf(ZT("rating1")), "cat1") << "initUserSection ran, no vote yet";
}

// Each open builds the page once: one write into the control the popup made with its window, its
// script run once (the control keeps its scripts' globals from page to page: this page counts).
TEST_F(PopupFlowTest, EachOpenWritesThePageOnceIntoTheOneControl) {
  band_.toolbar.templateText =
      ZT("<html><body><p id=site>$DOMAIN</p>"
         "<script>var runs = typeof runs == 'number' ? runs + 1 : 1;</script></body></html>");
  CZelToolbar& toolbar = band_.toolbar;
  ASSERT_TRUE(band_.popup.Create(toolbar, toolbar.popupRect, nullptr, toolbar.popupStyle, 0));
  CComPtr<IWebBrowser2> control = band_.popup.host.webBrowser;
  ASSERT_TRUE(control);
  for (int open = 1; open <= 2; ++open) {
    ASSERT_TRUE(ZelClickToolbarButton(toolbar, 0));
    ASSERT_TRUE(IsWindowVisible(band_.popup));
    EXPECT_EQ(band_.popup.BrowserControl(), control.p) << "open " << open;
    CComPtr<IHTMLDocument2> doc = zel::test::BrowserDocument(control);
    CComVariant runs = zel::test::ScriptGlobal(doc, ZT("runs"));
    ASSERT_EQ(runs.ChangeType(VT_I4), S_OK);
    EXPECT_EQ(runs.lVal, open);
    CComBSTR site;
    ASSERT_TRUE(Element(ZT("site")));
    Element(ZT("site"))->get_innerText(&site);
    EXPECT_EQ(Narrow(site.View()), "news.example");
    band_.popup.ShowWindow(SW_HIDE);
  }
}

TEST_F(PopupFlowTest, AMarkAndTwoCategoriesAreVotedAndShownAtOnce) {
  ASSERT_TRUE(ZelClickToolbarButton(band_.toolbar, 0));
  Click(ZT("rating5"));  // mark 1, the best
  EXPECT_EQ(ClassOf(ZT("rating5")), "cat1 selected");
  Click(ZT("bigcat_social"));
  Click(ZT("bigcat_it"));
  EXPECT_EQ(ClassOf(ZT("bigcat_it")), "bigcategory selected");
  Click(ZT("zelVoteSubmit"));
  EXPECT_FALSE(IsWindowVisible(band_.popup)) << "a vote hides the popup";

  const std::string vote =
      "{\"rating\": 100, \"flags\": {\"shopping\": 0, \"social\": 1, \"news\": 0, \"it\": 1, "
      "\"corporate\": 0, \"pornography\": 0, \"violence\": 0, \"gambling\": 0, \"drugs\": 0, "
      "\"illegal\": 0}}";
  CSiteRating record;
  ASSERT_TRUE(GetRatingStorage()->Lookup(CComBSTR(ZT("news.example")), record));
  EXPECT_EQ(Narrow(record.userVote.View()), vote) << "in the cache before any reply";

  // Shown again before the reply: the vote is in the page.
  band_.toolbar.rating = record;
  ASSERT_TRUE(ZelClickToolbarButton(band_.toolbar, 0));
  EXPECT_EQ(ClassOf(ZT("rating5")), "cat1 selected");
  EXPECT_EQ(ClassOf(ZT("bigcat_social")), "bigcategory selected");
  EXPECT_EQ(ClassOf(ZT("bigcat_news")), "bigcategory");

  ASSERT_TRUE(zel::test::PumpUntil([&] { return !VoteBodies().empty(); }));
  EXPECT_EQ(VoteBodies()[0], "{\"uri\":\"news.example\", \"vote\":" + vote + "}");
}

TEST_F(PopupFlowTest, AFormSentWithoutAMarkSendsMinusOne) {
  ASSERT_TRUE(ZelClickToolbarButton(band_.toolbar, 0));
  Click(ZT("rating3"));
  Click(ZT("rating3"));  // taken back
  Click(ZT("zelVoteSubmit"));
  ASSERT_TRUE(zel::test::PumpUntil([&] { return !VoteBodies().empty(); }));
  EXPECT_NE(VoteBodies()[0].find("\"vote\":{\"rating\": -1, "), std::string::npos)
      << VoteBodies()[0];
}

}  // namespace
