// Search-result pages with the real add-on: one icon per result link once the batch reply is
// stored, one batch per scan with each site once, results the page adds later, and what the
// settings and odd pages change.
#include <zel/text.h>

#include "decoration/AnnotationFixture.h"

namespace zel::test {
namespace {

// A results page: links to rated, unrated and unknown sites, two to one site, one back into the
// search site, one to the site of the page itself (cached since the first page), and a place
// for later results.
std::string ResultsPage(const std::string& self) {
  return "<html><head><title>Find</title></head><body>"
         "<div class=r><a href=\"http://good.example/\">Good</a></div>"
         "<div class=r><a href=\"http://www.shop.example/a\">Shop</a></div>"
         "<div class=r><a href=\"http://shop.example/b\">Shop again</a></div>"
         "<div class=r><a href=\"https://bad.example/\">Bad</a></div>"
         "<div class=r><a href=\"http://unrated.example/\">Unrated</a></div>"
         "<div class=r><a href=\"http://nowhere.example/\">Nowhere</a></div>"
         "<div class=r><a href=\"" +
         self +
         "/elsewhere\">Same site</a></div>"
         "<p><a href=\"/search?q=x&amp;page=2\">Next page</a> <a name=top>no link</a>"
         " <a href=\"mailto:a@b.example\">mail</a></p>"
         "<div id=more></div></body></html>";
}

std::string Icon(const std::string& ratingClass) { return "<span class=\"" + ratingClass + "\""; }

std::vector<std::string> Keys(std::initializer_list<const char*> keys) {
  return std::vector<std::string>(keys.begin(), keys.end());
}

void Insert(IHTMLDocument2* doc, const OLECHAR* id, const OLECHAR* where, const OLECHAR* html) {
  CComPtr<IHTMLElement> e;
  CComQIPtr<IHTMLDocument3>(doc)->getElementById(CComBSTR(id), &e);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->insertAdjacentHTML(CComBSTR(where), CComBSTR(html)), S_OK);
}

TEST_F(AnnotationTest, EveryResultLinkGetsOneIconOfItsSitesClass) {
  Start();
  searchPage = ResultsPage(PageUrl(""));
  ASSERT_TRUE(Load(PageUrl("/search?q=lumvex")));
  const std::string html = Html();
  EXPECT_NE(
      html.find("<a href=\"http://good.example/\" zel-processed=\"done\">Good</a>" + Icon("zel13")),
      std::string::npos)
      << html;
  EXPECT_NE(html.find("Shop</a>" + Icon("zel11")), std::string::npos);
  EXPECT_NE(html.find("Shop again</a>" + Icon("zel11")), std::string::npos);
  EXPECT_NE(html.find("Bad</a>" + Icon("zel33")), std::string::npos);
  EXPECT_NE(html.find("Unrated</a>" + Icon("zel0")), std::string::npos);
  EXPECT_NE(html.find("Same site</a>" + Icon("zel13")), std::string::npos);  // from the cache
  // No rating came for nowhere.example: it waits. No icon for the search site, the name-only
  // anchor and the mail link.
  EXPECT_NE(html.find("zel-processed=\"pending\">Nowhere</a></div>"), std::string::npos);
  EXPECT_NE(html.find("page=2\">Next page</a> <a name=\"top\">no link</a> <a "
                      "href=\"mailto:a@b.example\">mail</a>"),
            std::string::npos);
  EXPECT_EQ(Occurrences(html, "<span class=\"zel"), 6u);
  // One batch, each uncached site once, the cached one not at all.
  EXPECT_EQ(Batches(), std::vector<std::vector<std::string>>{
                           Keys({"bad.example", "good.example", "nowhere.example", "shop.example",
                                 "unrated.example"})});
  // The style sheet (the rule's icon CSS first) and the hover card, each once.
  EXPECT_EQ(Occurrences(html, "<style title=\"zel-css\">.zelx { background: url(\"res://"), 1u);
  EXPECT_EQ(Occurrences(html, "id=\"zelhoverdiv\""), 1u);
  EXPECT_EQ(Occurrences(html, "function ZELShowContent(rating, scoreClass)"), 1u);
  EXPECT_NE(html.find("window.top.ZELShowContent({'rating': {'value': 92, 'weight': 85}"),
            std::string::npos);
}

TEST_F(AnnotationTest, ResultsAddedLaterAreDecoratedButTheAddOnsOwnChangesCauseNoScan) {
  Start();
  searchPage = ResultsPage(PageUrl(""));
  ASSERT_TRUE(Load(PageUrl("/search?q=lumvex")));
  ASSERT_EQ(Batches().size(), 1u) << Html();

  // The page adds a result, as its own script would.
  WithDocument([](IHTMLDocument2* doc) {
    Insert(doc, ZT("more"), ZT("beforeEnd"),
           ZT("<div class=r><a href=\"http://late.example/\">Late</a></div>"));
  });
  ASSERT_TRUE(Idle());
  std::string html = Html();
  EXPECT_NE(html.find("Late</a>" + Icon("zel22")), std::string::npos) << html;
  ASSERT_EQ(Batches().size(), 2u);
  EXPECT_EQ(Batches()[1],
            Keys({"late.example"}));  // the pending nowhere.example is not asked again

  // A copy of an annotated link carries its marker: taken as the add-on's own, no scan, so the
  // new link beside it stays as it is...
  WithDocument([](IHTMLDocument2* doc) {
    Insert(doc, ZT("more"), ZT("beforeEnd"),
           ZT("<a href=\"http://good.example/\" zel-processed=\"done\">Good</a>"
              "<a href=\"http://fresh.example/\">Fresh</a>"));
  });
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Batches().size(), 2u);
  EXPECT_NE(Html().find("<a href=\"http://fresh.example/\">Fresh</a>"), std::string::npos);

