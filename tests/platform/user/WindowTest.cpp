// Window classes, creation, destruction, state and geometry on one thread.
#include <gtest/gtest.h>
#include <windows.h>
#include <zel/text.h>
#include <zel/windows.h>

#include <future>
#include <thread>

#include "WindowTestUtil.h"

using namespace windowtest;

namespace {

using Seq = std::vector<std::pair<HWND, UINT>>;

// Drives window calls on one thread and checks their return values, the messages they cause and
// the state they leave. Most windows come from MakeWindow, whose class procedure logs each message
// in the shared Recorder before a handler or DefWindowProcW answers; the tests then read the log
// back with Sequence, Of or Log. Because the Recorder outlives a test, the fixture clears it
// first, and tests clear it again after their setup so that creation messages do not mix with
// those being checked. Clearing also drops the handlers, so they are set after it.
TEST_F(WindowTest, ClassesAreRegisteredPerModuleAndSuperclassable) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &Recorder::Proc;
  wc.lpszClassName = ZT("zeltestrecorder");  // the same name in another case
  // The fixture has already registered ZelTestRecorder, also with a null hInstance, so this is a
  // duplicate and not a second class.
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  wc.cbSize = 0;
  // The duplicate name is still in the structure, yet the error expected is the one for the bad
  // size.
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Superclassing: the platform's toolbar class copied under a new name with a procedure of ours.
  WNDCLASSEXW toolbar{};
  toolbar.cbSize = sizeof(toolbar);
  // The result is used as the class's atom, not just as a yes or no, so it can be compared with
  // the atom of the copy.
  ATOM base = static_cast<ATOM>(GetClassInfoExW(nullptr, TOOLBARCLASSNAMEW, &toolbar));
  ASSERT_NE(base, 0);
  EXPECT_EQ(zel::OleString(toolbar.lpszClassName), TOOLBARCLASSNAMEW);
  // Static, because the procedure below must be a lambda without captures to convert to a WNDPROC,
  // and such a lambda can still name a static.
  static WNDPROC original = toolbar.lpfnWndProc;
  HINSTANCE module = GetModuleHandleW(nullptr);
  toolbar.lpszClassName = ZT("ZelTestSuperToolbar");
  toolbar.hInstance = module;
  toolbar.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    return m == WM_USER + 500 ? 7 : CallWindowProcW(original, h, m, w, l);
  };
  ATOM atom = RegisterClassExW(&toolbar);
  ASSERT_NE(atom, 0);
  EXPECT_NE(atom, base);
  WNDCLASSEXW again{};
  again.cbSize = sizeof(again);
  EXPECT_EQ(GetClassInfoExW(module, ZT("ZELTESTSUPERTOOLBAR"), &again), atom);
  EXPECT_EQ(again.style, toolbar.style);
  EXPECT_FALSE(GetClassInfoExW(nullptr, ZT("ZelTestSuperToolbar"), &again))
      << "a module's class is not another module's";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));

  WindowOwner parent(MakeWindow(WS_OVERLAPPED));
  // The class is named by its atom here. The bar is declared after its parent, so its owner also
  // runs first at the end of the scope.
  WindowOwner bar(CreateWindowExW(0, MAKEINTATOM(atom), nullptr, WS_CHILD, 0, 0, 50, 20, parent,
                                  nullptr, module, nullptr));
  ASSERT_TRUE(bar.get());
  EXPECT_EQ(SendMessageW(bar, WM_USER + 500, 0, 0), 7);
  EXPECT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 0) << "the base control answers the rest";
  WCHAR name[64];
  // The length leaves out the terminating null: ZelTestSuperToolbar has 19 characters.
  EXPECT_EQ(GetClassNameW(bar, name, 64), 19);
  EXPECT_EQ(zel::OleString(name), ZT("ZelTestSuperToolbar"));
  // A class cannot go while a window of it exists, so the same call succeeds only after
  // DestroyWindow. The owner of the bar then finds no window left and does nothing.
  EXPECT_FALSE(UnregisterClassW(ZT("ZelTestSuperToolbar"), module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  DestroyWindow(bar);
  EXPECT_TRUE(UnregisterClassW(ZT("ZelTestSuperToolbar"), module));
}

// Follows one child through its creation, then checks how parent and owner links differ for child,
// pop-up and overlapped windows.
TEST_F(WindowTest, CreationWithParentAndOwner) {
  WindowOwner top(MakeWindow(WS_OVERLAPPED | WS_VISIBLE, nullptr, {10, 20, 410, 320}));
  Recorder::Get().Clear();
  int param = 0;
  const CREATESTRUCTW* seen = nullptr;
  CREATESTRUCTW copy{};
  // A fallback is needed because WM_CREATE arrives inside CreateWindowExW, before the test knows
  // the handle it would give to SetHandler. The handled flag stays false, so DefWindowProcW still
  // gives the answer.
  Recorder::Get().SetFallback([&](HWND, UINT m, WPARAM, LPARAM l, bool*) {
    // The structure is valid only while the message is being handled, so its fields are checked on
    // the copy; the pointer itself is only tested for null afterwards.
    if (m == WM_CREATE) copy = *(seen = reinterpret_cast<const CREATESTRUCTW*>(l));
    return LRESULT(0);
  });
  // With WS_CHILD the menu argument carries the control's id, which GetDlgCtrlID and GetDlgItem
  // use below.
  HWND child = CreateWindowExW(0, kRecorderClass, ZT("title"), WS_CHILD | WS_VISIBLE, 5, 6, 100, 50,
                               top, reinterpret_cast<HMENU>(7), nullptr, &param);
  ASSERT_TRUE(child);
  ASSERT_TRUE(seen);
  EXPECT_EQ(copy.lpCreateParams, &param);
  EXPECT_EQ(copy.hwndParent, top.get());
  EXPECT_EQ(copy.x, 5);
  EXPECT_EQ(copy.cy, 50);
  EXPECT_EQ(zel::OleString(copy.lpszName), ZT("title"));
  EXPECT_EQ(Recorder::Get().Sequence({WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}),
            (Seq{{child, WM_NCCREATE},
                 {child, WM_CREATE},
                 {child, WM_SIZE},
                 {child, WM_MOVE},
                 {child, WM_SHOWWINDOW}}));
  // The low word is the width and the high word the height of the client area. It equals the 100 x
  // 50 asked for, as the window has no frame here.
  EXPECT_EQ(Recorder::Get().Of(WM_SIZE)[0].lParam, MAKELPARAM(100, 50));
  EXPECT_EQ(Recorder::Get().Of(WM_MOVE)[0].lParam, MAKELPARAM(5, 6));

  // A window owned by a child window is owned by that child's top-level window, as on Windows.
  HWND popup = MakeWindow(WS_POPUP, child);
  HWND owned = MakeWindow(WS_OVERLAPPED, popup);
  EXPECT_EQ(GetParent(child), top.get());
  EXPECT_EQ(GetParent(popup), top.get()) << "a pop-up's parent is its owner";
  EXPECT_EQ(GetWindow(popup, GW_OWNER), top.get());
  // An overlapped window has an owner but reports no parent, unlike the pop-up above; only
  // GW_OWNER shows the link.
  EXPECT_EQ(GetParent(owned), nullptr);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), popup);
  EXPECT_EQ(GetAncestor(child, GA_ROOT), top.get());
  EXPECT_EQ(GetDlgCtrlID(child), 7);
  EXPECT_EQ(GetDlgItem(top, 7), child);
  EXPECT_EQ(GetWindowThreadProcessId(child, nullptr), GetCurrentThreadId());
  HWND children[4];
  // Ownership does not make a window a child: the pop-up belongs to top but is not counted.
  EXPECT_EQ(ZelListWindows(top, children, 4), 1u);
  EXPECT_EQ(children[0], child);
  DestroyWindow(popup);
  EXPECT_FALSE(IsWindow(owned)) << "owned windows go with their owner";
}

