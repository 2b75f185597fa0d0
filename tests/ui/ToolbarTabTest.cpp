// The toolbar in a real tab of the platform's browser: release notes open in a new tab, and in a
// right-to-left browser window the popup grows from the button towards the left.
#include <gtest/gtest.h>
#include <zel/browser.h>
#include <zel/text.h>

#include <algorithm>
#include <memory>

#include "ToolbarFixture.h"

using namespace toolbartest;

namespace {

TEST_F(ToolbarTest, InARealTab) {
  zel::test::LoopbackServer pages([](const zel::test::HttpRequest&) {
    return zel::test::HttpReply::Text(200, "<html><body>notes</body></html>", "text/html");
  });
  const zel::OleString notes = Widen(pages.Url("/notes"));
  std::unique_ptr<zel::BrowserWindow> window = ZelCreateBrowserWindow();
  const int tab = window->OpenTab();
  ASSERT_NE(tab, 0);

  std::unique_ptr<CReflectionWnd> band;  // made, used and destroyed on the tab's thread
  RECT bar{}, popup{};
  ASSERT_TRUE(window->RunOnTab(tab, [&](zel::Tab& t) {
    SetWindowLongPtrW(t.Window(), GWL_EXSTYLE, WS_EX_LAYOUTRTL);
    MoveWindow(t.Window(), 100, 50, 800, 600, TRUE);
    band = std::make_unique<CReflectionWnd>();
    RECT r{0, 0, 800, 26};
    ASSERT_TRUE(band->Create(t.Window(), r, nullptr, WS_CHILD));
    band->toolbar.SetBrowser(t.Browser());
    band->toolbar.ShowPopup();
    GetWindowRect(band->toolbar, &bar);
    GetWindowRect(band->popup, &popup);
    band->toolbar.OpenInNewTab(CComBSTR(notes));
  }));
  EXPECT_EQ(bar, (RECT{800, 50, 900, 76})) << "the toolbar sits at the right of the band";
  EXPECT_EQ(popup, (RECT{230, 76, 900, 471}));

  ASSERT_TRUE(zel::test::WaitUntil([&] { return window->Tabs().size() == 2; }));
  std::vector<int> tabs = window->Tabs();
  const int opened = tabs[0] == tab ? tabs[1] : tabs[0];
  ASSERT_TRUE(window->WaitUntilIdle(opened, 10000));
  EXPECT_EQ(window->LocationUrl(opened), notes);
  EXPECT_EQ(window->SelectedTab(), opened) << "a foreground tab";

  ASSERT_TRUE(window->WaitUntilIdle(tab, 10000));
  window->RunOnTab(tab, [&](zel::Tab&) { band.reset(); });
}

}  // namespace
