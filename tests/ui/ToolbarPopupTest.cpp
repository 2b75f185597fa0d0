// A click on the button opens the popup under it: its window, its zoomed size, and its place on
// the screen in both layouts and at the screen's edges.
#include <gtest/gtest.h>
#include <zel/text.h>

#include <optional>

#include "ToolbarFixture.h"

using namespace toolbartest;

namespace {

// Follows one popup from a refused click to its second showing. The refused click has to come
// first, because only then does a null m_hWnd prove that it made no window.
TEST_F(ToolbarTest, ClickOpensThePopupUnderTheButton) {
  BrowserWindow browser(100, 100);
  TestBrowser tab(browser.frame);  // outlives the toolbar's reference
  CReflectionWnd band;
  ASSERT_TRUE(browser.MakeBand(band));
  band.toolbar.SetBrowser(tab);

  EXPECT_FALSE(ZelClickToolbarButton(band.toolbar, 0)) << "disabled until a page has a site key";
  EXPECT_EQ(band.popup.m_hWnd, nullptr);

  band.toolbar.EnableWindow(TRUE);
  // Text put in beforehand gives the later search for zelVotingDiv its meaning: had the click kept
  // this page, the id would not be found.
  band.popup.SetPage(ZT("<p>stale</p>"));
  ASSERT_TRUE(ZelClickToolbarButton(band.toolbar, 0));
  ZEL_WINDOW_STATE popup;
  ASSERT_TRUE(ZelGetWindowState(band.popup, &popup));
  EXPECT_EQ(zel::OleString(popup.className), ZT("ZELPOPUPWINDOW"));
  EXPECT_EQ(popup.style, kPopupStyle | WS_VISIBLE);
  EXPECT_EQ(popup.exStyle, 0u);
  EXPECT_EQ(popup.owner, browser.frame) << "owned by the toolbar's top-level window";
  EXPECT_TRUE(popup.shown);
  // The toolbar's lower left corner is at (100, 126), the frame's origin plus the 26 pixels of the
  // site, and 670 x 395 from there ends at (770, 521).
  EXPECT_EQ(popup.screenRect, (RECT{100, 126, 770, 521}));
  EXPECT_NE(band.popup.page.find(ZT("id=\"zelVotingDiv\"")), zel::OleString::npos)
      << "the page is built anew";
  EXPECT_EQ(GetActiveWindow(), band.popup.m_hWnd);

  // It hides when something else is activated, and a second click shows the same window again.
  HWND window = band.popup.m_hWnd;
  // Losing the activation hides the window without destroying it, so the handle kept above still
  // matches after the second click.
  SetActiveWindow(browser.frame);
  EXPECT_FALSE(IsWindowVisible(band.popup));
  ASSERT_TRUE(ZelClickToolbarButton(band.toolbar, 0));
  EXPECT_TRUE(IsWindowVisible(band.popup));
  EXPECT_EQ(band.popup.m_hWnd, window);
}

TEST_F(ToolbarTest, PopupPlacement) {
  struct Case {
    const char* name;
    int frameX;
    bool rtl;
    std::optional<int> zoom;  // the popup browser's zoom; none: no browser control
    bool zoomWorks;
    int screenWidth;
    RECT expected;
  };
  // The size is 670 x 395 times the zoom with fractions dropped: 125 gives 837 x 493, hence 937
  // and 619. Right to left, the popup ends at the toolbar's right edge, 900 - 670 = 230. Past the
  // screen's right edge it moves left, 1920 - 670 = 1250, but not beyond 0, so at zoom 300 it
  // starts at 0 and keeps its full size, ending at 2010 and 1311.
  const Case cases[] = {
      {"no browser control", 100, false, std::nullopt, true, 1920, {100, 126, 770, 521}},
      {"zoom 100", 100, false, 100, true, 1920, {100, 126, 770, 521}},
      {"zoom 125", 100, false, 125, true, 1920, {100, 126, 937, 619}},
      {"zoom cannot be read", 100, false, 125, false, 1920, {100, 126, 770, 521}},
      {"zoom below 1", 100, false, 0, true, 1920, {100, 126, 770, 521}},
      {"right to left", 100, true, std::nullopt, true, 1920, {230, 126, 900, 521}},
      {"past the right edge", 1500, false, std::nullopt, true, 1920, {1250, 126, 1920, 521}},
      {"right to left past 0", -500, true, std::nullopt, true, 1920, {0, 126, 670, 521}},
      {"narrower screen", 1000, false, std::nullopt, true, 1280, {610, 126, 1280, 521}},
      {"zoomed past both edges", 100, false, 300, true, 1920, {0, 126, 2010, 1311}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelSetScreens(c.screenWidth, 1080, nullptr);
    BrowserWindow browser(c.frameX, 100, c.rtl);
    TestBrowser tab(browser.frame), control;
    CReflectionWnd band;
    ASSERT_TRUE(browser.MakeBand(band));
    band.toolbar.SetBrowser(tab);
    if (c.zoom) band.popup.browserControl = control;
    control.zoom = c.zoom.value_or(100);
    control.zoomWorks = c.zoomWorks;

    band.toolbar.ShowPopup();
    RECT r;
    GetWindowRect(band.popup, &r);
    EXPECT_EQ(r, c.expected);
    // A usable zoom takes two calls in a fixed order, a read and then a set of the value just
    // read.
    if (c.zoom && c.zoomWorks && *c.zoom >= 1) {
      ASSERT_EQ(control.zoomCalls.size(), 2u);
      EXPECT_FALSE(control.zoomCalls[0].set);
      EXPECT_TRUE(control.zoomCalls[1].set) << "the zoom is given back to the control";
      EXPECT_EQ(control.zoomCalls[1].value, *c.zoom);
    } else if (c.zoom && c.zoomWorks) {
      EXPECT_EQ(control.zoomCalls.size(), 1u) << "a zoom below 1 is not set back";
    }
  }
  // Puts the usual screen back, whatever width the last case of the table used.
  ZelSetScreens(1920, 1080, nullptr);
}

}  // namespace
