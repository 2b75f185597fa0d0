// Pages' scripts in a real tab: they run as the page loads, navigate the tab, keep running
// through timers and inserted scripts, and a hostile one leaves the tab working.
#include <exdispid.h>
#include <gtest/gtest.h>
#include <zel/script.h>
#include <zel/text.h>

#include "support/BrowserEvents.h"
#include "support/LoopbackServer.h"
#include "support/Text.h"

using zel::test::BrowserHarness;
using zel::test::HttpReply;
using zel::test::HttpRequest;
using zel::test::LoopbackServer;

namespace {

// The test body fills pages and the server's handler reads it, both under m. Members are destroyed
// in reverse order, so the server goes before the map and the mutex that its handler uses; keep it
// declared after them.
class ScriptPageTest : public testing::Test {
 protected:
  void SetUp() override {
    // Pages are looked up when a request arrives, so a test can add them after SetUp. An unknown
    // path still gets status 200 with a small page, so a mistyped path shows up in the title or
    // location and not as a failed load.
    server = std::make_unique<LoopbackServer>([this](const HttpRequest& r) {
      std::lock_guard<std::mutex> lock(m);
      auto it = pages.find(r.target);
      return HttpReply::Text(200, it == pages.end() ? "<p>none</p>" : it->second,
                             "text/html; charset=utf-8");
    });
    tab = h.OpenTab();
  }
  void Page(const std::string& path, const std::string& html) {
    std::lock_guard<std::mutex> lock(m);
    pages[path] = html;
  }
  // A tab without a location gives an empty string, which no expected URL equals.
  std::string Location() { return Narrow(h.window->LocationUrl(tab).value_or(ZT(""))); }
  std::string Title() {
    std::string title;
    h.OnDocument(tab, [&](IHTMLDocument2* doc) {
      CComBSTR t;
      if (doc) doc->get_title(&t);
      title = Narrow(t.View());
    });
    return title;
  }

