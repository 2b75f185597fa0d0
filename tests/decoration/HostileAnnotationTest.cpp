// Search-result pages that are large, odd or hostile: no crash, no blow-up, the page stays
// usable and the tab goes on with the next page.
#include <zel/text.h>

#include <chrono>

#include "decoration/AnnotationFixture.h"
#include "net/Query.h"

namespace zel::test {
namespace {

std::string WithBody(const std::string& body) { return "<html><body>" + body + "</body></html>"; }

TEST_F(AnnotationTest, APageOfAHundredThousandAnchorsIsScannedOnceAndStaysUsable) {
  Start();
  std::string body;
  body.reserve(4 << 20);
  for (int i = 0; i < 100000; ++i)
    body += "<p><a href=\"http://s" + std::to_string(i) + ".example/\">r</a></p>";
  searchPage = WithBody(body + "<p><a href=\"http://good.example/\">good</a></p>");
  // Parsing and scanning the page takes seconds, and under the sanitizers on a loaded machine
  // many times that: both loads share one deadline, well inside the test's own time limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  auto Load = [&](const std::string& address) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 && window_->Navigate(tab_, Widen(address)) &&
           window_->WaitUntilIdle(tab_, static_cast<DWORD>(left.count()));
  };
  ASSERT_TRUE(Load(PageUrl("/search?q=many")));
  // No batch asks for more sites than a reply may rate: the sites of the first links now (the
  // reference service rates none of them), the rest at the page's next change.
  ASSERT_EQ(Batches().size(), 1u);
  EXPECT_EQ(Batches()[0].size(), CQuery::kMaxBatchSites);
  EXPECT_EQ(Occurrences(Html(), "zel-processed=\"pending\""), CQuery::kMaxBatchSites);
  ASSERT_TRUE(Load(PageUrl("/plain")));  // the tab goes on
  EXPECT_NE(Html().find("<p>/plain</p>"), std::string::npos);
}

TEST_F(AnnotationTest, TenThousandAndOneSitesAreAskedForInBatchesThatTheirRepliesCanCarry) {
  // Random ratings: the reference service rates every site asked for.
  HKEY zel = nullptr;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, ZT("Software\\Tamur Software\\ZEL"), &zel),
            ERROR_SUCCESS);
  const DWORD on = 1;
  RegSetValueExW(zel, ZT("Random Ratings"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on),
                 sizeof on);
  RegCloseKey(zel);
  Start();
  constexpr size_t kSites = 10001, kFirst = CQuery::kMaxBatchSites;
  std::string body;
  for (size_t i = 0; i < kSites; ++i)
    body += "<p><a href=\"http://s" + std::to_string(i) + ".example/\">r</a></p>";
  searchPage = WithBody(body);
  ASSERT_TRUE(Load(PageUrl("/search?q=many")));
  // The sites of the first links, in the order of the page, in one batch whose reply is taken.
  ASSERT_EQ(Batches().size(), 1u);
  EXPECT_EQ(Batches()[0].size(), kFirst);
  std::string html = Html();
  EXPECT_EQ(Occurrences(html, "<span class=\"zel"), kFirst);
  const std::string next = "http://s" + std::to_string(kFirst) + ".example/";
  EXPECT_NE(html.find("<a href=\"" + next + "\">r</a></p>"), std::string::npos);

  // The rest at the page's next change.
  WithDocument([](IHTMLDocument2* doc) {
    CComPtr<IHTMLElement> b;
    doc->get_body(&b);
    b->setAttribute(CComBSTR(ZT("title")), CComVariant(ZT("results")), 0);
  });
  ASSERT_TRUE(Idle());
  ASSERT_EQ(Batches().size(), 2u);
  EXPECT_EQ(Batches()[1].size(), kSites - kFirst);
  html = Html();
  EXPECT_EQ(Occurrences(html, "<span class=\"zel"), kSites);
  EXPECT_NE(html.find(next + "\" zel-processed=\"done\">r</a><span class=\"zel"),
            std::string::npos);
}

