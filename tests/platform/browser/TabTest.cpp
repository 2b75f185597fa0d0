// Tabs: their own threads, WindowStateChanged on switching, idle detection, new tabs from
// navigations, and the site that add-ons get.
#include <exdispid.h>
#include <gtest/gtest.h>
#include <msxml2.h>
#include <shlguid.h>
#include <shlobj.h>
#include <zel/text.h>

#include <atomic>

#include "support/BrowserEvents.h"
#include "support/LoopbackServer.h"
#include "support/Text.h"
#include "support/Wait.h"

using zel::test::BrowserHarness;
using zel::test::HttpReply;
using zel::test::HttpRequest;
using zel::test::LoopbackServer;
using zel::test::RecordedEvent;

namespace {

// The (flags, mask) pairs of the WindowStateChanged events a tab received.
std::vector<std::pair<LONG, LONG>> WindowStates(zel::test::EventRecorder* events) {
  std::vector<std::pair<LONG, LONG>> out;
  for (auto& e : events->Of(DISPID_WINDOWSTATECHANGED))
    out.push_back({e.Param(0).lVal, e.Param(1).lVal});
  return out;
}

constexpr LONG kVisible = OLECMDIDF_WINDOWSTATE_USERVISIBLE;
constexpr LONG kEnabled = OLECMDIDF_WINDOWSTATE_ENABLED;

TEST(TabTest, EachTabHasItsOwnUserInterfaceThread) {
  BrowserHarness h;
  int a = h.OpenTab(), b = h.OpenTab();
  // The lambdas write to these locals and the checks below read them without a lock, so the test
  // needs RunOnTab to return only after its function has run.
  DWORD threadA = 0, threadB = 0;
  h.window->RunOnTab(a, [&](zel::Tab&) {
    threadA = GetCurrentThreadId();
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);  // already initialised for the tab
    // S_FALSE counts as a successful initialisation too, so it needs its own CoUninitialize; the
    // tab's own one stays in force.
    CoUninitialize();
  });
  h.window->RunOnTab(b, [&](zel::Tab&) { threadB = GetCurrentThreadId(); });
  EXPECT_NE(threadA, 0u);
  EXPECT_NE(threadA, threadB);
  EXPECT_NE(threadA, GetCurrentThreadId());
  // Tabs are listed in the order they were opened; later tests index the list on that basis.
  EXPECT_EQ(h.window->Tabs(), (std::vector<int>{a, b}));
  // Every tab's objects answer on their own thread; windows differ.
  HWND wa = nullptr, wb = nullptr;
  h.window->RunOnTab(a, [&](zel::Tab& t) { wa = t.Window(); });
  h.window->RunOnTab(b, [&](zel::Tab& t) { wb = t.Window(); });
  EXPECT_NE(wa, wb);
  EXPECT_TRUE(IsWindow(wa));
  EXPECT_TRUE(IsWindowVisible(wb));  // the tab shown
  EXPECT_FALSE(IsWindowVisible(wa));
}

TEST(TabTest, SwitchingTabsFiresWindowStateChanged) {
  BrowserHarness h;
  int a = h.OpenTab();
  // The first tab is shown as it opens, which gives exactly one event with both bits set in flags
  // and mask.
  EXPECT_EQ(WindowStates(h.Events(a)),
            (std::vector<std::pair<LONG, LONG>>{{kVisible | kEnabled, kVisible | kEnabled}}));
  int b = h.OpenTab();
  EXPECT_EQ(h.window->SelectedTab(), b);
  // Passing false opens the tab without selecting it. It is never shown or hidden, so it gets no
  // event at all, and b stays selected.
  int background = h.OpenTab(false);
  EXPECT_EQ(h.window->SelectedTab(), b);
  EXPECT_TRUE(WindowStates(h.Events(background)).empty());
  ASSERT_TRUE(h.window->SelectTab(a));

  // Visible bit in both values for the tab shown, in the mask only for the one hidden.
  const std::pair<LONG, LONG> shown{kVisible | kEnabled, kVisible | kEnabled};
  const std::pair<LONG, LONG> hidden{kEnabled, kVisible | kEnabled};
  // Tab a was shown when opened, hidden when b opened and shown again by SelectTab. Opening the
  // background tab adds nothing to either list.
  EXPECT_EQ(WindowStates(h.Events(a)), (std::vector<std::pair<LONG, LONG>>{shown, hidden, shown}));
  EXPECT_EQ(WindowStates(h.Events(b)), (std::vector<std::pair<LONG, LONG>>{shown, hidden}));
  h.window->RunOnTab(a, [](zel::Tab& t) {
    VARIANT_BOOL visible;
    t.Browser()->get_Visible(&visible);
    EXPECT_EQ(visible, VARIANT_TRUE);
  });

  // Closing the tab shown shows another.
  ASSERT_TRUE(h.window->CloseTab(a));
  EXPECT_EQ(h.window->Tabs(), (std::vector<int>{b, background}));
  // Two tabs are left, and b is chosen over the one that was opened in the background.
  EXPECT_EQ(h.window->SelectedTab(), b);
  EXPECT_EQ(WindowStates(h.Events(b)).back(), shown);
}

