// Per-thread message queues, timers, the window seam, sent calls and platform tasks.
#include <gtest/gtest.h>
#include <windows.h>
#include <zel/clock.h>
#include <zel/messageloop.h>
#include <zel/text.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/user/MessageQueue.h"
#include "support/Wait.h"

namespace {

using zel::test::PumpUntil;

// A thread that makes its queue and runs a GetMessageW/DispatchMessageW loop until WM_QUIT.
class LoopThread {
 public:
  // The first PeekMessageW makes the queue before the id is handed over, and the constructor waits
  // for that id. A message posted as soon as the constructor returns therefore finds a queue.
  LoopThread() {
    std::promise<DWORD> ready;
    auto id = ready.get_future();
    thread_ = std::thread([&ready] {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
      ready.set_value(GetCurrentThreadId());
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    id_ = id.get();
  }
  ~LoopThread() { Join(); }
  DWORD id() const { return id_; }
  // May be called more than once: after the first join the thread is no longer joinable, so the
  // destructor does nothing if the test has already called this. WM_QUIT is what ends the loop;
  // without it the join would wait forever.
  void Join() {
    if (!thread_.joinable()) return;
    PostThreadMessageW(id_, WM_QUIT, 0, 0);
    thread_.join();
  }

 private:
  std::thread thread_;
  // Kept after the thread has ended, so a test can still compare recorded thread ids with it.
  DWORD id_ = 0;
};

TEST(MessageQueue, PostedMessagesArriveInOrderOnTheirThread) {
  struct Got {
    UINT message;
    WPARAM wParam;
    DWORD thread;
  };
  std::vector<Got> got;
  std::thread worker;
  std::promise<DWORD> ready;
  // Starts at a value other than the expected 7, so an exit code that was never stored is noticed.
  int exitCode = -1;
  worker = std::thread([&] {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    ready.set_value(GetCurrentThreadId());
    // GetMessageW returns 0 for WM_QUIT and -1 for an error, and both end the loop. After WM_QUIT
    // the message is still in msg, which is where the exit code comes from.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
      got.push_back({msg.message, msg.wParam, GetCurrentThreadId()});
    exitCode = static_cast<int>(msg.wParam);
  });
  const DWORD id = ready.get_future().get();
  // The message number cycles through three values while wParam counts up: i = 4 posts WM_APP + 1
  // with wParam 4. A queue that grouped equal messages would break the order checked below.
  for (WPARAM i = 0; i < 100; ++i) ASSERT_TRUE(PostThreadMessageW(id, WM_APP + i % 3, i, 0));
  ASSERT_TRUE(PostThreadMessageW(id, WM_QUIT, 7, 0));
  // The worker fills got and exitCode without a lock, so they may be read only after this join.
  worker.join();

  ASSERT_EQ(got.size(), 100u);
  for (WPARAM i = 0; i < 100; ++i) {
    EXPECT_EQ(got[i].message, WM_APP + i % 3);
    EXPECT_EQ(got[i].wParam, i);
    EXPECT_EQ(got[i].thread, id);
  }
  EXPECT_EQ(exitCode, 7);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "nothing went to this thread";
  // That thread's queue ended with it.
  EXPECT_FALSE(PostThreadMessageW(id, WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

// The steps share one queue and build on each other. It starts with wParam 1, 2, 3; the second
// step removes 2 and the third removes 1, so the fourth meets only WM_USER + 2, just below its
// range. The fifth takes that message and the last finds nothing.
TEST(MessageQueue, PeekFiltersAndRemoval) {
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER, 1, 0));
  ASSERT_TRUE(PostMessageW(nullptr, WM_APP, 2, 0));
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 2, 3, 0));
  struct Step {
    HWND filter;
    UINT min, max, remove;
    BOOL found;
    WPARAM wParam;
  };
  // A window filter of -1 selects messages that have no window, whereas nullptr accepts thread
  // messages and those of the thread's windows alike.
  const HWND threadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
  const Step steps[] = {
      {nullptr, 0, 0, PM_NOREMOVE, TRUE, 1},          // looks, leaves it
      {nullptr, WM_APP, WM_APP, PM_REMOVE, TRUE, 2},  // skips to the range
      {threadOnly, 0, 0, PM_REMOVE, TRUE, 1},         // thread messages only
      {nullptr, WM_USER + 3, WM_APP, PM_REMOVE, FALSE, 0},
      {nullptr, 0, 0, PM_REMOVE, TRUE, 3},
      {nullptr, 0, 0, PM_REMOVE, FALSE, 0},
  };
  for (const auto& s : steps) {
    MSG msg{};
    EXPECT_EQ(PeekMessageW(&msg, s.filter, s.min, s.max, s.remove), s.found);
    if (s.found) {
      EXPECT_EQ(msg.wParam, s.wParam);
    }
  }
}

TEST(MessageQueue, QuitComesAfterPostedMessagesWhateverTheFilter) {
  // The quit is requested before the message is posted, yet must be delivered after it.
  PostQuitMessage(3);
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 1, 0, 0));
  MSG msg;
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  // The filter admits WM_USER + 5 alone, and the quit still comes through; otherwise a loop with a
  // filter could never end.
  EXPECT_FALSE(GetMessageW(&msg, nullptr, WM_USER + 5, WM_USER + 5));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
  // Fetching WM_QUIT with GetMessageW uses it up, so the next peek finds the queue empty.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

// These are globals because a timer procedure is a plain function pointer and cannot carry
// captured state. A test that uses them must reset the count first.
int timerCalls = 0;
UINT_PTR timerId = 0;
void CALLBACK CountTimer(HWND hwnd, UINT message, UINT_PTR id, DWORD) {
  EXPECT_EQ(hwnd, nullptr);
  EXPECT_EQ(message, static_cast<UINT>(WM_TIMER));
  timerId = id;
  ++timerCalls;
}

TEST(MessageQueue, ThreadTimersFireThroughTheLoopOnThePlatformClock) {
  timerCalls = 0;
  // A timer without a window gets its id from the system, and that returned id is needed to kill
  // it. The long period means it comes due through ZelAdvanceClock and not by waiting.
  const UINT_PTR id = SetTimer(nullptr, 0, 60000, CountTimer);
  ASSERT_NE(id, 0u);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "not due yet";

  for (int period = 1; period <= 2; ++period) {
    // The clock moves by exactly one period per turn, so the call count must equal the turn
    // number, and a second WM_TIMER in the same turn would be an error.
    ZelAdvanceClock(60000);
    EXPECT_TRUE(PumpUntil([&] { return timerCalls == period; }));
    EXPECT_EQ(timerId, id);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "one WM_TIMER per period";
  }

  // A WM_TIMER posted by hand does not reach the procedure.
  PostMessageW(nullptr, WM_TIMER, id + 1, reinterpret_cast<LPARAM>(&CountTimer));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // The posted message carries the procedure's address but an id that SetTimer did not return.
  // Dispatching must not call an address merely because it stands in lParam, so the count stays at
  // 2.
  DispatchMessageW(&msg);
  EXPECT_EQ(timerCalls, 2);

  EXPECT_TRUE(KillTimer(nullptr, id));
  // Another full period passes, to show that a killed timer leaves nothing behind that could still
  // fire.
  ZelAdvanceClock(60000);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(KillTimer(nullptr, id));

  // Without a procedure the loop sees WM_TIMER with the id.
  const UINT_PTR plain = SetTimer(nullptr, 0, 500, nullptr);
  ZelAdvanceClock(500);
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(msg.wParam, plain);
  KillTimer(nullptr, plain);
}

// A stand-in window table: one window owned by a worker thread.
struct FakeWindows {
  // The value serves only as an identity: the functions here compare it and never use it as an
  // address.
  static inline HWND window = reinterpret_cast<HWND>(0x5150);
  // Atomic because the test thread sets it while lookups may come from another thread. Zero stands
  // for no owner.
  static inline std::atomic<DWORD> owner{0};
  // Guards dispatched and threads, which the worker fills while the test thread polls them.
  static inline std::mutex lock;
  static inline std::vector<std::pair<UINT, WPARAM>> dispatched;
  static inline std::vector<DWORD> threads;
  // Returning 0 for any other handle is what makes posting to an unknown window fail with
  // ERROR_INVALID_WINDOW_HANDLE.
  static DWORD OwnerThread(HWND hwnd) { return hwnd == window ? owner.load() : 0; }
  // Both lists grow under one lock, so the same index in each describes the same message.
  static LRESULT Dispatch(const MSG* msg) {
    std::lock_guard<std::mutex> guard(lock);
    dispatched.emplace_back(msg->message, msg->wParam);
    threads.push_back(GetCurrentThreadId());
    return 0;
  }
};

TEST(MessageQueue, WindowMessagesAndTimersReachTheOwnerThreadsProcedure) {
  // Static, so the pointer given to SetWindowTable remains valid for as long as the table is
  // installed.
  static const zel::user::WindowTable table{&FakeWindows::OwnerThread, &FakeWindows::Dispatch};
  zel::user::SetWindowTable(&table);
  // The lists are static members and would otherwise keep entries from an earlier run in the same
  // process.
  FakeWindows::dispatched.clear();
  FakeWindows::threads.clear();
  {
    LoopThread worker;
    // The owner has to be known before anything is posted, since until then the lookup finds no
    // thread for the window.
    FakeWindows::owner = worker.id();
    EXPECT_TRUE(PostMessageW(FakeWindows::window, WM_USER + 9, 1, 2));
    // With a window the caller's own timer id is kept, unlike the id given out for a thread timer.
    EXPECT_EQ(SetTimer(FakeWindows::window, 42, 1000, nullptr), 42u);
    ZelAdvanceClock(1000);
    // Two entries are expected: the posted message and the timer. The lock is taken inside the
    // condition, so it is free between checks and the worker can add to the lists.
    EXPECT_TRUE(zel::test::WaitUntil([] {
      std::lock_guard<std::mutex> guard(FakeWindows::lock);
      return FakeWindows::dispatched.size() >= 2;
    }));
    EXPECT_TRUE(KillTimer(FakeWindows::window, 42));
    // After the join no further dispatch can change the lists while they are checked.
    worker.Join();
    std::lock_guard<std::mutex> guard(FakeWindows::lock);
    EXPECT_EQ(FakeWindows::dispatched[0], std::make_pair(UINT{WM_USER + 9}, WPARAM{1}));
    EXPECT_EQ(FakeWindows::dispatched[1], std::make_pair(UINT{WM_TIMER}, WPARAM{42}));
    for (DWORD t : FakeWindows::threads) EXPECT_EQ(t, worker.id());
  }
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x7777), WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // The table is process-wide, so it is taken out again before other tests use windows.
  zel::user::SetWindowTable(nullptr);
}

