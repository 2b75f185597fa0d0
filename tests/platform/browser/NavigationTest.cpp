// Navigation over real HTTP on loopback, and the other address kinds: events, their
// arguments, cancelling, redirects, failures, limits.
#include <exdispid.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zel/text.h>

#include "support/BrowserEvents.h"
#include "support/LoopbackServer.h"
#include "support/ScratchFolder.h"
#include "support/TestModules.h"
#include "support/Text.h"

using zel::test::BrowserHarness;
using zel::test::HttpReply;
using zel::test::HttpRequest;
using zel::test::LoopbackServer;
using zel::test::RecordedEvent;

namespace {

// Loads HTTP, file, res and about addresses in one tab and checks the exact events, their
// arguments, the tab's address and the page shown. The fixture opens the tab and clears its
// recorder; a test that needs an earlier page loads it and clears again, so that the list it
// compares holds one navigation. Load starts a navigation and waits for it, while Navigate with
// WaitUntilIdle is used where the page hangs. FailureTest runs one body over several failing
// addresses, and the remaining tests cover cancelling, redirects, time-outs, very large or deep
// pages and downloads.
constexpr DWORD kWait = 20000;

HttpReply Html(std::string body) {
  return HttpReply::Text(200, std::move(body), "text/html; charset=utf-8");
}

class NavigationTest : public testing::Test {
 protected:
  void SetUp() override {
    tab = h.OpenTab();
    events()->Clear();  // the tab being shown
  }
  zel::test::EventRecorder* events() { return h.Events(tab); }
  // A tab without an address gives an empty string, so a comparison fails normally instead of
  // throwing.
  zel::OleString Location() { return h.window->LocationUrl(tab).value_or(ZT("")); }