TEST(TabTest, IdleMeansNoNavigationNoRequestAndNoMessage) {
  // The path /hang never gets an answer, which keeps a request pending for as long as the test
  // needs it.
  LoopbackServer server([](const HttpRequest& r) {
    return r.target == "/hang" ? HttpReply::NeverAnswer()
                               : HttpReply::Text(200, "<p>x</p>", "text/html");
  });
  BrowserHarness h;
  int tab = h.OpenTab();
  // A tab that has never navigated counts as idle.
  EXPECT_TRUE(h.window->WaitUntilIdle(tab, 10000));
  h.window->RunOnTab(tab, [](zel::Tab& t) {
    EXPECT_TRUE(t.Idle());
    // The lambda runs on the tab's thread, so the message stays in that thread's queue until the
    // loop below takes it out. Idle has to notice it without removing it.
    PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
    EXPECT_FALSE(t.Idle());  // a message waits
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_TRUE(t.Idle());
  });

  // A request sent from the tab's thread keeps it busy until its answer has been handled.
  CComPtr<IXMLHTTPRequest> request;
  // The request is created, sent and later released on the tab's thread, to which it belongs. The
  // pointer lives outside the lambda, or the request would be released as soon as the lambda
  // ended.
  h.window->RunOnTab(tab, [&](zel::Tab&) {
    request.CoCreateInstance(ZT("Msxml2.XMLHTTP.3.0"), nullptr,
                             CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER);
    request->open(CComBSTR(ZT("GET")), CComBSTR(Widen(server.Url("/hang"))), CComVariant(true),
                  CComVariant(), CComVariant());
    request->send(CComVariant());
  });
  // Makes sure that the request has reached the server. Without this, the short wait below could
  // fail for some other reason than a pending request.
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_FALSE(h.window->WaitUntilIdle(tab, 100));
  // The answer never comes, so dropping the reference is what ends the request and lets the tab
  // become idle.
  h.window->RunOnTab(tab, [&](zel::Tab&) { request.Release(); });
  EXPECT_TRUE(h.window->WaitUntilIdle(tab, 10000));

  // So does a navigation until its DocumentComplete.
  ASSERT_TRUE(h.window->Navigate(tab, Widen(server.Url("/page"))));
  ASSERT_TRUE(h.window->WaitUntilIdle(tab, 10000));
  // The wait returned only after the page was complete, so DocumentComplete is the last event
  // recorded.
  EXPECT_EQ(h.Events(tab)->Ids().back(), DISPID_DOCUMENTCOMPLETE);
}

TEST(TabTest, NavigateWithNewTabFlagsOpensTabs) {
  LoopbackServer server([](const HttpRequest& r) {
    return HttpReply::Text(200, "<p>" + r.target + "</p>", "text/html");
  });
  BrowserHarness h;
  int first = h.OpenTab();
  // Navigate is called on the first tab's browser, but each flag set sends the page to a new tab:
  // the first in front, the second behind it.
  h.window->RunOnTab(first, [&](zel::Tab& t) {
    CComVariant flags(static_cast<int>(navOpenInNewTab));
    EXPECT_EQ(t.Browser()->Navigate(CComBSTR(Widen(server.Url("/front"))), &flags, nullptr, nullptr,
                                    nullptr),
              S_OK);
    CComVariant background(static_cast<int>(navOpenInNewTab | navOpenInBackgroundTab));
    t.Browser()->Navigate(CComBSTR(Widen(server.Url("/back"))), &background, nullptr, nullptr,
                          nullptr);
  });
  // Both tabs must exist as soon as Navigate has returned; only their pages are waited for. In
  // opening order tabs[1] has /front and tabs[2] has /back.
  std::vector<int> tabs = h.window->Tabs();
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(h.window->SelectedTab(), tabs[1]);
  for (int i : {1, 2}) ASSERT_TRUE(h.window->WaitUntilIdle(tabs[i], 10000));
  EXPECT_EQ(Narrow(h.window->LocationUrl(tabs[1]).value_or(ZT(""))), server.Url("/front"));
  EXPECT_EQ(Narrow(h.window->LocationUrl(tabs[2]).value_or(ZT(""))), server.Url("/back"));
  // The navigations belong to the new tabs, so the tab that asked for them sees no BeforeNavigate2
  // of its own.
  EXPECT_TRUE(h.Events(first)->Of(DISPID_BEFORENAVIGATE2).empty());
}

