// Internal seams of the per-thread message queues, for the other pieces of the platform: the
// window table (windows, SendMessageW) and the platform's own per-thread work (the HTTP request
// object's readyState callbacks). Not for the add-on.
#pragma once
#include <winuser.h>

#include <functional>

namespace zel::user {

// ---- Window table ----
// The windows piece registers these so that window messages reach their windows. Until it
// does, no HWND is a window: posting to one fails and DispatchMessageW calls nothing for it.
// The functions may be called on any thread, with no queue lock held.
struct WindowTable {
  // The thread that owns hwnd (the one that created it), or 0 when hwnd is no window.
  DWORD (*ownerThread)(HWND hwnd);
  // Calls the window procedure of msg->hwnd; called by DispatchMessageW on the owner thread.
  LRESULT (*dispatch)(const MSG* msg);
};
// Installs the table (it must outlive its use), or with null removes it.
void SetWindowTable(const WindowTable* table);
// Makes sure the calling thread has its queue (call it when a window is created on a thread).
void EnsureQueue();
// Drops the timers of a window that is being destroyed.
void KillWindowTimers(HWND hwnd);

// ---- Cross-thread sent calls (SendMessageW across threads) ----
// Runs call on thread threadId the next time that thread reads its queue (GetMessageW,
// PeekMessageW, WaitMessage, ZelPumpMessagesUntil) or while it waits in a SendToThread of its
// own, and blocks until it has run, meanwhile running the calls other threads send to the
// calling thread (so two threads sending to each other do not deadlock). On the calling thread
// itself, call runs at once. Returns false, without running call, when that thread has no
// queue or its queue ends before the call was run.
bool SendToThread(DWORD threadId, const std::function<void()>& call);

// ---- Platform tasks ----
// Queues task for thread threadId as a posted message to a hidden platform window, in order
// with the thread's other posted messages; DispatchMessageW of that message runs it on that
// thread (once; the message is seen by GetMessageW/PeekMessageW like any other). Returns false
// when the thread has no queue; the task is then destroyed on the calling thread. A task that
// is never run is destroyed when its thread's queue ends.
bool PostTask(DWORD threadId, std::function<void()> task);

}  // namespace zel::user
