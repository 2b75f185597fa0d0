// Per-thread message queues, timers, cross-thread sent calls and platform tasks.
#include "MessageQueue.h"

#include <zel/ascii.h>
#include <zel/messageloop.h>
#include <zel/text.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zel::user {
namespace {

// Posted messages with this id on the hidden window carry a platform task (wParam is its key).
constexpr UINT kTaskMessage = 0xC000 - 1;
// Stands for the hidden platform window; it is no window of the window table.
char taskWindowTag;
// Only the address matters: it is compared with message windows and not followed.
HWND TaskWindow() { return reinterpret_cast<HWND>(&taskWindowTag); }
// As a filter this selects messages that have no window.
HWND const kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

struct Queue;

// One call sent from a thread to another. The call pointer refers to the sender's own function
// object, which stays alive because SendToThread does not return for a queued call until done is
// set.
struct SentCall {
  const std::function<void()>* call;
  std::shared_ptr<Queue> sender;
  bool done = false;  // guarded by sender->m
  bool ran = false;   // guarded by sender->m
};

// A timer is identified by hwnd and id together; due is an absolute GetTickCount64 time in
// milliseconds.
struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  ULONGLONG due;
};

// State of one thread's queue. Apart from threadId, the fields are guarded by m. Other threads
// hold it by shared_ptr, so it can outlive its thread; closed then tells them that nothing more
// will be served.
struct Queue {
  explicit Queue(DWORD id) : threadId(id) {}
  const DWORD threadId;
  std::mutex m;
  std::condition_variable cv;  // only the owner thread waits on it
  std::deque<MSG> posted;
  // Quit is a flag rather than a posted message, so that it can be held back until the posted
  // messages are taken.
  bool quitPending = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  UINT_PTR nextTimerId = 1;
  std::deque<std::shared_ptr<SentCall>> sent;
  // Tasks wait here because a MSG can carry only the key, not the function.
  std::unordered_map<WPARAM, std::function<void()>> tasks;
  WPARAM nextTask = 1;
  bool closed = false;
};

// While this is null no window has an owner, so posting to a window or setting its timer fails.
std::atomic<const WindowTable*> windowTable{nullptr};

std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}
std::unordered_map<DWORD, std::shared_ptr<Queue>>& Registry() {
  static auto* registry = new std::unordered_map<DWORD, std::shared_ptr<Queue>>;  // never freed
  return *registry;
}

// Takes the sender's lock, so the caller must not hold its own queue's lock: two threads finishing
// each other's calls could otherwise deadlock.
void FinishSentCall(SentCall& sc, bool ran) {
  std::lock_guard<std::mutex> lock(sc.sender->m);
  sc.done = true;
  sc.ran = ran;
  sc.sender->cv.notify_one();
}

// Ends the queue with its thread: pending sent calls fail, unrun tasks are destroyed.
struct QueueOwner {
  std::shared_ptr<Queue> queue;
  ~QueueOwner() {
    if (!queue) return;
    {
      // Leaving the registry stops new lookups; threads that already hold the queue are stopped by
      // closed below.
      std::lock_guard<std::mutex> lock(RegistryLock());
      Registry().erase(queue->threadId);
    }
    // Swapped out under the lock but finished and destroyed after it, because destroying a task
    // can run arbitrary destructors that may use the queues.
    std::deque<std::shared_ptr<SentCall>> sent;
    std::unordered_map<WPARAM, std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(queue->m);
      queue->closed = true;
      sent.swap(queue->sent);
      tasks.swap(queue->tasks);
      queue->posted.clear();
      queue->timers.clear();
    }
    for (auto& sc : sent) FinishSentCall(*sc, false);
  }
};
thread_local QueueOwner currentQueue;

// Creates and registers the calling thread's queue on first use. The reference is good until the
// thread ends.
Queue& CurrentQueue() {
  if (!currentQueue.queue) {
    auto q = std::make_shared<Queue>(GetCurrentThreadId());
    std::lock_guard<std::mutex> lock(RegistryLock());
    Registry()[q->threadId] = q;
    currentQueue.queue = std::move(q);
  }
  return *currentQueue.queue;
}

// The calling thread's own queue is made on demand, since it is calling us.
std::shared_ptr<Queue> FindQueue(DWORD threadId) {
  if (threadId == GetCurrentThreadId()) {
    CurrentQueue();
    return currentQueue.queue;
  }
  // Another thread is found only once it has made its own queue. The returned shared_ptr keeps the
  // queue alive if that thread ends meanwhile.
  std::lock_guard<std::mutex> lock(RegistryLock());
  auto it = Registry().find(threadId);
  return it == Registry().end() ? nullptr : it->second;
}