TEST(MessageQueue, SentCallsRunOnTheTargetThreadAndMaySendBack) {
  const DWORD self = GetCurrentThreadId();
  // This thread needs its queue before the worker starts, because a send to a thread without one
  // fails at once.
  zel::user::EnsureQueue();
  std::atomic<bool> finished{false};
  DWORD ranOn = 0, nestedOn = 0, workerId = 0;
  bool sent = false;
  // The two threads call into each other: the worker's send runs on the test thread, and that call
  // sends back to the worker. If a waiting sender did not take incoming calls, each would wait for
  // the other forever.
  std::thread worker([&] {
    workerId = GetCurrentThreadId();
    sent = zel::user::SendToThread(self, [&] {
      ranOn = GetCurrentThreadId();
      // The worker waits in its own send, and still takes this one.
      zel::user::SendToThread(workerId, [&] { nestedOn = GetCurrentThreadId(); });
    });
    finished = true;
  });
  // Pumping is what lets the sent call run here. A plain join at this point would block the thread
  // the worker is waiting for.
  EXPECT_TRUE(PumpUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(ranOn, self);
  EXPECT_EQ(nestedOn, workerId);
  // A thread without a queue takes no call.
  EXPECT_FALSE(zel::user::SendToThread(workerId, [] { ADD_FAILURE(); }));
}

TEST(MessageQueue, PlatformTasksRunWhenDispatchedOrGoWithTheirThread) {
  bool ran = false;
  ASSERT_TRUE(zel::user::PostTask(GetCurrentThreadId(), [&] { ran = true; }));
  EXPECT_TRUE(PumpUntil([&] { return ran; }));

  // A task its thread never dispatched is destroyed with the thread's queue.
  auto token = std::make_shared<int>(0);
  std::promise<DWORD> ready;
  std::promise<void> posted;
  std::thread worker([&] {
    zel::user::EnsureQueue();
    ready.set_value(GetCurrentThreadId());
    // The worker has a queue but waits without pumping it, so the task posted to it stays
    // undispatched until the thread ends.
    posted.get_future().wait();
  });
  ASSERT_TRUE(zel::user::PostTask(ready.get_future().get(), [token] { ADD_FAILURE(); }));
  // One reference is the local token, the other is the copy captured by the queued task. The count
  // falls to 1 only when that task is destroyed.
  EXPECT_EQ(token.use_count(), 2);
  // Released only after the post and the count check, since the worker's queue must still exist
  // for both.
  posted.set_value();
  worker.join();
  EXPECT_EQ(token.use_count(), 1);
}

TEST(MessageQueue, PumpEndsAtItsDeadlineOrAtQuit) {
  // The condition is never true, so only the deadline of 20 milliseconds can end this pump.
  EXPECT_FALSE(ZelPumpMessagesUntil([] { return false; }, 20));
  PostQuitMessage(5);
  // With no deadline and a condition that stays false, the pending quit is the only way out. The
  // pump must notice it without using it up.
  EXPECT_FALSE(ZelPumpMessagesUntil([] { return false; }, INFINITE));
  MSG msg;
  EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0)) << "the quit stays for the thread's loop";
  EXPECT_EQ(msg.wParam, 5u);
}

TEST(MessageQueue, RegisteredMessagesAreSharedByName) {
  UINT a = RegisterWindowMessageW(ZT("ZelTestMessage"));
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(ZT("zeltestmessage")), a);
  EXPECT_NE(RegisterWindowMessageW(ZT("ZelOtherMessage")), a);
  EXPECT_EQ(RegisterWindowMessageW(ZT("")), 0u);
}

}  // namespace
