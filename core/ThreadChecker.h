// Objects that belong to one user-interface thread (the tab wrapper, the toolbar, the popup, the
// document wrapper) hold a ThreadChecker, bound to the thread that makes them, and begin each of
// their entry points with Check. Another thread never calls them: what it has for the object
// goes through the one seam that posts to the owner's thread (CTabWrapper::PostEnabled).
//
// The check runs in the builds that check threads: debug builds (no NDEBUG) and the sanitizer
// trees, which define ZEL_THREAD_CHECKS. There a call on the wrong thread ends the process with
// a message naming it; the release builds (RelWithDebInfo and Release, which define NDEBUG)
// leave it out.
#pragma once
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#if !defined(ZEL_THREAD_CHECKS) && !defined(NDEBUG)
#define ZEL_THREAD_CHECKS 1
#endif

class ThreadChecker {
 public:
  ThreadChecker() : owner_(GetCurrentThreadId()) {}
  ThreadChecker(const ThreadChecker&) = delete;
  ThreadChecker& operator=(const ThreadChecker&) = delete;

  // The thread the object belongs to. Any thread.
  DWORD Owner() const { return owner_; }
  bool OnOwnerThread() const { return GetCurrentThreadId() == owner_; }

  // `what` (a function's name) is being called on the owner's thread.
  void Check(const char* what) const {
#if ZEL_THREAD_CHECKS
    if (!OnOwnerThread()) {
      std::fprintf(stderr, "%s called on thread %lu; it belongs to thread %lu\n", what,
                   static_cast<unsigned long>(GetCurrentThreadId()),
                   static_cast<unsigned long>(owner_));
      std::abort();
    }
#else
    (void)what;
#endif
  }

 private:
  const DWORD owner_;
};