// A small band with a site, as an add-on is: records what the browser does to it.
class TestBand final : public IObjectWithSite, public IDockingWindow {
 public:
  // Starts at zero because the test itself holds no counted reference. The count is then just what
  // the browser holds, and must be zero again after the tab closes.
  std::atomic<ULONG> refs{0};
  CComPtr<IUnknown> site;
  std::vector<int> shows;  // ShowDW calls
  int sitesSet = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // Both bases derive from IUnknown, so a plain cast would be ambiguous. IUnknown is answered
    // through the same base every time, as COM compares objects by that pointer.
    if (riid == IID_IUnknown || riid == IID_IObjectWithSite)
      *ppv = static_cast<IObjectWithSite*>(this);
    else if (riid == IID_IDockingWindow || riid == IID_IOleWindow)
      *ppv = static_cast<IDockingWindow*>(this);
    else
      return *ppv = nullptr, E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* s) override {
    // The smart pointer releases the former site, so SetSite with null lets go of it. Such a call
    // is counted below like any other.
    site = s;
    ++sitesSet;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** ppv) override {
    return site ? site->QueryInterface(riid, ppv) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ShowDW(BOOL show) override {
    shows.push_back(show);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CloseDW(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorderDW(LPCRECT, IUnknown*, BOOL) override { return S_OK; }
};

// The same class id twice: in binary for AttachObject, as text for ShowBrowserBar and BandShown.
// Change both together, or the calls no longer mean the same band.
constexpr CLSID kBandClass = {
    0x1b2c3d4e, 0x0f10, 0x4a11, {0x92, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19}};
const OLECHAR kBandText[] = ZT("{1B2C3D4E-0F10-4A11-9213-141516171819}");

TEST(TabTest, TheBandSiteAnswersWhatAnAddOnAsks) {
  // Declared before the harness so that it is destroyed after it. The browser holds plain COM
  // references to this stack object, which Release never deletes.
  TestBand band;
  // The callback receives the tab, and the band already has its site when the first RunOnTab below
  // runs.
  BrowserHarness h([&](zel::Tab& t) {
    EXPECT_EQ(t.AttachObject(static_cast<IObjectWithSite*>(&band), &kBandClass), S_OK);
  });
  int tab = h.OpenTab();
  h.window->RunOnTab(tab, [&](zel::Tab& t) {
    ASSERT_TRUE(band.site);
    // IOleWindow: the tab's window, the one get_HWND gives.
    CComQIPtr<IOleWindow> window(band.site);
    HWND hwnd = nullptr;
    ASSERT_EQ(window->GetWindow(&hwnd), S_OK);
    EXPECT_EQ(hwnd, t.Window());
    EXPECT_EQ(window->GetWindow(nullptr), E_INVALIDARG);
    SHANDLE_PTR handle = 0;
    t.Browser()->get_HWND(&handle);
    EXPECT_EQ(reinterpret_cast<HWND>(handle), hwnd);

    // IOleCommandTarget, and through it IServiceProvider with SID_SWebBrowserApp.
    CComQIPtr<IOleCommandTarget> target(band.site);
    ASSERT_TRUE(target);
    CComQIPtr<IServiceProvider> services(target);
    ASSERT_TRUE(services);
    CComPtr<IWebBrowser2> served;
    ASSERT_EQ(services->QueryService(SID_SWebBrowserApp, &served), S_OK);
    // Compares raw pointers: the service must be the tab's own browser object, not a wrapper
    // around it.
    EXPECT_EQ(served.p, t.Browser());
    CComPtr<IWebBrowser2> nothing;
    // An interface id that names no service here serves as the unknown service.
    EXPECT_EQ(services->QueryService(IID_IDispatch, &nothing), E_NOINTERFACE);
    CComQIPtr<IWebBrowser2> direct(band.site);
    EXPECT_EQ(direct.p, t.Browser());

    // ShowBrowserBar records the band's state and shows or hides the band object.
    CComVariant clsid(kBandText), show(true), hide(false);
    EXPECT_EQ(served->ShowBrowserBar(&clsid, &show, nullptr), S_OK);
    EXPECT_EQ(served->ShowBrowserBar(&clsid, &hide, nullptr), S_OK);
    CComVariant bad(ZT("not a class id"));
    EXPECT_EQ(served->ShowBrowserBar(&bad, &show, nullptr), E_INVALIDARG);
    // Exactly two calls: the malformed class id was refused before it could reach the band.
    EXPECT_EQ(band.shows, (std::vector<int>{TRUE, FALSE}));

    // The optical zoom, 100 at first, set by the browser or the command target.
    CComVariant zoom;
    // Without an input value the command reads the zoom into the output; with an input value it
    // sets the zoom.
    ASSERT_EQ(served->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, &zoom),
              S_OK);
    EXPECT_EQ(zoom.vt, VT_I4);
    EXPECT_EQ(zoom.lVal, 100);
    CComVariant z125(125);
    EXPECT_EQ(served->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &z125, nullptr),
              S_OK);
    CComVariant z5(5);
    EXPECT_EQ(served->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &z5, nullptr),
              E_INVALIDARG);
    CComVariant viaTarget;
    EXPECT_EQ(target->Exec(nullptr, OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, nullptr,
                           &viaTarget),
              S_OK);
    // Still 125: the refused 5 changed nothing, and the command target reads the same zoom that
    // the browser set.
    EXPECT_EQ(viaTarget.lVal, 125);
    // A null group means the standard commands, as used above; a group that the target does not
    // know has its own error code.
    EXPECT_EQ(target->Exec(&IID_IDispatch, 1, 0, nullptr, nullptr), OLECMDERR_E_UNKNOWNGROUP);
  });
  EXPECT_EQ(h.window->Zoom(tab), 125);
  EXPECT_EQ(h.window->BandShown(tab, kBandText), false);
  // No state was ever recorded for this id, which is reported differently from false, the state of
  // a band that was hidden.
  EXPECT_EQ(h.window->BandShown(tab, ZT("{00000000-0000-0000-0000-000000000001}")), std::nullopt);
  ASSERT_TRUE(h.window->SetZoom(tab, 150));
  // The zoom goes the other way here: set through the window, read through the browser.
  h.window->RunOnTab(tab, [](zel::Tab& t) {
    CComVariant zoom;
    t.Browser()->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, &zoom);
    EXPECT_EQ(zoom.lVal, 150);
  });

  // Closing the tab takes the site away again and lets go of the band; a site and a browser
  // kept past the tab's end answer without it.
  CComPtr<IUnknown> keptSite;
  CComPtr<IWebBrowser2> keptBrowser;
  h.window->RunOnTab(tab, [&](zel::Tab& t) {
    keptSite = t.Site();
    keptBrowser = t.Browser();
  });
  ASSERT_TRUE(h.window->CloseTab(tab));
  // One call gave the site on attaching, the other took it away on closing.
  EXPECT_EQ(band.sitesSet, 2);
  EXPECT_FALSE(band.site);
  EXPECT_EQ(band.refs.load(), 0u);
  HWND hwnd = nullptr;
  // The kept site still hands out its interfaces, but has no window or browser behind them any
  // more, so the calls must fail and not reach into the closed tab.
  EXPECT_EQ(CComQIPtr<IOleWindow>(keptSite)->GetWindow(&hwnd), E_FAIL);
  CComPtr<IWebBrowser2> served;
  EXPECT_EQ(CComQIPtr<IServiceProvider>(keptSite)->QueryService(SID_SWebBrowserApp, &served),
            E_NOINTERFACE);
  SHANDLE_PTR handle = 0;
  EXPECT_EQ(keptBrowser->get_HWND(&handle), E_FAIL);
  EXPECT_EQ(keptBrowser->Navigate(CComBSTR(ZT("about:blank")), nullptr, nullptr, nullptr, nullptr),
            E_FAIL);
}

}  // namespace
