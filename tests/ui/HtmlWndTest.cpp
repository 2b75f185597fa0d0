// The popup's browser host over the platform's real WebBrowser control: the control it makes and
// how it looks, the page written into it, what the page's links do, and the rebuild at the
// control's zoom.
#include <gtest/gtest.h>
#include <mshtmhst.h>
#include <mshtml.h>
#include <zel/control.h>
#include <zel/text.h>

#include <string>
#include <vector>

#include "ToolbarFixture.h"
#include "rating/RatingStorage.h"
#include "support/Dom.h"
#include "ui/HtmlWnd.h"

using namespace toolbartest;

namespace {

std::vector<zel::OleString> vaultexAddresses;

bool RecordVaultex(BSTR address) {
  vaultexAddresses.emplace_back(address, SysStringLen(address));
  return true;
}

class HtmlWndTest : public ToolbarTest {
 protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    ASSERT_TRUE(browser.MakeBand(band));
    band.toolbar.SetBrowser(tab);
    popup = CreateWindowExW(0, ZT("ZelTestBrowserFrame"), nullptr, WS_POPUP | WS_VISIBLE, 100, 126,
                            670, 395, browser.frame, nullptr, nullptr, nullptr);
    host.parentWindow = popup;
    host.toolbar = &band.toolbar;
    RECT rect{0, 0, kPageWidth, kPageHeight};
    ASSERT_TRUE(host.Create(popup, rect, nullptr, kHostStyle));
    vaultexAddresses.clear();
    openInVaultex = &RecordVaultex;
  }
  void TearDown() override {
    openInVaultex = nullptr;
    ToolbarTest::TearDown();
    DestroyRatingStorage();  // a vote makes the cache
  }

  std::string Html() { return zel::test::BrowserHtml(host.webBrowser); }
  void Click(const OLECHAR* id) {
    ASSERT_TRUE(zel::test::ClickById(host.webBrowser, id)) << Narrow(id);
  }
  ZEL_BROWSER_CONTROL_STATE Control() {
    ZEL_BROWSER_CONTROL_STATE s{};
    EXPECT_TRUE(ZelGetBrowserControlState(host.webBrowser, &s));
    return s;
  }

  BrowserWindow browser{100, 100};
  TestBrowser tab{browser.frame};  // outlives the toolbar's reference
  CReflectionWnd band;
  HWND popup = nullptr;
  CHtmlWnd host;
};

TEST_F(HtmlWndTest, MakesTheControlWithoutItsOwnLookAndWritesThePage) {
  ASSERT_TRUE(host.webBrowser);
  ASSERT_TRUE(host.site);
  EXPECT_EQ(host.site->owner, &host);
  EXPECT_EQ(host.site->hostWindow, host.m_hWnd);
  ZEL_BROWSER_CONTROL_STATE s = Control();
  EXPECT_EQ(Narrow(s.hostApp), "ZelHost");
  EXPECT_EQ(Narrow(s.hostObject), "ZelDoc");
  EXPECT_TRUE(s.contained);
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(GetParent(s.window), host.m_hWnd);
  EXPECT_EQ(s.rect, (RECT{0, 0, kPageWidth, kPageHeight})) << "the host's client area";
  EXPECT_EQ(s.hostFlags, 0x200008u);
  EXPECT_FALSE(s.scrollBars);
  EXPECT_FALSE(s.border3D);

  EXPECT_EQ(host.SetPage(CComBSTR(ZT("<div id=tall style='height:9000px'>tall</div>"))), S_OK);
  EXPECT_EQ(Html(),
            "<html><head></head><body><div id=\"tall\" style=\"height:9000px\">tall</div></body>"
            "</html>");
  EXPECT_EQ(Narrow(host.pageText.View()), "<div id=tall style='height:9000px'>tall</div>");
  EXPECT_FALSE(Control().scrollBars) << "whatever the page's size";
}

TEST_F(HtmlWndTest, TheLinkTable) {
  struct Case {
    const OLECHAR* href;
    bool hides;
    bool cancelled;       // the page stays as written
    const char* newTab;   // the address opened in a new tab, if any
    const char* vaultex;  // the address sent to Vaultex, if any
  } cases[] = {
      {ZT("zel:close"), true, true, nullptr, nullptr},
      {ZT("zel:closed"), true, true, nullptr, nullptr},
      {ZT("ZEL:close"), false, false, nullptr, nullptr},
      {ZT("Zel:close"), false, false, nullptr, nullptr},
      {ZT("https://a.example/x?y=1"), false, true, "https://a.example/x?y=1", nullptr},
      {ZT("http://b.example/"), false, true, "http://b.example/", nullptr},
      {ZT("zel:vote?domain=a.example&rating=1"), true, true, nullptr, nullptr},
      {ZT("zel:voted"), true, true, nullptr, nullptr},
      {ZT("zel:login?username=u&password=p"), false, true, nullptr, nullptr},
      {ZT("zel:login"), false, true, nullptr, nullptr},
      {ZT("zel:logout?now"), false, true, nullptr, nullptr},
      {ZT("zel:logoutXYZ"), false, true, nullptr, nullptr},
      {ZT("zel:switch_to_vaultex:http://c.example/p?q"), true, true, nullptr,
       "http://c.example/p?q"},
      {ZT("zel:switch_to_vaultex"), true, true, nullptr, ""},
      {ZT("zel:other"), false, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.href));
    tab.navigations.clear();
    vaultexAddresses.clear();
    ShowWindow(popup, SW_SHOW);
    const zel::OleString page = ZT("<a id=l href='") + zel::OleString(c.href) + ZT("'>link</a>");
    ASSERT_EQ(host.SetPage(CComBSTR(page)), S_OK);
    const std::string written = Html();
    Click(ZT("l"));
    EXPECT_EQ(!IsWindowVisible(popup), c.hides);
    VARIANT_BOOL busy = VARIANT_FALSE;
    host.webBrowser->get_Busy(&busy);
    EXPECT_EQ(busy == VARIANT_FALSE, c.cancelled) << "a navigation that goes ahead is in flight";
    if (c.cancelled) {
      EXPECT_EQ(Html(), written);
    } else {
      // Not ours: the control goes there, and as nothing serves the address, shows its error page.
      EXPECT_TRUE(zel::test::PumpUntil([&] { return Html() != written; }));
    }
    ASSERT_EQ(tab.navigations.size(), c.newTab ? 1u : 0u);
    if (c.newTab) {
      // The browser opens it in a new tab only for navOpenInNewTab.
      EXPECT_EQ(Narrow(tab.navigations[0]), c.newTab);
    }
    ASSERT_EQ(vaultexAddresses.size(), c.vaultex ? 1u : 0u);
    if (c.vaultex) {
      EXPECT_EQ(Narrow(vaultexAddresses[0]), c.vaultex);
    }
  }
}