DWORD OwnerOfWindow(HWND hwnd) {
  const WindowTable* table = windowTable.load();
  return table && table->ownerThread ? table->ownerThread(hwnd) : 0;
}

bool PostTo(Queue& q, const MSG& msg) {
  std::lock_guard<std::mutex> lock(q.m);
  // Tested under the same lock that closing takes, so no message can slip in after the queue has
  // been emptied.
  if (q.closed) return false;
  q.posted.push_back(msg);
  q.cv.notify_one();
  return true;
}

MSG MakeMsg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return MSG{hwnd, message, wParam, lParam, GetTickCount(), POINT{0, 0}};
}

bool MatchesWindow(HWND msgHwnd, HWND filter) {
  if (filter == kThreadMessagesOnly) return msgHwnd == nullptr;
  return !filter || msgHwnd == filter;
}
bool MatchesRange(UINT message, UINT min, UINT max) {
  // Two zeros mean no range filter; otherwise both ends are included.
  return (min == 0 && max == 0) || (message >= min && message <= max);
}

// Runs the calls sent to this queue; the lock is released while each one runs.
void RunSentCalls(Queue& q, std::unique_lock<std::mutex>& lock) {
  // The queue is tested afresh each round, since more calls may arrive, or be run by a nested
  // retrieval, while the lock is released.
  while (!q.sent.empty()) {
    std::shared_ptr<SentCall> sc = std::move(q.sent.front());
    q.sent.pop_front();
    lock.unlock();
    (*sc->call)();
    FinishSentCall(*sc, true);
    lock.lock();
  }
}

// The next message of the queue for the filter, per the retrieval order in winuser.h.
bool TakeMessage(Queue& q, std::unique_lock<std::mutex>& lock, MSG* out, HWND filter, UINT min,
                 UINT max, bool remove) {
  // Sent calls run before any message is looked at, whatever the filter, and even when the caller
  // only peeks.
  RunSentCalls(q, lock);
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (MatchesWindow(it->hwnd, filter) && MatchesRange(it->message, min, max)) {
      *out = *it;
      if (remove) q.posted.erase(it);
      return true;
    }
  }
  // Quit ignores the filter and comes after matching posted messages: after PostQuitMessage(3), a
  // message still in the queue is returned first, then WM_QUIT with wParam 3.
  if (q.quitPending) {
    *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
    if (remove) q.quitPending = false;
    return true;
  }
  if (!MatchesRange(WM_TIMER, min, max)) return false;
  ULONGLONG now = GetTickCount64();
  Timer* due = nullptr;
  for (auto& t : q.timers) {
    // Picks the timer that has been due longest; on a tie the earlier entry in the vector wins.
    if (t.due <= now && MatchesWindow(t.hwnd, filter) && (!due || t.due < due->due)) due = &t;
  }
  if (!due) return false;
  *out = MakeMsg(due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc));
  // Counts from now, not from the old due time, so missed periods collapse into one message: a 100
  // ms timer due at 1000 and taken at 1350 is next due at 1450.
  if (remove) due->due = now + due->elapse;
  return true;
}

bool HasWork(const Queue& q) {
  if (!q.posted.empty() || q.quitPending || !q.sent.empty()) return true;
  ULONGLONG now = GetTickCount64();
  return std::any_of(q.timers.begin(), q.timers.end(),
                     [&](const Timer& t) { return t.due <= now; });
}

// Waits until the queue may hold something new, at most maxWait (negative: no limit). Timers
// are checked at least every 50 ms, since another thread may move the platform clock.
void WaitForWork(Queue& q, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds maxWait) {
  // Checked under the lock that posters also take, so work added between this check and the wait
  // below cannot be missed.
  if (HasWork(q)) return;
  std::chrono::milliseconds wait = maxWait;
  if (!q.timers.empty()) {
    ULONGLONG now = GetTickCount64(), next = ~0ULL;
    for (const auto& t : q.timers) next = std::min(next, t.due);
    // A timer due in 200 ms gives a 50 ms wait, one due in 20 ms gives 20 ms.
    auto untilDue = std::chrono::milliseconds(std::min<ULONGLONG>(next - now, 50));
    if (wait.count() < 0 || untilDue < wait) wait = untilDue;
  }
  if (wait.count() < 0) {
    // May wake with nothing to do, so each caller loops and checks again.
    q.cv.wait(lock);
  } else {
    q.cv.wait_for(lock, wait);
  }
}

