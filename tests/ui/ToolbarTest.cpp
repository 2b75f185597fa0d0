// The band window and the toolbar: what they are made of, the button's images, the tooltip, the
// answers to other notifications and commands, the browser they hold.
#include <gtest/gtest.h>
#include <zel/text.h>

#include "ToolbarFixture.h"

using namespace toolbartest;

namespace {

// Examines one finished band from the outside in: the two window classes, the toolbar window with
// its single button, the image list, and last the pointers that tie band, toolbar and popup
// together.
TEST_F(ToolbarTest, BandWindowHoldsTheToolbarAndTheTemplate) {
  BrowserWindow browser(100, 100);
  CReflectionWnd band;
  ASSERT_TRUE(browser.MakeBand(band));

  WCHAR name[64];
  GetClassNameW(band, name, 64);
  // ATL makes up a name with this prefix for a class registered without one, so only the prefix
  // can be compared.
  EXPECT_EQ(zel::OleString(name).substr(0, 4), ZT("ATL:"));
  WNDCLASSEXW bandClass{}, barClass{}, baseClass{};
  bandClass.cbSize = barClass.cbSize = baseClass.cbSize = sizeof(WNDCLASSEXW);
  ASSERT_TRUE(GetClassInfoExW(zel::atl::ModuleInstance(), name, &bandClass));
  EXPECT_EQ(bandClass.style, static_cast<UINT>(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS));
  EXPECT_EQ(bandClass.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
  EXPECT_EQ(bandClass.hCursor, LoadCursorW(nullptr, IDC_ARROW));
  ASSERT_TRUE(GetClassInfoExW(zel::atl::ModuleInstance(), ZT("TAMURZELTOOLBAR"), &barClass));
  ASSERT_TRUE(GetClassInfoExW(nullptr, TOOLBARCLASSNAMEW, &baseClass));
  // The toolbar's class is derived from the system's toolbar class: it keeps that class's style
  // and cursor but drops CS_GLOBALCLASS, and is registered under its own name for this module.
  EXPECT_EQ(barClass.style, baseClass.style & ~CS_GLOBALCLASS);
  EXPECT_EQ(barClass.hCursor, baseClass.hCursor);

  ZEL_WINDOW_STATE bar;
  ASSERT_TRUE(ZelGetWindowState(band.toolbar, &bar));
  EXPECT_EQ(zel::OleString(bar.className), ZT("TAMURZELTOOLBAR"));
  EXPECT_EQ(bar.style, kToolbarStyle | WS_DISABLED) << "disabled until a page has a site key";
  EXPECT_EQ(bar.rect, (RECT{0, 0, 100, 26}));
  EXPECT_FALSE(IsWindowEnabled(band.toolbar));
  EXPECT_EQ(ZelGetToolbarButtonCount(band.toolbar), 1);
  ZEL_TOOLBAR_BUTTON button;
  ASSERT_TRUE(ZelGetToolbarButton(band.toolbar, 0, &button));
  EXPECT_EQ(button.command, 102);
  EXPECT_EQ(button.image, 0);
  EXPECT_EQ(button.state, TBSTATE_ENABLED);
  EXPECT_EQ(button.style, BTNS_AUTOSIZE);
  TBBUTTON raw{};
  band.toolbar.SendMessage(TB_GETBUTTON, 0, reinterpret_cast<LPARAM>(&raw));
  EXPECT_EQ(raw.iString, -1);
  EXPECT_EQ(raw.dwData, 0u);

  auto images = reinterpret_cast<HIMAGELIST>(band.toolbar.SendMessage(TB_GETIMAGELIST));
  // The control uses the very list that the toolbar object owns, so that list must live as long as
  // the window shows its button.
  EXPECT_EQ(images, band.toolbar.imageList.get());
  EXPECT_EQ(ImageList_GetImageCount(images), 10);
  int cx = 0, cy = 0;
  ImageList_GetIconSize(images, &cx, &cy);
  EXPECT_EQ(cx, 22);
  EXPECT_EQ(cy, 22);

  // This is the site's client area, which MakeBand passed to Create. The popup's real place on the
  // screen is worked out only when it is shown.
  EXPECT_EQ(band.toolbar.popupRect, (RECT{0, 0, 800, 26}));
  EXPECT_EQ(band.toolbar.popupStyle, static_cast<DWORD>(WS_POPUP | WS_DLGFRAME | 0x4D));
  // Toolbar and popup point at each other, and both are members of the band, so neither pointer
  // outlives its target.
  EXPECT_EQ(band.toolbar.popup, &band.popup);
  EXPECT_EQ(band.popup.toolbar, &band.toolbar);

  // The template resource has no terminating zero; the text is exactly the file.
  ASSERT_TRUE(band.templateText);
  // The band owns the text and the toolbar only borrows the pointer.
  EXPECT_EQ(band.toolbar.templateText, band.templateText.get());
  EXPECT_EQ(zel::OleString(band.templateText.get()), Widen(SourceFile("res/popup.html")));
}

TEST_F(ToolbarTest, MissingTemplateLeavesItAbsent) {
  // The module has to be switched before the band is made, since making the band is what loads the
  // template.
  SetResourceModule(GetModuleHandleW(nullptr));  // the test program: no resources at all
  BrowserWindow browser(100, 100);
  CReflectionWnd band;
  ASSERT_TRUE(browser.MakeBand(band));
  EXPECT_EQ(band.templateText, nullptr);
  EXPECT_EQ(band.toolbar.templateText, nullptr);
  EXPECT_EQ(ZelGetToolbarButtonCount(band.toolbar), 1) << "the toolbar works without it";
}

// Which bars of an image are filled, and with which colour.
std::string Meter(HIMAGELIST images, int image) {
  // The middle of each bar, and a pixel outside the meter.
  const POINT bars[] = {{3, 17}, {10, 15}, {17, 12}};
  // Starting from FALSE, a corner that cannot be read counts as opaque, and the extra words then
  // make the comparison with the expected meter fail.
  BOOL clear = FALSE;
  ZelGetImageListPixel(images, image, 0, 0, nullptr, &clear);
  std::string out = clear ? "" : "opaque corner ";
  for (POINT p : bars) {
    COLORREF c = 0;
    ZelGetImageListPixel(images, image, p.x, p.y, &c, &clear);
    int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    // The order of the tests matters only for coloured pixels close to two classes: (180, 250, 60)
    // passes both the green and the yellow test and is taken as green. A bar whose middle is
    // transparent matches no class and gives a question mark.
    if (clear) {
      out += "?";
    } else if (std::max({r, g, b}) - std::min({r, g, b}) < 24) {
      out += "-";  // grey: not filled
    } else if (g > r + 40 && g > b + 40) {
      out += "G";
    } else if (r > b + 80 && g > b + 80) {
      out += "Y";
    } else if (r > g + 80 && r > b + 80) {
      out += "R";
    } else {
      out += "?";
    }
  }
  return out;
}

TEST_F(ToolbarTest, TheTenImagesAreTheMeters) {
  BrowserWindow browser(100, 100);
  CReflectionWnd band;
  ASSERT_TRUE(browser.MakeBand(band));
  HIMAGELIST images = band.toolbar.imageList.get();
  // Image 0 is the empty meter. Then come three each of green, yellow and red, with one to three
  // bars filled, so an image's number is its colour's first, 1, 4 or 7, plus the filled bars less
  // one.
  const char* expected[] = {"---", "G--", "GG-", "GGG", "Y--", "YY-", "YYY", "R--", "RR-", "RRR"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Meter(images, i), expected[i]) << "image " << i;
}

TEST_F(ToolbarTest, ImageAndTooltipFollowTheBands) {
  struct Case {
    int value, weight;
    int image;
    const OLECHAR* english;
    const OLECHAR* german;
  };
  // Value and weight are each cut into 0 to 33, 34 to 67 and 68 to 100, and the rows sit on both
  // sides of these limits. The value picks the colour and the weight the bars: 20 and 90 give red,
  // 7, plus 2, image 9. If either is outside 0 to 100 the image is 0, yet the tooltip still words
  // the two separately, as for 80 and -1.
  const Case cases[] = {
      {-1, -1, 0, ZT("This site has no rating (not enough votes)"),
       ZT("Diese Website hat keine Bewertung (nicht genügend Stimmen)")},
      {0, 0, 7, ZT("This site has a bad rating (based on a small number of votes)"),
       ZT("Diese Website hat eine schlechte Bewertung (basierend auf wenigen Stimmen)")},
      {33, 33, 7, ZT("This site has a bad rating (based on a small number of votes)"), nullptr},
      {34, 34, 5, ZT("This site has an average rating (based on a limited number of votes)"),
       ZT("Diese Website hat eine durchschnittliche Bewertung (basierend auf einer begrenzten "
          "Anzahl von Stimmen)")},
      {67, 67, 5, ZT("This site has an average rating (based on a limited number of votes)"),
       nullptr},
      {68, 68, 3, ZT("This site has a good rating (based on many votes)"),
       ZT("Diese Website hat eine gute Bewertung (basierend auf vielen Stimmen)")},
      {100, 100, 3, ZT("This site has a good rating (based on many votes)"), nullptr},
      {101, 50, 0, ZT("This site has no rating (based on a limited number of votes)"), nullptr},
      {50, 101, 0, ZT("This site has an average rating (not enough votes)"), nullptr},
      {80, -1, 0, ZT("This site has a good rating (not enough votes)"), nullptr},
      {20, 90, 9, ZT("This site has a bad rating (based on many votes)"), nullptr},
      {50, 80, 6, ZT("This site has an average rating (based on many votes)"), nullptr},
      {90, 10, 1, ZT("This site has a good rating (based on a small number of votes)"), nullptr},
  };
  BrowserWindow browser(100, 100);
  CReflectionWnd band;
  ASSERT_TRUE(browser.MakeBand(band));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << ", " << c.weight);
    EXPECT_EQ(ButtonImage(c.value, c.weight), c.image);
    // Setting the fields is enough for the tooltip, because its text is made from the rating each
    // time it is asked for.
    band.toolbar.rating.value = c.value;
    band.toolbar.rating.weight = c.weight;
    EXPECT_EQ(Tooltip(band.toolbar), c.english);
  }
  // The strings are loaded again while the band exists, so the second pass also shows that the
  // window keeps no English text.
  ChooseGerman();
  for (const Case& c : cases) {
    // A null German text marks a row that is checked in English only.
    if (!c.german) continue;
    band.toolbar.rating.value = c.value;
    band.toolbar.rating.weight = c.weight;
    EXPECT_EQ(Tooltip(band.toolbar), c.german) << c.value << ", " << c.weight;
  }
}

