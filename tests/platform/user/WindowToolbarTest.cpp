// The ToolbarWindow32 control: its messages, clicks and tooltips.
#include <gtest/gtest.h>
#include <windows.h>
#include <zel/text.h>
#include <zel/windows.h>

#include <future>
#include <string>

#include "WindowTestUtil.h"
#include "support/TestModules.h"
#include "support/Wait.h"

using namespace windowtest;

namespace {

// Tests the platform's toolbar through the messages a program sends it and through the host calls
// that read, click and query its buttons. The fixture puts a toolbar with one button, command 100
// at index 0, in a recorder window, so whatever the toolbar reports to its parent ends up in the
// Recorder's log. Clicks are checked as WM_COMMAND entries in that log, and tooltips by a handler
// on the parent that answers WM_NOTIFY. Some messages take a button's index and others its command
// id, so the two numbers must not be mixed up.
TBBUTTON Button(int image, int command, BYTE state = TBSTATE_ENABLED, BYTE style = BTNS_BUTTON) {
  TBBUTTON b{};
  b.iBitmap = image;
  b.idCommand = command;
  b.fsState = state;
  b.fsStyle = style;
  b.iString = -1;
  return b;
}

// The rectangle starts at -1 on all sides, so a message that fails without writing cannot pass for
// a real position. The failure is recorded, but the test goes on.
RECT ItemRect(HWND toolbar, int index) {
  RECT r{-1, -1, -1, -1};
  EXPECT_TRUE(SendMessageW(toolbar, TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r)));
  return r;
}

class ToolbarControlTest : public WindowTest {
 protected:
  // The base runs first: it registers the class that the parent window needs.
  void SetUp() override {
    WindowTest::SetUp();
    parent_ = MakeWindow(WS_OVERLAPPED | WS_VISIBLE, nullptr, {0, 0, 300, 200});
    // CCS_NORESIZE and CCS_NOPARENTALIGN keep the toolbar at the 100 x 26 given here, and
    // TBSTYLE_WRAPABLE lets buttons go on to a second row; the layout test depends on both.
    // TBSTYLE_TOOLTIPS is what the tooltip test later takes away.
    toolbar_ =
        CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                        WS_CHILD | WS_VISIBLE | TBSTYLE_TOOLTIPS | TBSTYLE_WRAPABLE | CCS_NORESIZE |
                            CCS_NOPARENTALIGN,
                        0, 0, 100, 26, parent_, reinterpret_cast<HMENU>(1), nullptr, nullptr);
    ASSERT_TRUE(toolbar_);
    images_ = ImageList_Create(22, 22, ILC_COLOR32 | ILC_MASK, 1, 0);
    // Tells the control how large the caller's TBBUTTON is, which has to come before buttons are
    // added.
    SendMessageW(toolbar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageW(toolbar_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images_));
    TBBUTTON b = Button(0, 100, TBSTATE_ENABLED, BTNS_AUTOSIZE);
    ASSERT_TRUE(SendMessageW(toolbar_, TB_INSERTBUTTONW, 0, reinterpret_cast<LPARAM>(&b)));
    // Drops what the setup logged, so a test sees only the messages it causes.
    Recorder::Get().Clear();
  }
  // The toolbar goes with its parent, and only then is the image list it was using destroyed; the
  // control does not own the list.
  void TearDown() override {
    DestroyWindow(parent_);
    ImageList_Destroy(images_);
  }
  // Only windows of the recorder class are logged, so these are the commands that reached the
  // parent.
  std::vector<Received> Commands() const { return Recorder::Get().Of(WM_COMMAND); }

  HWND parent_ = nullptr;
  HWND toolbar_ = nullptr;
  HIMAGELIST images_ = nullptr;
};