  BrowserHarness h;
  int tab = 0;
};

TEST_F(NavigationTest, FiresTheEventsInOrderWithArgumentsInReverse) {
  LoopbackServer server(
      [](const HttpRequest&) { return Html("<title>Hello</title><p id=p>page</p>"); });
  std::string url = server.Url("/page?x=1");
  ASSERT_TRUE(h.Load(tab, Widen(url)));

  EXPECT_EQ(
      events()->Ids(),
      (std::vector<DISPID>{DISPID_BEFORENAVIGATE2, DISPID_DOWNLOADBEGIN, DISPID_NAVIGATECOMPLETE2,
                           DISPID_TITLECHANGE, DISPID_DOWNLOADCOMPLETE, DISPID_DOCUMENTCOMPLETE}));
  RecordedEvent before = events()->Of(DISPID_BEFORENAVIGATE2).at(0);
  // Invoke gets the seven parameters last first: Cancel by reference, then Headers, PostData,
  // TargetFrameName, Flags and URL as by-reference VARIANTs, the browser itself last.
  EXPECT_EQ(before.types,
            (std::vector<VARTYPE>{VT_BYREF | VT_BOOL, VT_BYREF | VT_VARIANT, VT_BYREF | VT_VARIANT,
                                  VT_BYREF | VT_VARIANT, VT_BYREF | VT_VARIANT,
                                  VT_BYREF | VT_VARIANT, VT_DISPATCH}));
  EXPECT_EQ(before.url, url);
  // Param counts in declared order, from the browser at 0 to Cancel at 6, whereas types keeps the
  // order in which Invoke got them. Cancel is therefore types[0] but Param(6).
  EXPECT_EQ(before.Param(2).vt, VT_I4);
  EXPECT_EQ(before.Param(2).lVal, 0);
  EXPECT_EQ(before.Param(4).vt, VT_EMPTY);  // no post data
  EXPECT_EQ(before.Param(6).vt, VT_BOOL);
  EXPECT_EQ(before.Param(6).boolVal, VARIANT_FALSE);
  EXPECT_FALSE(before.frame);

  RecordedEvent complete = events()->Of(DISPID_DOCUMENTCOMPLETE).at(0);
  EXPECT_EQ(complete.types, (std::vector<VARTYPE>{VT_BYREF | VT_VARIANT, VT_DISPATCH}));
  EXPECT_EQ(complete.url, url);
  // Both events must carry the same browser object, which is compared by pointer.
  EXPECT_EQ(complete.browser, before.browser);

  EXPECT_EQ(Narrow(Location()), url);
  // The page is written out again from the parsed document, which puts quotes round id=p, so the
  // source text itself would not be found.
  EXPECT_NE(h.Html(tab).find("<p id=\"p\">page</p>"), std::string::npos);
  h.window->RunOnTab(tab, [&](zel::Tab& t) {
    EXPECT_EQ(static_cast<IDispatch*>(t.Browser()), before.browser);
    READYSTATE state;
    VARIANT_BOOL busy;
    t.Browser()->get_ReadyState(&state);
    t.Browser()->get_Busy(&busy);
    EXPECT_EQ(state, READYSTATE_COMPLETE);
    EXPECT_EQ(busy, VARIANT_FALSE);
    CComBSTR name;
    t.Browser()->get_LocationName(&name);
    EXPECT_EQ(Narrow(name.View()), "Hello");
  });
}

TEST_F(NavigationTest, CancelInBeforeNavigate2StopsBeforeAnythingIsFetched) {
  LoopbackServer server([](const HttpRequest& r) { return Html("<p>" + r.target + "</p>"); });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/first"))));
  events()->Clear();
  // The filter matches by address, so other navigations in this tab would still go through.
  events()->SetCancelNavigation(
      [](const RecordedEvent& e) { return e.url.find("/blocked") != std::string::npos; });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/blocked"))));
  // The list ends at BeforeNavigate2: a cancelled navigation fires no DownloadBegin, no error and
  // no completion.
  EXPECT_EQ(events()->Ids(), (std::vector<DISPID>{DISPID_BEFORENAVIGATE2}));
  // The single request is the one for /first; /blocked never reached the server.
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(Narrow(Location()), server.Url("/first"));
  EXPECT_NE(h.Html(tab).find("<p>/first</p>"), std::string::npos);
}

TEST_F(NavigationTest, RedirectsEndAtTheFinalAddress) {
  LoopbackServer server([](const HttpRequest& r) {
    if (r.target == "/start") return HttpReply::Redirect(302, "/moved/final");
    return Html("<a id=l href=next.html>next</a>");
  });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/start"))));
  const std::string final = server.Url("/moved/final");
  // BeforeNavigate2 fires before anything is fetched and so shows the address asked for. The later
  // events show where the redirect ended.
  EXPECT_EQ(events()->Of(DISPID_BEFORENAVIGATE2).at(0).url, server.Url("/start"));
  EXPECT_EQ(events()->Of(DISPID_NAVIGATECOMPLETE2).at(0).url, final);
  EXPECT_EQ(events()->Of(DISPID_DOCUMENTCOMPLETE).at(0).url, final);
  EXPECT_EQ(Narrow(Location()), final);
  h.OnDocument(tab, [&](IHTMLDocument2* doc) {
    CComBSTR url;
    doc->get_URL(&url);
    EXPECT_EQ(Narrow(url.View()), final);
  });
  h.OnElement(tab, ZT("l"), [&](IHTMLElement* link) {
    CComQIPtr<IHTMLAnchorElement> anchor(link);
    CComBSTR href;
    anchor->get_href(&href);
    // The relative link is resolved against the final address: next.html under /moved/final gives
    // /moved/next.html, while under /start it would give /next.html.
    EXPECT_EQ(Narrow(href.View()), server.Url("/moved/next.html"));
  });
}

TEST_F(NavigationTest, APageMayMoveToAnotherServer) {
  // The handler of the second server refers to this one, so this one is declared first and
  // destroyed last.
  LoopbackServer other([](const HttpRequest& r) { return Html("<p>moved " + r.target + "</p>"); });
  LoopbackServer server(
      [&](const HttpRequest&) { return HttpReply::Redirect(302, other.Url("/x")); });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/start"))));
  EXPECT_EQ(Narrow(Location()), other.Url("/x"));
  EXPECT_NE(h.Html(tab).find("<p>moved /x</p>"), std::string::npos) << h.Html(tab);
}

TEST_F(NavigationTest, ARedirectLoopEndsInTheErrorPage) {
  LoopbackServer server([](const HttpRequest&) { return HttpReply::Redirect(302, "/loop"); });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/loop"))));
  auto errors = events()->Of(DISPID_NAVIGATEERROR);
  // Stops the test before errors[0] is read if no error was recorded.
  ASSERT_EQ(errors.size(), 1u);
  // Param(3) of NavigateError is the status code, after the browser, the address and the frame
  // name.
  EXPECT_EQ(errors[0].Param(3).lVal, INET_E_REDIRECT_FAILED);
  EXPECT_EQ(server.RequestCount(), 11u);  // the first request and ten redirects
  EXPECT_NE(h.Html(tab).find("This page cannot be displayed"), std::string::npos);
  EXPECT_EQ(events()->Ids().back(), DISPID_DOCUMENTCOMPLETE);
}

struct FailureCase {
  const char* name;
  // A function instead of a string, so the address is made when the test runs. ClosedPort would
  // otherwise take and release its port while the suite is being registered, long before the port
  // is used.
  std::function<zel::OleString()> url;
  HRESULT status;
};

class FailureTest : public NavigationTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ShowsTheErrorPageAndFinishesTheEvents) {
  zel::OleString url = GetParam().url();
  ASSERT_TRUE(h.Load(tab, url));
  // NavigateError comes between DownloadBegin and NavigateComplete2. The rest matches a successful
  // load, because the error page is itself loaded and completed.
  EXPECT_EQ(events()->Ids(),
            (std::vector<DISPID>{DISPID_BEFORENAVIGATE2, DISPID_DOWNLOADBEGIN, DISPID_NAVIGATEERROR,
                                 DISPID_NAVIGATECOMPLETE2, DISPID_TITLECHANGE,
                                 DISPID_DOWNLOADCOMPLETE, DISPID_DOCUMENTCOMPLETE}));
  RecordedEvent error = events()->Of(DISPID_NAVIGATEERROR).at(0);
  // In the order Invoke got them: Cancel, the status code, the frame name, the address and the
  // browser.
  EXPECT_EQ(error.types,
            (std::vector<VARTYPE>{VT_BYREF | VT_BOOL, VT_BYREF | VT_VARIANT, VT_BYREF | VT_VARIANT,
                                  VT_BYREF | VT_VARIANT, VT_DISPATCH}));
  EXPECT_EQ(error.url, Narrow(url));
  EXPECT_EQ(error.Param(3).lVal, GetParam().status);
  // The tab keeps the address that failed, not one belonging to the error page.
  EXPECT_EQ(Location(), url);
  EXPECT_NE(h.Html(tab).find("This page cannot be displayed"), std::string::npos);
}