bool ValidFilter(HWND hwnd) {
  if (!hwnd || hwnd == kThreadMessagesOnly || OwnerOfWindow(hwnd)) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

// Finds the queue that holds a window's timers, which is that of the window's owner thread and may
// not be the caller's. keep holds a reference to it while the caller works on the raw pointer.
Queue* TimerQueue(HWND hwnd, std::shared_ptr<Queue>* keep) {
  if (!hwnd) return &CurrentQueue();
  DWORD owner = OwnerOfWindow(hwnd);
  *keep = owner ? FindQueue(owner) : nullptr;
  if (!*keep) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return keep->get();
}

}  // namespace

// Only the pointer is stored, so the table must live as long as messages are handled.
void SetWindowTable(const WindowTable* table) { windowTable.store(table); }

void EnsureQueue() { CurrentQueue(); }

void KillWindowTimers(HWND hwnd) {
  std::shared_ptr<Queue> q;
  if (!TimerQueue(hwnd, &q)) return;
  std::lock_guard<std::mutex> lock(q->m);
  std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
}

// Runs the call on the given thread and blocks until it has finished. Returns false if that thread
// has no queue, or ends before running the call.
bool SendToThread(DWORD threadId, const std::function<void()>& call) {
  Queue& self = CurrentQueue();
  // A call to the own thread runs directly, ahead of anything queued.
  if (threadId == self.threadId) {
    call();
    return true;
  }
  std::shared_ptr<Queue> target = FindQueue(threadId);
  if (!target) return false;
  auto sc = std::make_shared<SentCall>();
  sc->call = &call;
  sc->sender = currentQueue.queue;
  {
    std::lock_guard<std::mutex> lock(target->m);
    if (target->closed) return false;
    target->sent.push_back(sc);
    target->cv.notify_one();
  }
  // The target's lock is released by now. While waiting, this thread serves calls sent to it, so
  // two threads sending to each other both complete. The lock taken is the one guarding sc->done,
  // as this thread is the sender.
  std::unique_lock<std::mutex> lock(self.m);
  for (;;) {
    RunSentCalls(self, lock);
    if (sc->done) return sc->ran;
    self.cv.wait(lock);
  }
}

// The task runs when the target thread dispatches its message, so it keeps its order among posted
// messages and waits as long as that thread does not pump.
bool PostTask(DWORD threadId, std::function<void()> task) {
  std::shared_ptr<Queue> q = FindQueue(threadId);
  if (!q) return false;
  std::lock_guard<std::mutex> lock(q->m);
  if (q->closed) return false;
  WPARAM key = q->nextTask++;
  q->tasks.emplace(key, std::move(task));
  q->posted.push_back(MakeMsg(TaskWindow(), kTaskMessage, key, 0));
  q->cv.notify_one();
  return true;
}

}  // namespace zel::user

using namespace zel::user;

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> q = FindQueue(idThread);
  if (!q || !PostTo(*q, MakeMsg(nullptr, Msg, wParam, lParam))) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // Without a window the message goes to the calling thread's own queue.
  if (!hWnd) return PostTo(CurrentQueue(), MakeMsg(nullptr, Msg, wParam, lParam));
  DWORD owner = OwnerOfWindow(hWnd);
  std::shared_ptr<Queue> q = owner ? FindQueue(owner) : nullptr;
  if (!q || !PostTo(*q, MakeMsg(hWnd, Msg, wParam, lParam))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Errors give -1, which is not FALSE, so a loop that only tests for nonzero would go on.
  if (!ValidFilter(hWnd)) return -1;
  Queue& q = CurrentQueue();
  std::unique_lock<std::mutex> lock(q.m);
  while (!TakeMessage(q, lock, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
    WaitForWork(q, lock, std::chrono::milliseconds(-1));
  }
  return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (!lpMsg || !ValidFilter(hWnd)) return FALSE;
  Queue& q = CurrentQueue();
  std::unique_lock<std::mutex> lock(q.m);
  return TakeMessage(q, lock, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg & PM_REMOVE)
             ? TRUE
             : FALSE;
}

BOOL WaitMessage() {
  Queue& q = CurrentQueue();
  std::unique_lock<std::mutex> lock(q.m);
  for (;;) {
    // Sent calls are run here but do not end the wait; a posted message, a quit or a due timer
    // does.
    RunSentCalls(q, lock);
    if (HasWork(q)) return TRUE;
    WaitForWork(q, lock, std::chrono::milliseconds(-1));
  }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg) return 0;
  if (lpMsg->hwnd == TaskWindow() && lpMsg->message == kTaskMessage) {
    std::function<void()> task;
    {
      Queue& q = CurrentQueue();
      std::lock_guard<std::mutex> lock(q.m);
      auto it = q.tasks.find(lpMsg->wParam);
      if (it == q.tasks.end()) return 0;  // already run
      // Moved out and erased before running, so the task can post more work without meeting a held
      // lock, and a message dispatched twice runs it once.
      task = std::move(it->second);
      q.tasks.erase(it);
    }
    task();
    return 0;
  }
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    // Only a timer that is still set calls its procedure; a WM_TIMER posted by hand does not.
    auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
    bool set = false;
    {
      Queue& q = CurrentQueue();
      std::lock_guard<std::mutex> lock(q.m);
      set = std::any_of(q.timers.begin(), q.timers.end(), [&](const Timer& t) {
        return t.hwnd == lpMsg->hwnd && t.id == lpMsg->wParam && t.proc == proc;
      });
    }
    // Called without the lock, so the procedure may set or kill timers itself.
    if (set) proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
    return 0;
  }
  const WindowTable* table = windowTable.load();
  if (lpMsg->hwnd && table && table->dispatch) return table->dispatch(lpMsg);
  return 0;
}