TEST_F(AnnotationTest, AnchorsWithoutAnAddressAreLeftAlone) {
  Start();
  const std::string megabyte(1 << 20, 'x');
  const std::string longHost(200000, 'h');
  searchPage = WithBody(
      "<a>no href</a><a href=\"\">empty</a><a href=\"javascript:void(0)\">script</a>"
      "<a href=\"mailto:a@b.example\">mail</a><a href=\"http://\">no host</a>"
      "<a href=\"::::\">colons</a><a href=\"ftp://good.example/\">ftp</a>"
      "<a href=\"http://" +
      longHost +
      ".example/\">long</a>"
      "<a title=\"" +
      megabyte + "\" href=\"http://bad.example/\">bad</a>");
  ASSERT_TRUE(Load(PageUrl("/search?q=odd")));
  const std::string html = Html();
  // "::::" is a path on the page's own site, which is cached.
  EXPECT_EQ(Occurrences(html, "<span class=\"zel"), 2u);
  EXPECT_NE(html.find("colons</a><span class=\"zel13\""), std::string::npos);
  EXPECT_NE(html.find("\">bad</a><span class=\"zel33\""), std::string::npos);
  ASSERT_EQ(Batches().size(), 1u);
  // The long host is a web address with a site key of its own: asked for, never answered.
  EXPECT_EQ(Batches()[0].size(), 2u);
}

TEST_F(AnnotationTest, DeepNestingAndHugeChangeRecordsAreHandled) {
  Start();
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<div>";
  deep += "<a href=\"http://good.example/deep\">deep</a>";
  searchPage = WithBody("<div id=more></div>" + deep);
  ASSERT_TRUE(Load(PageUrl("/search?q=deep")));
  // The anchor sits at the depth limit, so its text follows it; the icon follows it too.
  EXPECT_NE(Html().find("<a href=\"http://good.example/deep\" zel-processed=\"done\"></a>"
                        "<span class=\"zel13\""),
            std::string::npos);

  // A change record far larger than the sink's buffer: read all the same, so the change counts.
  const zel::OleString megabyte(1 << 20, ZT('y'));
  WithDocument([&](IHTMLDocument2* doc) {
    CComPtr<IHTMLElement> more;
    CComQIPtr<IHTMLDocument3>(doc)->getElementById(CComBSTR(ZT("more")), &more);
    ASSERT_TRUE(more);
    more->insertAdjacentHTML(
        CComBSTR(ZT("beforeEnd")),
        CComBSTR(ZT("<a title=\"") + megabyte + ZT("\" href=\"http://bad.example/\">big</a>")));
  });
  ASSERT_TRUE(Idle());
  EXPECT_NE(Html().find("\">big</a><span class=\"zel33\""), std::string::npos);
}

TEST_F(AnnotationTest, APageThatRemovesItsIconsOrItsBodyStaysUsable) {
  Start();
  searchPage = WithBody(
      "<div id=r><a href=\"http://good.example/\">good</a> <a href=\"http://nowhere.example/\">"
      "nowhere</a></div>");
  ASSERT_TRUE(Load(PageUrl("/search?q=gone")));
  ASSERT_NE(Html().find("<span class=\"zel13\""), std::string::npos);
  WithDocument([](IHTMLDocument2* doc) {
    CComPtr<IHTMLElement> r;
    CComQIPtr<IHTMLDocument3>(doc)->getElementById(CComBSTR(ZT("r")), &r);
    ASSERT_TRUE(r);
    r->put_innerHTML(CComBSTR(ZT("<a href=\"http://bad.example/\">bad</a>")));  // icons gone
  });
  ASSERT_TRUE(Idle());
  // The removal's record holds the icons (the add-on's own), the insertion's does not: a scan.
  std::string html = Html();
  EXPECT_EQ(html.find("<span class=\"zel13\""), std::string::npos);
  EXPECT_NE(html.find("bad</a><span class=\"zel33\""), std::string::npos);

  WithDocument([](IHTMLDocument2* doc) {
    CComPtr<IHTMLElement> root;
    CComQIPtr<IHTMLDocument3>(doc)->get_documentElement(&root);
    root->put_innerHTML(CComBSTR(ZT("<head><title>body gone</title></head>")));
  });
  ASSERT_TRUE(Idle());
  // The pending link has left the page; the tab goes on to the next page all the same.
  ASSERT_TRUE(Load(PageUrl("/search?q=again")));
  EXPECT_NE(Html().find("<span class=\"zel13\""), std::string::npos);
}

}  // namespace
}  // namespace zel::test