// A port that was free a moment ago: nothing listens there.
zel::OleString ClosedPort() {
  std::string url;
  {
    // The inner block destroys the server, and with it the listening socket, before the address is
    // returned.
    LoopbackServer gone;
    url = gone.Url("/nothing");
  }
  return Widen(url);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, FailureTest,
    testing::Values(
        FailureCase{"UnknownScheme", [] { return zel::OleString(ZT("gopher://example.com/")); },
                    INET_E_UNKNOWN_PROTOCOL},
        FailureCase{"Unreachable", ClosedPort, INET_E_CANNOT_CONNECT},
        FailureCase{"MissingFile",
                    [] { return zel::OleString(ZT("file:///nonexistent/zel/page.html")); },
                    INET_E_OBJECT_NOT_FOUND},
        FailureCase{"MissingResource",
                    [] {
                      // The module exists and just the resource is missing, so this case differs
                      // from a file that cannot be found.
                      return ZT("res://") + TestModulePath("zel_testresources.so") +
                             ZT("/missing.png");
                    },
                    INET_E_RESOURCE_NOT_FOUND}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(NavigationTest, CancellingTheErrorKeepsThePreviousPage) {
  ASSERT_TRUE(h.Load(tab, ZT("about:blank")));
  events()->Clear();
  // Cancelling NavigateError refuses the error page, not the navigation, which has already failed.
  events()->SetCancelError([](const RecordedEvent&) { return true; });
  ASSERT_TRUE(h.Load(tab, ClosedPort()));
  // NavigateComplete2 and DocumentComplete are missing because no new document replaces the old
  // one. DownloadComplete still comes, to match DownloadBegin.
  EXPECT_EQ(events()->Ids(), (std::vector<DISPID>{DISPID_BEFORENAVIGATE2, DISPID_DOWNLOADBEGIN,
                                                  DISPID_NAVIGATEERROR, DISPID_DOWNLOADCOMPLETE}));
  EXPECT_EQ(Location(), ZT("about:blank"));
}

TEST_F(NavigationTest, AnHttpErrorShowsTheServersPage) {
  LoopbackServer server([](const HttpRequest&) {
    return HttpReply::Text(404, "<h1 id=nf>Not here</h1>", "text/html");
  });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/gone"))));
  // For an HTTP error the status code is the plain HTTP number, not an INET_E value.
  EXPECT_EQ(events()->Of(DISPID_NAVIGATEERROR).at(0).Param(3).lVal, 404);
  // The body sent with the 404 is shown in place of the browser's own error page.
  EXPECT_NE(h.Html(tab).find("<h1 id=\"nf\">Not here</h1>"), std::string::npos);
  EXPECT_EQ(events()->Ids().back(), DISPID_DOCUMENTCOMPLETE);
}

TEST_F(NavigationTest, LocalAddressesLoadWithTheSameEvents) {
  ScratchFolder folder;
  // The space in the file name is deliberate: the address is given with a plain space and must be
  // reported with %20.
  const std::string file = folder.Write("page one.html", "<p id=local>from disk</p>");
  const zel::OleString fileUrl = ZT("file://") + Widen(file);
  const zel::OleString resUrl =
      ZT("res://") + TestModulePath("zel_testresources.so") + ZT("/zeltest.png");
  // The address reported can differ from the one given, so each case holds both, along with a
  // piece of the page expected. An image address has no HTML of its own and is shown through an
  // img element.
  struct Case {
    zel::OleString url;
    zel::OleString location;
    std::string shows;
  };
  for (const Case& c : {Case{ZT("about:blank"), ZT("about:blank"), "<body></body>"},
                        Case{fileUrl, ZT("file://") + Widen(folder.path()) + ZT("/page%20one.html"),
                             "<p id=\"local\">from disk</p>"},
                        Case{resUrl, resUrl, "<img src=\"" + Narrow(resUrl) + "\">"}}) {
    SCOPED_TRACE(Narrow(c.url));
    // All cases share one tab, so the events of the case before must go first.
    events()->Clear();
    ASSERT_TRUE(h.Load(tab, c.url));
    EXPECT_EQ(events()->Ids(),
              (std::vector<DISPID>{DISPID_BEFORENAVIGATE2, DISPID_DOWNLOADBEGIN,
                                   DISPID_NAVIGATECOMPLETE2, DISPID_TITLECHANGE,
                                   DISPID_DOWNLOADCOMPLETE, DISPID_DOCUMENTCOMPLETE}));
    EXPECT_EQ(Location(), c.location);
    EXPECT_NE(h.Html(tab).find(c.shows), std::string::npos) << h.Html(tab);
  }
}

TEST_F(NavigationTest, APageThatNeverFinishesStaysPendingWithoutBlockingTheTab) {
  LoopbackServer server([](const HttpRequest& r) {
    return r.target == "/slow" ? HttpReply::NeverAnswer() : Html("<p>quick</p>");
  });
  ASSERT_TRUE(h.window->Navigate(tab, Widen(server.Url("/slow"))));
  // Waits until the request has reached the server, so that the short wait below tests a page that
  // hangs and not one that has yet to start.
  ASSERT_TRUE(server.WaitForRequests(1));
  // False means that the 200 ms passed with the tab still busy.
  EXPECT_FALSE(h.window->WaitUntilIdle(tab, 200));
  bool ran = false;
  h.window->RunOnTab(tab, [&](zel::Tab& t) {
    VARIANT_BOOL busy;
    t.Browser()->get_Busy(&busy);
    EXPECT_EQ(busy, VARIANT_TRUE);
    ran = true;
  });
  // Shows that the function really ran, since its checks would otherwise be skipped unnoticed
  // while the page hangs.
  EXPECT_TRUE(ran);

  // A new navigation replaces the pending one; Stop ends one that hangs.
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/quick"))));
  EXPECT_EQ(Narrow(Location()), server.Url("/quick"));
  ASSERT_TRUE(h.window->Navigate(tab, Widen(server.Url("/slow"))));
  // The count covers the whole test: /slow, /quick and then /slow again.
  ASSERT_TRUE(server.WaitForRequests(3));
  // Cleared once the request has arrived, when DownloadBegin has already fired, so that what
  // remains comes from Stop.
  events()->Clear();
  h.window->RunOnTab(tab, [](zel::Tab& t) { t.Browser()->Stop(); });
  ASSERT_TRUE(h.window->WaitUntilIdle(tab, kWait));
  // Stop gives no error and no DocumentComplete; it just closes the open download, and the address
  // stays at /quick.
  EXPECT_EQ(events()->Ids(), (std::vector<DISPID>{DISPID_DOWNLOADCOMPLETE}));
  EXPECT_EQ(Narrow(Location()), server.Url("/quick"));
}

TEST_F(NavigationTest, AStalledPageFailsAtTheStallTimeOut) {
  setenv("ZEL_HTTP_STALL_TIMEOUT_MS", "300", 1);
  LoopbackServer server([](const HttpRequest&) { return HttpReply::NeverAnswer(); });
  bool loaded = h.Load(tab, Widen(server.Url("/stalls")));
  // The variable is removed before the first check, because a failing ASSERT returns at once and
  // would leave the short time-out set for later tests.
  unsetenv("ZEL_HTTP_STALL_TIMEOUT_MS");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(events()->Of(DISPID_NAVIGATEERROR).at(0).Param(3).lVal, INET_E_CONNECTION_TIMEOUT);
  EXPECT_EQ(events()->Ids().back(), DISPID_DOCUMENTCOMPLETE);
}

TEST_F(NavigationTest, AFiftyMegabytePageIsReadAndParsed) {
  std::string page = "<html><body>";
  // Each paragraph is 4008 bytes. The loop stops at the first size of at least 52,428,800 bytes,
  // which takes 13,082 paragraphs after the 12 bytes of the opening tags.
  const std::string paragraph = "<p>" + std::string(4000, 'w') + "</p>\n";
  while (page.size() < (size_t{50} << 20)) page += paragraph;
  page += "<div id=end>the end</div></body></html>";
  LoopbackServer server([&](const HttpRequest&) { return Html(page); });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/big")), std::chrono::seconds(120)));
  EXPECT_EQ(events()->Ids().back(), DISPID_DOCUMENTCOMPLETE);
  EXPECT_TRUE(events()->Of(DISPID_NAVIGATEERROR).empty());
  // This element is the last in the page, so finding it shows that the text was parsed to its end
  // and not cut short.
  h.OnElement(tab, ZT("end"), [](IHTMLElement* end) { EXPECT_TRUE(end); });
}

TEST_F(NavigationTest, ADownloadKeepsThePageShown) {
  LoopbackServer server([](const HttpRequest& r) {
    // The content type marks this answer as a download, not a page to show.
    return r.target == "/file.zip" ? HttpReply::Text(200, "PK\x03\x04", "application/zip")
                                   : Html("<p>page</p>");
  });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/page"))));
  events()->Clear();
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/file.zip"))));
  // A download ends without NavigateComplete2 or DocumentComplete, since no document is replaced,
  // and it is not reported as an error.
  EXPECT_EQ(events()->Ids(), (std::vector<DISPID>{DISPID_BEFORENAVIGATE2, DISPID_DOWNLOADBEGIN,
                                                  DISPID_DOWNLOADCOMPLETE}));
  EXPECT_EQ(Narrow(Location()), server.Url("/page"));
}

TEST_F(NavigationTest, APageTheParserRefusesShowsTheErrorPage) {
  std::string trap;
  // The elements are never closed, so they nest 100,000 deep. The text is just 500,000 bytes, far
  // below the fifty megabytes accepted above, so depth and not length is what the parser refuses.
  for (int i = 0; i < 100000; ++i) trap += "<div>";
  LoopbackServer server([&](const HttpRequest&) { return Html(trap); });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/trap")), std::chrono::seconds(60)));
  // The transfer itself succeeds; the refusal by the parser is reported as a failed download, with
  // its own text in the error page.
  EXPECT_EQ(events()->Of(DISPID_NAVIGATEERROR).at(0).Param(3).lVal, INET_E_DOWNLOAD_FAILURE);
  EXPECT_NE(h.Html(tab).find("too large or too complex"), std::string::npos);
  EXPECT_EQ(events()->Ids().back(), DISPID_DOCUMENTCOMPLETE);
}

}  // namespace