void PostQuitMessage(int nExitCode) {
  Queue& q = CurrentQueue();
  std::lock_guard<std::mutex> lock(q.m);
  // A second call before WM_QUIT is taken replaces the exit code; it does not queue a second quit.
  q.quitPending = true;
  q.quitCode = nExitCode;
  q.cv.notify_one();
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  std::shared_ptr<Queue> keep;
  Queue* q = TimerQueue(hWnd, &keep);
  if (!q) return 0;
  UINT elapse = std::clamp<UINT>(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::lock_guard<std::mutex> lock(q->m);
  // A matching timer is restarted in place with the new period and procedure instead of being
  // added twice.
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.hwnd == hWnd && t.id == nIDEvent; });
  UINT_PTR id = nIDEvent;
  if (it == q->timers.end()) {
    if (!hWnd) {
      // A new thread timer gets a fresh id, never one in use.
      do {
        id = q->nextTimerId++;
      } while (id == 0 || std::any_of(q->timers.begin(), q->timers.end(),
                                      [&](const Timer& t) { return !t.hwnd && t.id == id; }));
    }
    // The zero due time is not seen by others, as it is set below under the same lock.
    q->timers.push_back(Timer{hWnd, id, elapse, lpTimerFunc, 0});
    it = q->timers.end() - 1;
  }
  it->elapse = elapse;
  it->proc = lpTimerFunc;
  it->due = GetTickCount64() + elapse;
  // Wakes the owner so that it works out its wait again with the new due time.
  q->cv.notify_one();
  // A window timer may have id 0, and is stored under it, but 0 as a result means failure, so 1 is
  // returned.
  return hWnd && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  std::shared_ptr<Queue> keep;
  Queue* q = TimerQueue(hWnd, &keep);
  if (!q) return FALSE;
  std::lock_guard<std::mutex> lock(q->m);
  // Timer messages are made on retrieval rather than stored, so removing the timer leaves none of
  // its own behind in the queue.
  size_t removed =
      std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
  if (!removed) SetLastError(ERROR_INVALID_PARAMETER);
  return removed ? TRUE : FALSE;
}

UINT RegisterWindowMessageW(LPCWSTR lpString) {
  if (!lpString || !*lpString) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Names that differ only in ASCII case share one id.
  zel::OleString name = zel::AsciiLower(zel::OleStringView(lpString));
  static std::mutex lock;
  static auto* ids = new std::unordered_map<zel::OleString, UINT>;  // never freed
  std::lock_guard<std::mutex> guard(lock);
  auto [it, added] = ids->emplace(name, 0);
  if (added) {
    // The size already counts the new entry, so the first name gets 0xC000 and the last that fits
    // gets 0xFFFE.
    if (ids->size() > 0x3FFF) {  // the range is full
      ids->erase(it);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    it->second = 0xC000 + static_cast<UINT>(ids->size() - 1);
  }
  return it->second;
}

// Dispatches the calling thread's messages until done() holds, the time is up or a quit arrives;
// returns the last answer of done(). A timeout of 0 still handles what is already waiting.
bool ZelPumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const bool limited = timeoutMs != INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  Queue& q = CurrentQueue();
  for (;;) {
    MSG msg;
    // Asked before each message, so messages behind the one that met the condition stay queued.
    while (!done()) {
      if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) break;
      if (msg.message == WM_QUIT) {
        // Sets the quit again for the caller's outer loop, because the peek has removed it.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return done();
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    // done() may depend on state whose change does not wake this queue, so it is asked again at
    // least about every 10 ms.
    auto wait = std::chrono::milliseconds(10);
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return done();
      wait = std::min(wait, left);
    }
    std::unique_lock<std::mutex> lock(q.m);
    WaitForWork(q, lock, wait);
  }
}