TEST_F(ToolbarTest, OtherNotificationsAndCommandsAreAnsweredWithMinusOne) {
  BrowserWindow browser(100, 100);
  CReflectionWnd band;
  ASSERT_TRUE(browser.MakeBand(band));
  // Both windows must give the same answers, so each message goes to the band and to the toolbar
  // directly.
  for (HWND to : {band.m_hWnd, band.toolbar.m_hWnd}) {
    SCOPED_TRACE(to == band.m_hWnd ? "band window" : "toolbar window");
    // The id is the button's own, 102, so it is the notification code that gets this one refused.
    // The next message has the right code and a foreign id.
    NMHDR click{band.toolbar, 102, static_cast<UINT>(-2)};  // NM_CLICK
    EXPECT_EQ(SendMessageW(to, WM_NOTIFY, 102, reinterpret_cast<LPARAM>(&click)), -1);
    NMTTDISPINFOW other{};
    other.hdr = NMHDR{band.toolbar, 5, TTN_GETDISPINFOW};
    EXPECT_EQ(SendMessageW(to, WM_NOTIFY, 5, reinterpret_cast<LPARAM>(&other)), -1);
    EXPECT_EQ(other.hinst, module_.get()) << "the module is set before the id is looked at";
    EXPECT_EQ(other.lpszText, nullptr);
    // The low word is the command and the high word the notification code. First the command is
    // wrong, then the code, so each must be checked by itself.
    EXPECT_EQ(SendMessageW(to, WM_COMMAND, MAKEWPARAM(103, 0), 0), -1);
    EXPECT_EQ(SendMessageW(to, WM_COMMAND, MAKEWPARAM(102, 1), 0), -1);
    EXPECT_EQ(band.popup.m_hWnd, nullptr) << "no popup for them";
  }
  // BN_CLICKED is 0, so this differs from the last refused message in the code alone. It is
  // answered with 0 and opens the popup, though no browser has been set.
  EXPECT_EQ(SendMessageW(band, WM_COMMAND, MAKEWPARAM(102, BN_CLICKED), 0), 0);
  EXPECT_TRUE(IsWindowVisible(band.popup));
}