  BrowserHarness h;
  std::mutex m;
  std::map<std::string, std::string> pages;
  std::unique_ptr<LoopbackServer> server;
  int tab = 0;
};

// The title tells the order of the steps: the script replaces 'start' with 'script', then onload
// appends ',load'. Were onload to run first, its suffix would be overwritten and the title would
// end as 'script'.
TEST_F(ScriptPageTest, ScriptsRunAsThePageLoadsAndOnloadBeforeDocumentComplete) {
  Page("/a",
       "<title>start</title><body onload=\"document.title += ',load'\">"
       "<script>document.title = 'script';</script></body>");
  std::string titleAtComplete;
  // The title is sampled inside the DocumentComplete event itself. Reading it only after Load
  // could not show whether onload ran before that event or just after it. The callback has to be
  // set before Load, or the event is missed.
  h.Events(tab)->SetOnEvent([&](const zel::test::RecordedEvent& e) {
    if (e.id != DISPID_DOCUMENTCOMPLETE) return;
    CComQIPtr<IWebBrowser2> browser(e.browser);
    CComPtr<IDispatch> disp;
    browser->get_Document(&disp);
    CComBSTR t;
    CComQIPtr<IHTMLDocument2>(disp)->get_title(&t);
    titleAtComplete = Narrow(t.View());
  });
  ASSERT_TRUE(h.Load(tab, Widen(server->Url("/a"))));
  EXPECT_EQ(Title(), "script,load");
  EXPECT_EQ(titleAtComplete, "script,load");
}

TEST_F(ScriptPageTest, AssigningLocationHrefNavigatesTheTab) {
  // The assignment comes from a timer, so the load of /from may be over before the second
  // navigation starts. That is why the test waits for the DocumentComplete of /to and does not
  // rely on Load alone.
  Page("/from", "<script>setTimeout(function () { document.location.href = '/to'; }, 1);</script>");
  Page("/to", "<title>arrived</title>");
  ASSERT_TRUE(h.Load(tab, Widen(server->Url("/from"))));
  // The whole list is searched, not just its last entry, because the events of /from are recorded
  // in the same list.
  ASSERT_TRUE(h.Events(tab)->WaitFor([](const std::vector<zel::test::RecordedEvent>& events) {
    for (auto& e : events)
      if (e.id == DISPID_DOCUMENTCOMPLETE && e.url.ends_with("/to")) return true;
    return false;
  }));
  EXPECT_EQ(Location(), server->Url("/to"));
  EXPECT_EQ(Title(), "arrived");
}

TEST_F(ScriptPageTest, AJavascriptLinkRunsInThePageAndFetchesNothing) {
  // The %20 escapes must be decoded before the script runs: the code executed is document.title =
  // 'ran'.
  Page("/p", "<a id=a href=\"javascript:document.title%20=%20'ran'\">x</a>");
  ASSERT_TRUE(h.Load(tab, Widen(server->Url("/p"))));
  // Drops the events of loading /p, so that the list compared below holds only what the click
  // caused.
  h.Events(tab)->Clear();
  h.OnElement(tab, ZT("a"), [](IHTMLElement* a) { ZelUserClick(a); });
  ASSERT_TRUE(h.window->WaitUntilIdle(tab, 20000));
  EXPECT_EQ(Title(), "ran");
  // The link is announced as a navigation, but no navigation or document completion follows, and
  // the location stays that of /p.
  EXPECT_EQ(h.Events(tab)->Ids(), (std::vector<DISPID>{DISPID_BEFORENAVIGATE2}));
  EXPECT_EQ(Location(), server->Url("/p"));
}

TEST_F(ScriptPageTest, AHostilePageIsStoppedAndTheTabGoesOn) {
  // Four scripts misbehave: endless recursion, a loop that catches whatever interrupts its inner
  // loop, a timer that never returns and an endless onload. A stop that the script could catch
  // would leave the second one running. The last script sets the title, which proves that later
  // scripts still get their turn.
  Page("/hostile",
       "<body onload='for(;;){}'><script>function f() { return f(); } f();</script>"
       "<script>for (;;) { try { for (;;) {} } catch (e) {} }</script>"
       "<script>setTimeout(function () { for (;;) {} }, 1);</script>"
       "<script>document.title = 'still';</script></body>");
  Page("/next", "<title>next</title>");
  ASSERT_TRUE(h.Load(tab, Widen(server->Url("/hostile"))));
  EXPECT_EQ(Title(), "still");
  h.OnDocument(tab, [](IHTMLDocument2* doc) { EXPECT_GE(ZelGetScriptErrors(doc, nullptr), 3); });
  ASSERT_TRUE(h.Load(tab, Widen(server->Url("/next"))));
  EXPECT_EQ(Title(), "next");
}

TEST_F(ScriptPageTest, InsertedScriptsDefineFunctionsThatGetScriptCalls) {
  Page("/p", "<body><div id=last></div></body>");
  ASSERT_TRUE(h.Load(tab, Widen(server->Url("/p"))));
  h.OnElement(tab, ZT("last"), [](IHTMLElement* last) {
    ASSERT_EQ(last->insertAdjacentHTML(
                  CComBSTR(ZT("afterEnd")),
                  CComBSTR(ZT("&nbsp;<script defer language=\"JavaScript\">"
                              "function onInputBlur(el) { return el.id + ' left'; }</script>"))),
              S_OK);
  });
  ASSERT_TRUE(h.window->WaitUntilIdle(tab, 20000));  // the inserted script ran meanwhile
  std::string answer;
  // A failed ASSERT returns from the lambda only, not from the test. The answer then stays empty
  // and the comparison at the end fails as well.
  h.OnDocument(tab, [&](IHTMLDocument2* doc) {
    CComPtr<IDispatch> script;
    ASSERT_EQ(doc->get_Script(&script), S_OK);
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(ZT("onInputBlur"))};
    ASSERT_EQ(script->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id), S_OK);
    CComQIPtr<IHTMLDocument3> doc3(doc);
    CComPtr<IHTMLElement> last;
    doc3->getElementById(CComBSTR(ZT("last")), &last);
    // The params point at arg and do not copy it, so arg has to live until Invoke returns.
    CComVariant arg(static_cast<IDispatch*>(last.p));
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    CComVariant result;
    ASSERT_EQ(script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
              S_OK);
    // The function joins the element's id and ' left', so the result is a string: 'last' gives
    // 'last left'.
    answer = Narrow(zel::OleStringView(result.bstrVal, SysStringLen(result.bstrVal)));
  });
  EXPECT_EQ(answer, "last left");
}

}  // namespace