TEST_F(ToolbarControlTest, ButtonsImagesAndLayout) {
  HIMAGELIST other = ImageList_Create(16, 16, ILC_COLOR24, 1, 0);
  // Setting a list returns the one it replaces. The 22 x 22 list is put back before the other is
  // destroyed, and the sizes below depend on it.
  EXPECT_EQ(SendMessageW(toolbar_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(other)),
            reinterpret_cast<LRESULT>(images_));
  EXPECT_EQ(SendMessageW(toolbar_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images_)),
            reinterpret_cast<LRESULT>(other));
  ImageList_Destroy(other);

  TBBUTTON more[] = {Button(1, 101), Button(0, 0, 0, BTNS_SEP)};
  ASSERT_TRUE(SendMessageW(toolbar_, TB_ADDBUTTONSW, 2, reinterpret_cast<LPARAM>(more)));
  ASSERT_EQ(SendMessageW(toolbar_, TB_BUTTONCOUNT, 0, 0), 3);
  TBBUTTON got{};
  ASSERT_TRUE(SendMessageW(toolbar_, TB_GETBUTTON, 1, reinterpret_cast<LPARAM>(&got)));
  EXPECT_EQ(got.idCommand, 101);
  EXPECT_EQ(got.iBitmap, 1);
  EXPECT_EQ(got.iString, -1);
  // The index equal to the count is the first invalid one.
  EXPECT_FALSE(SendMessageW(toolbar_, TB_GETBUTTON, 3, reinterpret_cast<LPARAM>(&got)));
  EXPECT_EQ(SendMessageW(toolbar_, TB_COMMANDTOINDEX, 101, 0), 1);

  EXPECT_TRUE(SendMessageW(toolbar_, TB_CHANGEBITMAP, 100, MAKELPARAM(6, 0)));
  EXPECT_EQ(SendMessageW(toolbar_, TB_GETBITMAP, 100, 0), 6);
  EXPECT_FALSE(SendMessageW(toolbar_, TB_CHANGEBITMAP, 999, 1));
  EXPECT_TRUE(SendMessageW(toolbar_, TB_ENABLEBUTTON, 101, FALSE));
  EXPECT_FALSE(SendMessageW(toolbar_, TB_ISBUTTONENABLED, 101, 0));
  EXPECT_TRUE(SendMessageW(toolbar_, TB_ISBUTTONENABLED, 100, 0));

  // 22 x 22 images give 29 x 28 buttons; a separator is 8 wide.
  EXPECT_EQ(SendMessageW(toolbar_, TB_GETBUTTONSIZE, 0, 0), MAKELONG(29, 28));
  EXPECT_EQ(ItemRect(toolbar_, 0), (RECT{0, 0, 29, 28}));
  // The separator starts after two buttons, 2 x 29 = 58, and ends 8 further on, at 66.
  EXPECT_EQ(ItemRect(toolbar_, 2), (RECT{58, 0, 66, 28}));
  // With an indent and bigger buttons the fourth button no longer fits and wraps.
  SendMessageW(toolbar_, TB_SETINDENT, 4, 0);
  SendMessageW(toolbar_, TB_SETBUTTONSIZE, 0, MAKELONG(40, 30));
  TBBUTTON last = Button(2, 102);
  SendMessageW(toolbar_, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&last));
  // After the indent of 4, button 0 covers 4 to 44 and button 1 covers 44 to 84. The separator
  // ends at 92, so another 40 would pass the width of 100; button 3 starts the second row at the
  // indent, at y = 30.
  EXPECT_EQ(ItemRect(toolbar_, 1), (RECT{44, 0, 84, 30}));
  EXPECT_EQ(ItemRect(toolbar_, 3), (RECT{4, 30, 44, 60}));
  ZEL_TOOLBAR_BUTTON seen{};
  ASSERT_TRUE(ZelGetToolbarButton(toolbar_, 3, &seen));
  EXPECT_EQ(seen.command, 102);
  EXPECT_EQ(seen.image, 2);
  EXPECT_EQ(seen.rect, (RECT{4, 30, 44, 60}));
  SendMessageW(toolbar_, TB_HIDEBUTTON, 101, TRUE);
  RECT hidden;
  // A hidden button keeps its index but has no rectangle.
  EXPECT_FALSE(SendMessageW(toolbar_, TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&hidden)));

  // TB_AUTOSIZE leaves a toolbar with CCS_NORESIZE and CCS_NOPARENTALIGN alone; another one
  // spans the top of its parent at the height of its buttons.
  SendMessageW(toolbar_, TB_AUTOSIZE, 0, 0);
  ZEL_WINDOW_STATE state;
  ZelGetWindowState(toolbar_, &state);
  EXPECT_EQ(state.rect, (RECT{0, 0, 100, 26}));
  // Position and size are deliberately not the expected ones: aligning must replace them with the
  // parent's width of 300 and the button height of 28, even with no buttons added.
  HWND aligned = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD | CCS_TOP, 5, 50, 10, 10,
                                 parent_, nullptr, nullptr, nullptr);
  SendMessageW(aligned, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images_));
  SendMessageW(aligned, TB_AUTOSIZE, 0, 0);
  ZelGetWindowState(aligned, &state);
  EXPECT_EQ(state.rect, (RECT{0, 0, 300, 28}));
}

