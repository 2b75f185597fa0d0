// Windows of other threads: sent messages run on the owner thread, posted ones in its loop.
#include <gtest/gtest.h>
#include <windows.h>
#include <zel/clock.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "WindowTestUtil.h"
#include "support/Wait.h"

using namespace windowtest;

namespace {

// A thread that makes a window and then runs its message loop until Stop.
class UiThread {
 public:
  // The constructor returns only once make has run on the new thread, so hwnd() needs no waiting
  // afterwards. The promise is a local captured by reference, so the thread must not touch it
  // after set_value.
  explicit UiThread(std::function<HWND()> make) {
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    thread_ = std::thread([this, &made, make] {
      // Stored before the promise is fulfilled, so id() is valid as soon as the constructor
      // returns.
      id_ = GetCurrentThreadId();
      HWND hwnd = make();
      made.set_value(hwnd);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      // A window can only be destroyed by the thread that made it, so this happens here and not in
      // Stop. The check covers a window that is already gone.
      if (IsWindow(hwnd)) DestroyWindow(hwnd);
    });
    hwnd_ = window.get();
  }
  ~UiThread() { Stop(); }
  void Stop() {
    // Lets a test call Stop itself; the destructor's second call then finds nothing to join.
    if (!thread_.joinable()) return;
    PostThreadMessageW(id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }
  DWORD id() const { return id_; }

 private:
  // Started in the constructor's body, when id_ is already initialized. Starting it in the
  // initializer list would let the thread write id_ before that member exists.
  std::thread thread_;
  std::atomic<DWORD> id_{0};
  HWND hwnd_ = nullptr;
};

TEST_F(WindowTest, SentMessageRunsOnTheOwnerThreadWhileTheSenderWaits) {
  UiThread ui([] { return MakeWindow(WS_OVERLAPPED); });
  ASSERT_TRUE(ui.hwnd());
  Recorder::Get().SetHandler(ui.hwnd(), [](HWND, UINT m, WPARAM w, LPARAM, bool* handled) {
    *handled = m == WM_USER;
    // 21 * 2 gives the 42 expected below. For other messages handled stays false, so this value is
    // ignored and DefWindowProcW answers.
    return static_cast<LRESULT>(w * 2);
  });
  EXPECT_EQ(SendMessageW(ui.hwnd(), WM_USER, 21, 0), 42);
  std::vector<Received> got = Recorder::Get().Of(WM_USER);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].thread, ui.id());
  EXPECT_EQ(GetWindowThreadProcessId(ui.hwnd(), nullptr), ui.id());
}

TEST_F(WindowTest, ThreadsSendingToEachOtherDoNotDeadlock) {
  WindowOwner mine(MakeWindow(WS_OVERLAPPED));
  // Declared after mine, so it is stopped first. Its window's last messages still reach the
  // handler below, which can use ui.id() because Stop runs before the members are destroyed.
  UiThread ui([] { return MakeWindow(WS_OVERLAPPED); });
  const DWORD self = GetCurrentThreadId();
  // self by value: the window's last messages come from its owner's destructor, after self.
  Recorder::Get().SetHandler(mine, [self](HWND, UINT m, WPARAM, LPARAM, bool* handled) {
    *handled = true;
    EXPECT_EQ(GetCurrentThreadId(), self);
    return LRESULT(m == WM_USER + 3 ? 10 : 20);
  });
  std::atomic<bool> ready{false};
  Recorder::Get().SetHandler(ui.hwnd(), [&](HWND, UINT m, WPARAM, LPARAM, bool* handled) {
    *handled = true;
    EXPECT_EQ(GetCurrentThreadId(), ui.id());
    if (m == WM_USER + 2) return SendMessageW(mine, WM_USER + 3, 0, 0) + 1;  // nested back
    if (m == WM_USER + 5) {  // both threads send to each other at the same time
      ready = true;
      return SendMessageW(mine, WM_USER + 6, 0, 0);
    }
    return LRESULT(m == WM_USER + 4 ? 30 : 0);
  });

  // The ui thread sends WM_USER + 3 back while this thread is still waiting here; mine answers 10
  // and the handler adds 1.
  EXPECT_EQ(SendMessageW(ui.hwnd(), WM_USER + 2, 0, 0), 11);

  ASSERT_TRUE(PostMessageW(ui.hwnd(), WM_USER + 5, 0, 0));
  ASSERT_TRUE(zel::test::WaitUntil([&] { return ready.load(); }));
  // The ui thread is in its own send to mine or about to enter it, so each side has to serve the
  // other's message while it waits.
  EXPECT_EQ(SendMessageW(ui.hwnd(), WM_USER + 4, 0, 0), 30);
  // WM_USER + 6 may still be pending if the ui thread answered 30 while waiting in its own send,
  // so this thread pumps until it is logged.
  ASSERT_TRUE(zel::test::PumpUntil([&] { return !Recorder::Get().Of(WM_USER + 6).empty(); }));
}

TEST_F(WindowTest, PostedMessagesAndTimersReachTheWindowOnItsThread) {
  UiThread ui([] { return MakeWindow(WS_OVERLAPPED); });
  ASSERT_TRUE(PostMessageW(ui.hwnd(), WM_USER + 7, 1, 2));
  ASSERT_TRUE(zel::test::WaitUntil([] { return !Recorder::Get().Of(WM_USER + 7).empty(); }));
  Received posted = Recorder::Get().Of(WM_USER + 7)[0];
  EXPECT_EQ(posted.thread, ui.id());
  EXPECT_EQ(posted.wParam, 1u);
  EXPECT_EQ(posted.lParam, 2);

  ASSERT_NE(SetTimer(ui.hwnd(), 5, 1000, nullptr), 0u);
  ZelAdvanceClock(1000);
  ASSERT_TRUE(zel::test::WaitUntil([] { return !Recorder::Get().Of(WM_TIMER).empty(); }));
  EXPECT_EQ(Recorder::Get().Of(WM_TIMER)[0].wParam, 5u);
  EXPECT_EQ(Recorder::Get().Of(WM_TIMER)[0].thread, ui.id());

  HWND gone = ui.hwnd();
  // Stop joins the thread, so the window is certainly destroyed before the post below.
  ui.Stop();
  EXPECT_FALSE(PostMessageW(gone, WM_USER + 7, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowTest, WindowsEndWithTheirThread) {
  HWND left = nullptr;
  // Nothing calls DestroyWindow here: the end of the thread has to remove the window. The join
  // also makes reading left valid.
  std::thread([&] { left = MakeWindow(WS_OVERLAPPED); }).join();
  ASSERT_TRUE(left);
  EXPECT_FALSE(IsWindow(left));
  EXPECT_EQ(SendMessageW(left, WM_USER, 0, 0), 0);
  // A result of 0 could also be a real answer, so the error code is what shows that the handle was
  // refused.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

}  // namespace