TEST_F(WindowTest, SetParentMovesAWindowUnderAnother) {
  WindowOwner a(MakeWindow(WS_OVERLAPPED | WS_VISIBLE, nullptr, {0, 0, 300, 100}));
  WindowOwner b(MakeWindow(WS_OVERLAPPED | WS_VISIBLE, nullptr, {500, 0, 800, 100}));
  HWND hidden = MakeWindow(WS_CHILD, a);
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, hidden, {10, 10, 60, 30});
  // The child has WS_VISIBLE itself, but visibility also needs every ancestor to be visible.
  // Moving it under b, which is shown, is enough to make it visible.
  EXPECT_FALSE(IsWindowVisible(child));
  EXPECT_EQ(SetParent(child, b), hidden);
  EXPECT_EQ(GetParent(child), b.get());
  EXPECT_TRUE(IsWindowVisible(child));
  RECT r;
  GetWindowRect(child, &r);
  // The position relative to the parent is kept, so the window moves on the screen: b starts at x
  // = 500, and 500 + 10 gives 510 for the left edge and 500 + 60 gives 560 for the right.
  EXPECT_EQ(r, (RECT{510, 10, 560, 30}));
  HWND under[2];
  EXPECT_EQ(ZelListWindows(hidden, under, 2), 0u);
  EXPECT_EQ(ZelListWindows(b, under, 2), 1u);
  // Accepting this would make a loop in the parent chain, as child is already under b.
  EXPECT_EQ(SetParent(b, child), nullptr) << "not under its own child";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Destroying the new parent takes the child along, which shows that the move changed the real
  // tree and not just the answer of GetParent.
  DestroyWindow(b);
  EXPECT_FALSE(IsWindow(child));
}