TEST_F(ToolbarControlTest, ClickSendsWmCommandToTheParent) {
  ASSERT_TRUE(ZelClickToolbarButton(toolbar_, 0));
  std::vector<Received> commands = Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].hwnd, parent_);
  EXPECT_EQ(commands[0].wParam, MAKEWPARAM(100, BN_CLICKED));
  EXPECT_EQ(commands[0].lParam, reinterpret_cast<LPARAM>(toolbar_));
  EXPECT_FALSE(SendMessageW(toolbar_, TB_ISBUTTONPRESSED, 100, 0)) << "released again";

  // Each case switches off one condition for a click and restores it afterwards, so a refusal has
  // only one possible cause.
  struct Case {
    const char* name;
    std::function<void()> refuse;
    std::function<void()> undo;
  };
  // Local copies let the lambdas capture plain handles by value and not the fixture itself.
  HWND tb = toolbar_, parent = parent_;
  const Case cases[] = {
      {"button disabled", [=] { SendMessageW(tb, TB_ENABLEBUTTON, 100, FALSE); },
       [=] { SendMessageW(tb, TB_ENABLEBUTTON, 100, TRUE); }},
      {"button hidden", [=] { SendMessageW(tb, TB_HIDEBUTTON, 100, TRUE); },
       [=] { SendMessageW(tb, TB_HIDEBUTTON, 100, FALSE); }},
      {"toolbar disabled", [=] { EnableWindow(tb, FALSE); }, [=] { EnableWindow(tb, TRUE); }},
      {"toolbar hidden", [=] { ShowWindow(tb, SW_HIDE); }, [=] { ShowWindow(tb, SW_SHOW); }},
      {"parent hidden", [=] { ShowWindow(parent, SW_HIDE); }, [=] { ShowWindow(parent, SW_SHOW); }},
  };
  for (const Case& c : cases) {
    Recorder::Get().Clear();
    c.refuse();
    EXPECT_FALSE(ZelClickToolbarButton(toolbar_, 0)) << c.name;
    EXPECT_TRUE(Commands().empty()) << c.name;
    c.undo();
    // Clicking again after the undo shows that the refusal left nothing behind. The log was
    // cleared before the refusal, so the single command is from this click.
    EXPECT_TRUE(ZelClickToolbarButton(toolbar_, 0)) << c.name;
    EXPECT_EQ(Commands().size(), 1u) << c.name;
  }
  // The toolbar has only button 0.
  EXPECT_FALSE(ZelClickToolbarButton(toolbar_, 1));

  // A click from another thread is handled on the toolbar's thread.
  Recorder::Get().Clear();
  // The toolbar's thread must keep handling messages while the other one waits for its click.
  // Calling get() straight away would block it, so the future is polled with a zero wait inside
  // PumpUntil.
  auto click = std::async(std::launch::async, [&] { return ZelClickToolbarButton(toolbar_, 0); });
  ASSERT_TRUE(zel::test::PumpUntil(
      [&] { return click.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(click.get());
  ASSERT_EQ(Commands().size(), 1u);
  EXPECT_EQ(Commands()[0].thread, GetCurrentThreadId());
}

TEST_F(ToolbarControlTest, TooltipComesFromTheParent) {
  ModuleOwner module(LoadLibraryW(TestModulePath("zel_testresources.so").c_str()));
  ASSERT_TRUE(module.get());
  static const WCHAR kOwnText[] = ZT("From the parent's buffer");
  struct Case {
    const char* name;
    std::function<void(NMTTDISPINFOW*)> answer;
    int length;
    zel::OleString text;
  };
  HMODULE strings = module.get();
  // The parent can answer in three ways: point to its own text, fill szText, or name a string
  // resource by module and id. Lengths leave out the terminating null, and -1 means there is no
  // text.
  const Case cases[] = {
      {"own buffer", [](NMTTDISPINFOW* i) { i->lpszText = const_cast<LPWSTR>(kOwnText); }, 24,
       kOwnText},
      {"szText", [](NMTTDISPINFOW* i) { zel::OleString(ZT("short")).copy(i->szText, 5); }, 5,
       ZT("short")},
      {"string resource",
       [=](NMTTDISPINFOW* i) {
         i->hinst = strings;
         i->lpszText = MAKEINTRESOURCEW(103);
       },
       23, ZT("This site has no rating")},
      {"no text", [](NMTTDISPINFOW*) {}, -1, ZT("")},
  };
  // The handler keeps copies of the two pointers and writes through them only on WM_NOTIFY, so the
  // variables must live as long as tooltips are being asked for. Marking the message as handled
  // keeps DefWindowProcW out of it.
  auto answerWith = [&](std::function<void(NMTTDISPINFOW*)> answer, NMHDR* header, WPARAM* sentId) {
    Recorder::Get().SetHandler(parent_, [=](HWND, UINT m, WPARAM w, LPARAM l, bool* handled) {
      if (m == WM_NOTIFY) {
        *handled = true;
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(l);
        *header = info->hdr;
        *sentId = w;
        answer(info);
      }
      return LRESULT(0);
    });
  };
  for (const Case& c : cases) {
    NMHDR header{};
    WPARAM sentId = 0;
    answerWith(c.answer, &header, &sentId);
    WCHAR text[64] = ZT("unchanged");
    EXPECT_EQ(ZelGetToolbarTooltip(toolbar_, 0, text, 64), c.length) << c.name;
    // With no text only the return value is checked, not what happens to the buffer.
    if (c.length >= 0) {
      EXPECT_EQ(zel::OleString(text), c.text) << c.name;
    }
    // The code field is unsigned, so it is cast back to compare with a negative number.
    EXPECT_EQ(static_cast<int>(header.code), -530) << c.name;
    // The button is identified by its command id, 100, and not by the index 0 that was passed in;
    // wParam carries the same id.
    EXPECT_EQ(header.idFrom, 100u) << c.name;
    EXPECT_EQ(header.hwndFrom, toolbar_) << c.name;
    EXPECT_EQ(sentId, 100u) << c.name;
  }

  NMHDR header{};
  WPARAM sentId = 0;
  answerWith(cases[0].answer, &header, &sentId);
  WCHAR small[6];
  // Six characters hold five of the text and the null, so the buffer gets "From " while the result
  // is still 24. A caller can tell from this that the text was cut.
  EXPECT_EQ(ZelGetToolbarTooltip(toolbar_, 0, small, 6), 24) << "the whole length";
  EXPECT_EQ(zel::OleString(small), ZT("From "));
  EXPECT_EQ(ZelGetToolbarTooltip(toolbar_, 1, small, 6), -1) << "no such button";

  LONG_PTR style = GetWindowLongPtrW(toolbar_, GWL_STYLE);
  SetWindowLongPtrW(toolbar_, GWL_STYLE, style & ~TBSTYLE_TOOLTIPS);
  // Clearing also removes the parent's handler, but the empty WM_NOTIFY log is what shows that
  // without the style the parent is not even asked.
  Recorder::Get().Clear();
  EXPECT_EQ(ZelGetToolbarTooltip(toolbar_, 0, small, 6), -1);
  EXPECT_TRUE(Recorder::Get().Of(WM_NOTIFY).empty());
}

}  // namespace