TEST_F(ToolbarTest, TheBrowserIsKeptUntilReplaced) {
  TestBrowser first, second;                                 // outlive the toolbar's references
  CZelToolbar toolbar;                                       // no window needed
  toolbar.OpenInNewTab(CComBSTR(ZT("http://notes.example/")));  // no browser: nothing happens
  toolbar.SetBrowser(first);
  // One reference is the test's own and the other the toolbar's. A count of 1 further down
  // therefore means that the toolbar has let go.
  EXPECT_EQ(first.refs(), 2);
  toolbar.SetBrowser(second);
  EXPECT_EQ(first.refs(), 1);
  EXPECT_EQ(second.refs(), 2);
  toolbar.OpenInNewTab(CComBSTR(ZT("http://notes.example/v2")));
  // The new tab must come from the browser set last, with nothing sent to the one it replaced.
  EXPECT_TRUE(first.navigations.empty());
  EXPECT_EQ(second.navigations.size(), 1u);
  toolbar.SetBrowser(nullptr);
  EXPECT_EQ(second.refs(), 1);
  toolbar.OpenInNewTab(CComBSTR(ZT("http://notes.example/v3")));
  // Still the one navigation from before: after SetBrowser(nullptr) the call does nothing, as it
  // did before a browser was first set.
  EXPECT_EQ(second.navigations.size(), 1u);
}

}  // namespace