// A window can refuse at two points, and how far creation had come decides which messages undo it.
TEST_F(WindowTest, WindowRefusingItsCreation) {
  struct Case {
    UINT refuses;
    LRESULT answer;
    std::vector<UINT> messages;
  };
  // Refusing WM_NCCREATE with FALSE skips WM_DESTROY, since WM_CREATE was never sent. Refusing
  // WM_CREATE with -1 brings both destruction messages.
  const Case cases[] = {
      {WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
      {WM_CREATE, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
  };
  for (const Case& c : cases) {
    Recorder::Get().Clear();
    // The answer counts only for the message marked as handled; for the others it is dropped and
    // DefWindowProcW decides, so creation proceeds up to the refusal.
    Recorder::Get().SetFallback([&](HWND, UINT m, WPARAM, LPARAM, bool* handled) {
      *handled = m == c.refuses;
      return c.answer;
    });
    EXPECT_EQ(MakeWindow(WS_OVERLAPPED), nullptr);
    std::vector<UINT> got;
    for (const Received& r : Recorder::Get().Log()) got.push_back(r.message);
    EXPECT_EQ(got, c.messages);
    // The procedure did see a handle during creation, and it must be dead once creation has
    // failed.
    EXPECT_FALSE(IsWindow(Recorder::Get().Log()[0].hwnd));
  }
}

TEST_F(WindowTest, DestructionOrder) {
  HWND top = MakeWindow(WS_OVERLAPPED);
  HWND c1 = MakeWindow(WS_CHILD, top);
  HWND g1 = MakeWindow(WS_CHILD, c1);
  HWND c2 = MakeWindow(WS_CHILD, top);
  // Created with c2 as its owner, but owned by top, the top-level window above c2. That is why it
  // goes before the whole tree and not together with c2.
  HWND popup = MakeWindow(WS_POPUP, c2);
  bool childAliveDuringParentDestroy = false;
  Recorder::Get().Clear();
  Recorder::Get().SetHandler(top, [&](HWND, UINT m, WPARAM, LPARAM, bool*) {
    // Children must still exist when their parent gets WM_DESTROY, so that it can use them while
    // cleaning up. The grandchild is tested as the deepest one.
    if (m == WM_DESTROY) childAliveDuringParentDestroy = IsWindow(g1);
    return LRESULT(0);
  });

  // Only the thread that created a window may destroy it. The error is read inside the lambda
  // because the last error is kept per thread, and the join makes sure the refusal comes before
  // the real call.
  std::thread([&] {
    EXPECT_FALSE(DestroyWindow(top));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }).join();
  ASSERT_TRUE(DestroyWindow(top));

  // The owned pop-up is finished completely first. Then WM_DESTROY runs down the tree, parents
  // before children, and WM_NCDESTROY runs back up, children before parents.
  EXPECT_EQ(Recorder::Get().Sequence({WM_DESTROY, WM_NCDESTROY}), (Seq{{popup, WM_DESTROY},
                                                                       {popup, WM_NCDESTROY},
                                                                       {top, WM_DESTROY},
                                                                       {c1, WM_DESTROY},
                                                                       {g1, WM_DESTROY},
                                                                       {c2, WM_DESTROY},
                                                                       {g1, WM_NCDESTROY},
                                                                       {c1, WM_NCDESTROY},
                                                                       {c2, WM_NCDESTROY},
                                                                       {top, WM_NCDESTROY}}));
  EXPECT_TRUE(childAliveDuringParentDestroy);
  for (HWND h : {top, c1, g1, c2, popup}) EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(DestroyWindow(top));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowTest, ShowEnableAndMove) {
  WindowOwner top(MakeWindow(WS_OVERLAPPED, nullptr, {100, 50, 500, 350}));
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, top, {0, 0, 20, 20});
  Recorder::Get().Clear();

  EXPECT_FALSE(IsWindowVisible(child)) << "its parent is hidden";
  // ShowWindow returns whether the window was visible before, not whether the call worked: FALSE
  // for the first call and TRUE for the repeated one.
  EXPECT_FALSE(ShowWindow(top, SW_SHOW));
  EXPECT_TRUE(ShowWindow(top, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(ShowWindow(child, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(child));
  // The repeated SW_SHOW sends nothing, and the child gets no message when its parent is shown,
  // only when it is hidden itself.
  EXPECT_EQ(Recorder::Get().Sequence({WM_SHOWWINDOW}),
            (Seq{{top.get(), WM_SHOWWINDOW}, {child, WM_SHOWWINDOW}}));
  EXPECT_EQ(Recorder::Get().Of(WM_SHOWWINDOW)[1].wParam, static_cast<WPARAM>(FALSE));

  // EnableWindow returns whether the window was disabled before, so disabling an enabled window
  // gives FALSE and disabling it again gives TRUE.
  EXPECT_FALSE(EnableWindow(child, FALSE)) << "it was enabled";
  EXPECT_TRUE(EnableWindow(child, FALSE));
  EXPECT_FALSE(IsWindowEnabled(child));
  EXPECT_TRUE(GetWindowLongPtrW(child, GWL_STYLE) & WS_DISABLED);
  EXPECT_TRUE(EnableWindow(child, TRUE));
  EXPECT_EQ(Recorder::Get().Of(WM_ENABLE).size(), 2u) << "only changes are announced";

  Recorder::Get().Clear();
  ASSERT_TRUE(MoveWindow(child, 3, 4, 30, 40, TRUE));
  EXPECT_EQ(Recorder::Get().Sequence({WM_SIZE, WM_MOVE}),
            (Seq{{child, WM_SIZE}, {child, WM_MOVE}}));
  EXPECT_EQ(Recorder::Get().Of(WM_SIZE)[0].lParam, MAKELPARAM(30, 40));
  RECT r;
  GetClientRect(child, &r);
  EXPECT_EQ(r, (RECT{0, 0, 30, 40}));
  GetWindowRect(child, &r);
  // Screen position is the parent's corner plus the child's: 100 + 3 and 50 + 4 give (103, 54),
  // and the 30 x 40 size gives (133, 94).
  EXPECT_EQ(r, (RECT{103, 54, 133, 94}));
  Recorder::Get().Clear();
  // SWP_NOMOVE makes the two zeros count for nothing, hence no WM_MOVE. SWP_SHOWWINDOW undoes the
  // earlier SW_HIDE.
  SetWindowPos(child, nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW);
  EXPECT_EQ(Recorder::Get().Sequence({WM_SIZE, WM_MOVE}), (Seq{{child, WM_SIZE}}));
  EXPECT_TRUE(IsWindowVisible(child));

  // Styles set directly change the state without messages, as on Windows.
  Recorder::Get().Clear();
  LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
  SetWindowLongPtrW(child, GWL_STYLE, (style | WS_DISABLED) & ~WS_VISIBLE);
  EXPECT_FALSE(IsWindowEnabled(child));
  EXPECT_FALSE(IsWindowVisible(child));
  EXPECT_TRUE(Recorder::Get().Log().empty());
}

TEST_F(WindowTest, LongsPropertiesAndSubclassing) {
  WindowOwner w(MakeWindow(WS_OVERLAPPED));
  // Each set returns the value it replaces, which is 0 for a new window.
  EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 5), 1234);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 5);
  // Offsets from 0 up address the extra bytes of the class. RegisterRecorderClass asks for exactly
  // one LONG_PTR, so 0 is valid and sizeof(LONG_PTR) is already past the end.
  EXPECT_EQ(SetWindowLongPtrW(w, 0, 99), 0) << "the class's extra bytes";
  EXPECT_EQ(GetWindowLongPtrW(w, 0), 99);
  EXPECT_EQ(GetWindowLongPtrW(w, sizeof(LONG_PTR)), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));

  static WNDPROC previous = nullptr;
  WNDPROC mine = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    return m == WM_USER ? 42 : CallWindowProcW(previous, h, m, wp, lp);
  };
  // The call that installs the new procedure returns the old one, which is stored before the test
  // sends the messages below.
  previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(mine)));
  EXPECT_EQ(previous, &Recorder::Proc);
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 42);
  SendMessageW(w, WM_USER + 1, 0, 0);
  EXPECT_EQ(Recorder::Get().Of(WM_USER + 1).size(), 1u) << "passed on to the old procedure";

  int data = 0;
  EXPECT_TRUE(SetPropW(w, ZT("Thing"), &data));
  // Property names ignore case: three spellings reach one entry, and removing it through one
  // removes it for the others.
  EXPECT_EQ(GetPropW(w, ZT("THING")), &data);
  EXPECT_EQ(RemovePropW(w, ZT("thing")), &data);
  EXPECT_EQ(GetPropW(w, ZT("Thing")), nullptr);
}