  // ... until the page changes something else.
  WithDocument([](IHTMLDocument2* doc) {
    CComPtr<IHTMLElement> body;
    doc->get_body(&body);
    body->setAttribute(CComBSTR(ZT("title")), CComVariant(ZT("results")), 0);
  });
  ASSERT_TRUE(Idle());
  ASSERT_EQ(Batches().size(), 3u);
  EXPECT_EQ(Batches()[2], Keys({"fresh.example"}));
  EXPECT_NE(Html().find("Fresh</a>" + Icon("zel13")), std::string::npos);
}

TEST_F(AnnotationTest, ASecondProcessDocumentAddsNoSecondSheetCardOrIcon) {
  Start();
  searchPage = ResultsPage(PageUrl(""));
  ASSERT_TRUE(Load(PageUrl("/search?q=lumvex")));
  // A frame the page adds later: its download ends after the page's first DocumentComplete,
  // so the page's document is processed again.
  WithDocument([](IHTMLDocument2* doc) {
    Insert(doc, ZT("more"), ZT("beforeEnd"), ZT("<iframe src=\"/frame\"></iframe>"));
  });
  ASSERT_TRUE(Idle());
  const std::string after = Html();
  EXPECT_NE(after.find("<iframe src=\"/frame\"></iframe>"), std::string::npos) << after;
  EXPECT_EQ(Occurrences(after, "title=\"zel-css\""), 1u);
  EXPECT_EQ(Occurrences(after, "id=\"zelhoverdiv\""), 1u);
  EXPECT_EQ(Occurrences(after, "<span class=\"zel"), 6u);
  EXPECT_EQ(Batches().size(), 1u);  // nothing new to ask for: an empty set sends nothing
}

TEST_F(AnnotationTest, WithTheControlSettingOffAMatchedPageGetsOnlyItsStyleSheet) {
  Start(/*control=*/false);
  searchPage = ResultsPage(PageUrl(""));
  ASSERT_TRUE(Load(PageUrl("/search?q=lumvex")));
  const std::string html = Html();
  EXPECT_EQ(Occurrences(html, "title=\"zel-css\""), 1u) << html;
  EXPECT_EQ(html.find("zel-processed"), std::string::npos);
  EXPECT_EQ(html.find("id=\"zelhoverdiv\""), std::string::npos);
  EXPECT_TRUE(Batches().empty());
}

TEST_F(AnnotationTest, WithNoPopupsThereAreIconsButNoHoverCard) {
  Start(/*control=*/true, /*noPopups=*/true);
  searchPage = ResultsPage(PageUrl(""));
  ASSERT_TRUE(Load(PageUrl("/search?q=lumvex")));
  const std::string html = Html();
  EXPECT_EQ(Occurrences(html, "<span class=\"zel"), 6u) << html;
  EXPECT_EQ(html.find("id=\"zelhoverdiv\""), std::string::npos);
}

TEST_F(AnnotationTest, PagesOutsideTheRuleGetTheStyleSheetOnlyAndAnEmptyBodyNoCard) {
  Start();
  searchPage = ResultsPage(PageUrl(""));
  ASSERT_TRUE(Load(PageUrl("/plain")));  // the rule does not cover it
  std::string html = Html();
  EXPECT_EQ(Occurrences(html, "title=\"zel-css\""), 1u) << html;
  // Only the two fixed texts: the rule's icon CSS is not in it.
  EXPECT_NE(html.find("<style title=\"zel-css\">.zel_whole_window {"), std::string::npos);
  EXPECT_EQ(html.find("id=\"zelhoverdiv\""), std::string::npos);

  searchPage = "<html><body>only text</body></html>";
  ASSERT_TRUE(Load(PageUrl("/search?q=empty")));
  html = Html();
  EXPECT_EQ(Occurrences(html, "title=\"zel-css\""), 1u) << html;
  EXPECT_EQ(html.find("id=\"zelhoverdiv\""), std::string::npos);  // no element to follow
}

}  // namespace
}  // namespace zel::test
