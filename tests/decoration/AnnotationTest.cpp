// Search-result pages with the real add-on: one icon per result link once the batch reply is
// stored, one batch per scan with each site once, results the page adds later, and what the
// settings and odd pages change.
#include <zel/text.h>

#include <condition_variable>
#include <functional>
#include <mutex>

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

TEST_F(AnnotationTest, ALinkOutOfThePageWhenItsRatingCameGetsItsIconOnceItIsBack) {
  // The rating service answers the batch only once the test lets it.
  std::mutex m;
  std::condition_variable cv;
  bool answer = false;
  auto let = [&] {
    std::lock_guard<std::mutex> hold(m);
    answer = true;
    cv.notify_all();
  };
  LoopbackServer service([&](const HttpRequest& r) {
    if (r.target != "/v1/rating") return HttpReply::Text(404, "");
    std::unique_lock<std::mutex> hold(m);
    cv.wait(hold, [&] { return answer; });
    return HttpReply::Text(
        200,
        R"({"ratings": {"late.example": {"rating": {"value": 50, "weight": 40}, "ttl": 3600}}})",
        "application/json");
  });
  struct Letting {
    std::function<void()> let;
    ~Letting() { let(); }  // never leave the service waiting
  } letting{let};
  ScopedEnv queries("ZEL_RATING_QUERY_URL", service.Url(""));
  Start();
  searchPage =
      "<html><body><div id=r><a id=late href=\"http://late.example/\">Late</a></div>"
      "<div id=back></div><script>var kept;"
      "function away() { var a = document.getElementById('late'); "
      "kept = a.parentNode.removeChild(a); }"
      "function back() { document.getElementById('back').appendChild(kept); }</script>"
      "</body></html>";
  ASSERT_TRUE(window_->Navigate(tab_, Widen(PageUrl("/search?q=away"))));
  ASSERT_TRUE(WaitUntil([&] {
    for (const HttpRequest& r : service.Requests())
      if (r.target == "/v1/rating") return true;
    return false;
  }));
  CallPage(ZT("away"));  // the link leaves the page while its batch is out
  let();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Html().find("<span class=\"zel"), std::string::npos);
  CallPage(ZT("back"));  // the page puts it back: a change the add-on hears of
  ASSERT_TRUE(Idle());
  const std::string html = Html();
  EXPECT_NE(html.find("<div id=\"back\"><a id=\"late\" href=\"http://late.example/\" "
                      "zel-processed=\"done\">Late</a>" +
                      Icon("zel22")),
            std::string::npos)
      << html;
  EXPECT_EQ(Occurrences(html, "<span class=\"zel"), 1u);
}

TEST_F(AnnotationTest, ResultLinksArePickedUpWhereverTheChangeRecordsSayThePageChanged) {
  struct Case {
    const char* what;
    const OLECHAR* change;  // a function of the page below
    const char* asked;      // the site of the next batch; null: no batch
  };
  const Case cases[] = {
      {"into an element with an id", ZT("intoResults"), "c1.example"},
      {"into an element without one", ZT("intoSpan"), "c2.example"},
      {"into the second of two elements of one id", ZT("intoTwin"), "c3.example"},
      {"an anchor's address, by the page's script", ZT("moveInner"), "c4.example"},
      {"an address without an id, by setAttribute", ZT("moveThird"), "c5.example"},
      {"a base element that makes a relative link lead elsewhere", ZT("addBase"),
       "elsewhere.example"},
      {"a change without links", ZT("tick"), nullptr},
  };
  Start();
  searchPage =
      "<html><head><title>Find</title></head><body>"
      "<div id=results><p><a href=\"http://good.example/\">g</a></p></div>"
      "<div><span>text</span></div><div id=twin></div><div id=twin></div>"
      "<p><a id=inner href=\"/search?q=2\">2</a> <a href=\"/search?q=3\">3</a></p>"
      "<div id=clock>0</div><script>"
      "function link(n) { return '<a href=\"http://c' + n + '.example/\">c' + n + '</a>'; }"
      "function intoResults() { document.getElementById('results')"
      ".insertAdjacentHTML('beforeEnd', '<p>' + link(1) + '</p>'); }"
      "function intoSpan() { document.getElementsByTagName('span')[0].innerHTML = link(2); }"
      "function intoTwin() { document.getElementsByTagName('div')[3].innerHTML = link(3); }"
      "function moveInner() { document.getElementById('inner').href = 'http://c4.example/'; }"
      "function moveThird() { document.getElementsByTagName('a')[2]"
      ".setAttribute('href', 'http://c5.example/'); }"
      "function addBase() { document.getElementsByTagName('head')[0]"
      ".insertAdjacentHTML('beforeEnd', '<base href=\"http://elsewhere.example/\">'); }"
      "function tick() { var c = document.getElementById('clock'); "
      "c.innerHTML = '<b>' + (Number(c.innerText) + 1) + '</b>'; c.title = 'now'; }"
      "</script></body></html>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Load(PageUrl("/search?q=changes")));
    const size_t before = Batches().size();
    CallPage(c.change);
    ASSERT_TRUE(Idle());
    const auto batches = Batches();
    if (!c.asked) {
      EXPECT_EQ(batches.size(), before);
      continue;
    }
    ASSERT_EQ(batches.size(), before + 1) << Html();
    EXPECT_EQ(batches.back(), std::vector<std::string>{c.asked});
  }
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