TEST_F(WindowTest, ScreenCoordinatesAndRightToLeftLayout) {
  struct Case {
    const char* name;
    DWORD topExStyle;
    RECT childOnScreen;
    bool childRtl;
    POINT childOrigin;  // client (0, 0) of the child on the screen
    RECT grandchildOnScreen;
  };
  // In a mirrored parent x counts leftwards from the right edge. The top window ends at 900, so a
  // child from 10 to 210 covers 690 to 890, and its own mirrored child from 5 to 25 covers 865 to
  // 885. Without inheritance the child is still placed by its mirrored parent, but counts its own
  // x rightwards from 690, giving 695 to 715.
  const Case cases[] = {
      {"left to right", 0, {110, 70, 310, 120}, false, {110, 70}, {115, 75, 135, 85}},
      {"right to left", WS_EX_LAYOUTRTL, {690, 70, 890, 120}, true, {890, 70}, {865, 75, 885, 85}},
      {"not inherited",
       WS_EX_LAYOUTRTL | WS_EX_NOINHERITLAYOUT,
       {690, 70, 890, 120},
       false,
       {690, 70},
       {695, 75, 715, 85}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowOwner top(MakeWindow(WS_OVERLAPPED, nullptr, {100, 50, 900, 650}, c.topExStyle));
    HWND child = MakeWindow(WS_CHILD, top, {10, 20, 210, 70});
    HWND grandchild = MakeWindow(WS_CHILD, child, {5, 5, 25, 15});
    RECT r;
    GetWindowRect(child, &r);
    EXPECT_EQ(r, c.childOnScreen);
    EXPECT_EQ((GetWindowLongPtrW(child, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0, c.childRtl);
    POINT p{0, 0};
    ClientToScreen(child, &p);
    EXPECT_EQ(p.x, c.childOrigin.x);
    EXPECT_EQ(p.y, c.childOrigin.y);
    // Converts the same point back, so the two conversions are shown to be inverses in mirrored
    // windows too.
    ScreenToClient(child, &p);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    GetWindowRect(grandchild, &r);
    EXPECT_EQ(r, c.grandchildOnScreen);
  }
}

TEST_F(WindowTest, ScreenSizeSetByTheHost) {
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  // A second screen to the left of the main one has negative x. The virtual width is 1920 -
  // (-1280) = 3200, while SM_CXSCREEN stays that of the main screen.
  RECT both{-1280, 0, 1920, 1080};
  ZelSetScreens(1920, 1080, &both);
  EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), -1280);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  // Without a rectangle the virtual screen is the main screen alone, starting at 0 again.
  ZelSetScreens(1024, 768, nullptr);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), 0);
  // The screen size is not tied to this test's windows, so it is put back to the values expected
  // at the start.
  ZelSetScreens(1920, 1080, nullptr);
}