TEST_F(HtmlWndTest, AboutBlankAndThePagesOwnLoadingGoAhead) {
  ASSERT_EQ(host.SetPage(CComBSTR(ZT("<a id=l href='about:blank'>blank</a>"))), S_OK);
  Click(ZT("l"));
  EXPECT_EQ(Html(), "<html><head></head><body></body></html>");
  // The incoming Cancel is given back for addresses that are not ours.
  CComBSTR other(ZT("res://module/image.png"));
  EXPECT_TRUE(LinkAction(&host, host.site->voteQuery, other, true));
  EXPECT_FALSE(LinkAction(&host, host.site->voteQuery, other, false));
}

TEST_F(HtmlWndTest, KeysAndTheContextMenuHaveNoEffect) {
  ASSERT_EQ(host.SetPage(CComBSTR(ZT("<p>kept</p>"))), S_OK);
  HWND w = Control().window;
  SendMessageW(w, WM_KEYDOWN, VK_F5, 0);
  SendMessageW(w, WM_KEYDOWN, VK_CONTROL, 0);
  SendMessageW(w, WM_KEYDOWN, 'N', 0);
  SendMessageW(w, WM_KEYUP, 'N', 0);
  SendMessageW(w, WM_KEYUP, VK_CONTROL, 0);
  SendMessageW(w, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(w), MAKELPARAM(20, 20));
  EXPECT_EQ(Control().accelerators, 0);
  EXPECT_EQ(Control().contextMenus, 0);
  EXPECT_NE(Html().find("kept"), std::string::npos);
  EXPECT_TRUE(IsWindowVisible(popup));
}

TEST_F(HtmlWndTest, RebuildMakesTheHostAgainAtTheZoomAndWritesThePageAgain) {
  HWND first = host.m_hWnd;
  host.Rebuild();
  EXPECT_EQ(host.m_hWnd, first) << "nothing to show yet";

  ASSERT_EQ(host.SetPage(CComBSTR(ZT("<p>again</p>"))), S_OK);
  CComVariant zoom(125);
  ASSERT_EQ(
      host.webBrowser->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &zoom, nullptr),
      S_OK);
  CComPtr<IWebBrowser2> before = host.webBrowser;
  host.Rebuild();
  ZEL_WINDOW_STATE w{};
  ASSERT_TRUE(ZelGetWindowState(host.m_hWnd, &w));
  EXPECT_EQ(w.parent, popup);
  EXPECT_EQ(w.style, kHostStyle);
  EXPECT_EQ(w.rect, (RECT{0, 0, 837, 493}));
  // The old control's view went with the old window, so the host made a new one.
  EXPECT_NE(host.webBrowser, before.p);
  EXPECT_EQ(host.site->hostWindow, host.m_hWnd);
  EXPECT_NE(Html().find("again"), std::string::npos);
  ZEL_BROWSER_CONTROL_STATE old{};
  ASSERT_TRUE(ZelGetBrowserControlState(before, &old));
  EXPECT_EQ(old.hostFlags, 0u) << "detached from its site";

  host.Rebuild();  // the new control starts at the zoom of a page without a tab
  ASSERT_TRUE(ZelGetWindowState(host.m_hWnd, &w));
  EXPECT_EQ(w.rect, (RECT{0, 0, kPageWidth, kPageHeight}));
}

TEST_F(HtmlWndTest, DestroyingTheHostDetachesTheControl) {
  CComPtr<IWebBrowser2> control;
  {
    CHtmlWnd other;
    other.parentWindow = popup;
    RECT rect{0, 0, kPageWidth, kPageHeight};
    ASSERT_TRUE(other.Create(popup, rect, nullptr, kHostStyle));
    control = other.webBrowser;
    ASSERT_TRUE(control);
  }
  ZEL_BROWSER_CONTROL_STATE s{};
  ASSERT_TRUE(ZelGetBrowserControlState(control, &s));
  EXPECT_FALSE(s.window);
  EXPECT_EQ(s.hostFlags, 0u);

  CHtmlWnd none;  // never made: no control, nothing to write into
  EXPECT_EQ(none.SetPage(CComBSTR(ZT("<p>x</p>"))), S_FALSE);
  EXPECT_EQ(Narrow(none.pageText.View()), "<p>x</p>");
}

}  // namespace
