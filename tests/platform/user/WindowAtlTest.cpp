// The ATL window stand-ins: class registration, message maps, superclasses, the final message.
#include <atlwin.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <zel/text.h>
#include <zel/windows.h>

#include <string>
#include <vector>

#include "WindowTestUtil.h"

using namespace windowtest;

namespace {

// A message map that is no window, chained into another one.
class Inner : public CMessageMap {
 public:
  // The two answers differ so that the test can tell which message came through the chain: 77 for
  // WM_USER and 78 for WM_USER + 1.
  BEGIN_MSG_MAP(Inner)
  MESSAGE_HANDLER(WM_USER, OnUser)
  MESSAGE_HANDLER(WM_USER + 1, OnUser)
  END_MSG_MAP()
  LRESULT OnUser(UINT msg, WPARAM, LPARAM, BOOL&) { return msg == WM_USER ? 77 : 78; }
};

class CTestWnd : public CWindowImpl<CTestWnd> {
 public:
  // Without a name of its own the class gets a generated one, which is why the test reads it back
  // from the window and checks only the "ATL:" prefix.
  DECLARE_WND_CLASS(nullptr)
  BEGIN_MSG_MAP(CTestWnd)
  MESSAGE_HANDLER(WM_CREATE, OnCreate)
  COMMAND_HANDLER(5, BN_CLICKED, OnFive)
  COMMAND_ID_HANDLER(6, OnSix)
  NOTIFY_CODE_HANDLER(TTN_GETDISPINFOW, OnTip)
  MESSAGE_HANDLER(WM_USER, OnUserDeclined)
  CHAIN_MSG_MAP_MEMBER(inner)
  END_MSG_MAP()

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    // Records that m_hWnd is already set while WM_CREATE is handled, before Create has returned.
    createdWith = m_hWnd;
    return 0;
  }
  LRESULT OnFive(WORD, WORD, HWND, BOOL&) { return 5; }
  // The id handler accepts any notification code and adds it to the answer, so code 3 gives 603.
  // The handler for id 5 is bound to BN_CLICKED alone.
  LRESULT OnSix(WORD code, WORD, HWND, BOOL&) { return 600 + code; }
  // Answering with a field of the header shows that the pointer in lParam arrives intact.
  LRESULT OnTip(int, LPNMHDR header, BOOL&) { return static_cast<LRESULT>(header->idFrom); }
  // Clearing handled makes the map go on as if this entry had not matched. The 1 returned here is
  // dropped, and the chained map supplies the 77 the test sees.
  LRESULT OnUserDeclined(UINT, WPARAM, LPARAM, BOOL& handled) {
    declined = true;
    handled = FALSE;
    return 1;
  }
  void OnFinalMessage(HWND hwnd) override { finalFor = hwnd; }

  Inner inner;
  HWND createdWith = nullptr;
  HWND finalFor = nullptr;
  bool declined = false;
};

// The toolbar control under a name of its own; the control sets itself up although WM_CREATE
// is handled here.
class CTestBar : public CWindowImpl<CTestBar> {
 public:
  DECLARE_WND_SUPERCLASS(ZT("ZELTESTBAR"), TOOLBARCLASSNAMEW)
  BEGIN_MSG_MAP(CTestBar)
  MESSAGE_HANDLER(WM_CREATE, OnCreate)
  END_MSG_MAP()
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    TBBUTTON b{};
    b.idCommand = 9;
    b.fsState = TBSTATE_ENABLED;
    SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON));
    SendMessage(TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&b));
    return 0;
  }
};

TEST_F(WindowTest, WindowImplRegistersItsClassAndRunsItsMessageMap) {
  CTestWnd w;
  RECT r{0, 0, 200, 100};
  ASSERT_TRUE(w.Create(nullptr, r, ZT("test"), WS_POPUP));
  EXPECT_EQ(w.createdWith, w.m_hWnd);
  EXPECT_EQ(zel::atl::ModuleInstance(), GetModuleHandleW(nullptr));

  WCHAR name[64];
  GetClassNameW(w, name, 64);
  EXPECT_EQ(zel::OleString(name).substr(0, 4), ZT("ATL:"));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  ASSERT_TRUE(GetClassInfoExW(zel::atl::ModuleInstance(), name, &wc));
  EXPECT_EQ(wc.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS));
  EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
  EXPECT_EQ(wc.hCursor, LoadCursorW(nullptr, IDC_ARROW));

  EXPECT_EQ(w.SendMessage(WM_COMMAND, MAKEWPARAM(5, BN_CLICKED)), 5);
  EXPECT_EQ(w.SendMessage(WM_COMMAND, MAKEWPARAM(5, 1)), 0) << "another code: not handled";
  EXPECT_EQ(w.SendMessage(WM_COMMAND, MAKEWPARAM(6, 3)), 603);
  NMHDR tip{w, 42, TTN_GETDISPINFOW};
  EXPECT_EQ(w.SendMessage(WM_NOTIFY, 42, reinterpret_cast<LPARAM>(&tip)), 42);
  EXPECT_EQ(w.SendMessage(WM_USER), 77) << "declined by the first handler, taken by the chain";
  EXPECT_TRUE(w.declined);
  EXPECT_EQ(w.SendMessage(WM_USER + 1), 78);

  HWND hwnd = w.m_hWnd;
  ASSERT_TRUE(w.DestroyWindow());
  EXPECT_EQ(w.m_hWnd, nullptr);
  EXPECT_EQ(w.finalFor, hwnd);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowTest, SuperclassKeepsTheBaseControl) {
  WindowOwner parent(MakeWindow(WS_OVERLAPPED));
  CTestBar bar;
  ASSERT_TRUE(bar.Create(parent));
  EXPECT_EQ(bar.GetStyle(),
            static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS))
      << "the control styles when none are given";
  EXPECT_EQ(ZelGetToolbarButtonCount(bar), 1);
  WNDCLASSEXW mine{}, base{};
  mine.cbSize = base.cbSize = sizeof(WNDCLASSEXW);
  ASSERT_TRUE(GetClassInfoExW(zel::atl::ModuleInstance(), ZT("ZELTESTBAR"), &mine));
  ASSERT_TRUE(GetClassInfoExW(nullptr, TOOLBARCLASSNAMEW, &base));
  EXPECT_EQ(mine.style, base.style & ~CS_GLOBALCLASS);
  EXPECT_EQ(mine.hCursor, base.hCursor);
  EXPECT_EQ(mine.hbrBackground, base.hbrBackground);
  EXPECT_EQ(bar.m_pfnSuperWindowProc, base.lpfnWndProc);
  DestroyWindow(parent);
  EXPECT_EQ(bar.m_hWnd, nullptr) << "destroyed with its parent";
}

}  // namespace