TEST_F(WindowTest, ActivationFollowsShownTopLevelWindows) {
  WindowOwner a(MakeWindow(WS_OVERLAPPED));
  WindowOwner b(MakeWindow(WS_POPUP, a));
  ShowWindow(a, SW_SHOW);
  ShowWindow(b, SW_SHOW);
  EXPECT_EQ(GetActiveWindow(), b.get());
  std::vector<Received> activations = Recorder::Get().Of(WM_ACTIVATE);
  // Showing a activates it; showing b then deactivates a before activating b. Entry 1 is the
  // deactivation, and its lParam names the window taking over.
  ASSERT_EQ(activations.size(), 3u);
  EXPECT_EQ(activations[1].hwnd, a.get());
  EXPECT_EQ(LOWORD(activations[1].wParam), WA_INACTIVE);
  EXPECT_EQ(activations[1].lParam, reinterpret_cast<LPARAM>(b.get()));
  EXPECT_EQ(activations[2].hwnd, b.get());
  EXPECT_EQ(LOWORD(activations[2].wParam), WA_ACTIVE);

  EXPECT_EQ(SetActiveWindow(a), b.get());
  EXPECT_EQ(LOWORD(Recorder::Get().Of(WM_ACTIVATE).back().wParam), WA_ACTIVE);
  // Hiding the active window leaves none active, even though b has not been hidden by the test.
  ShowWindow(a, SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(LOWORD(Recorder::Get().Of(WM_ACTIVATE).back().wParam), WA_INACTIVE);
}

}  // namespace
