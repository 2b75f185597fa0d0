// Platform extension: what clang's thread-safety analysis needs to check the locks, and a mutex
// it knows. Every clang build runs the analysis with its warnings as errors; for GCC (the Linux
// build and the Windows one) the macros are empty.
//
// How to annotate:
// - A lock type is ZEL_CAPABILITY("mutex"), its Lock ZEL_ACQUIRE() and its Unlock
//   ZEL_RELEASE(); a class that holds a lock for its scope is ZEL_SCOPED_CAPABILITY, its
//   constructor ZEL_ACQUIRE(lock) (CComCriticalSection and CComCritSecLock in atlbase.h, and
//   zel::Mutex and zel::MutexLock below, are these).
// - Every member or global that a lock guards says so beside its declaration:
//   `bool done ZEL_GUARDED_BY(mutex);` (ZEL_PT_GUARDED_BY for what a pointer points to).
// - Every function that must be called with a lock held says ZEL_REQUIRES(lock), on its
//   declaration; a function that returns holding one, ZEL_ACQUIRE(lock).
// - The analysis looks at one function at a time and does not follow a lock into a lambda: a
//   lambda that runs while its caller holds the lock says ZEL_REQUIRES(lock) after its
//   parameters. Where it cannot follow at all (a lock reached through a function call), the
//   function says ZEL_NO_THREAD_SAFETY_ANALYSIS and a comment says why.
// - CRITICAL_SECTION is recursive, the analysis is not: a function never takes a lock it already
//   holds in its own body (a helper that needs it held says ZEL_REQUIRES instead).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ZEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZEL_THREAD_ANNOTATION(x)
#endif

#define ZEL_CAPABILITY(name) ZEL_THREAD_ANNOTATION(capability(name))
#define ZEL_SCOPED_CAPABILITY ZEL_THREAD_ANNOTATION(scoped_lockable)
#define ZEL_GUARDED_BY(lock) ZEL_THREAD_ANNOTATION(guarded_by(lock))
#define ZEL_PT_GUARDED_BY(lock) ZEL_THREAD_ANNOTATION(pt_guarded_by(lock))
#define ZEL_REQUIRES(...) ZEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZEL_ACQUIRE(...) ZEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZEL_RELEASE(...) ZEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZEL_TRY_ACQUIRE(...) ZEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZEL_EXCLUDES(...) ZEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZEL_NO_THREAD_SAFETY_ANALYSIS ZEL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zel {

// std::mutex as the analysis sees it. Not recursive.
class ZEL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock() ZEL_ACQUIRE() { mutex_.lock(); }
  void Unlock() ZEL_RELEASE() { mutex_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; Unlock and Lock let the scope give it up and take it again.
class ZEL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ZEL_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() ZEL_RELEASE() {
    if (locked_) mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  void Unlock() ZEL_RELEASE() {
    mutex_.Unlock();
    locked_ = false;
  }
  void Lock() ZEL_ACQUIRE() {
    mutex_.Lock();
    locked_ = true;
  }

 private:
  Mutex& mutex_;
  bool locked_ = true;
};

// Holds for its scope a lock that the caller has already taken (after a try, say), and lets it
// go at the end.
template <class TLock>
class ZEL_SCOPED_CAPABILITY AdoptedLock {
 public:
  explicit AdoptedLock(TLock& lock) ZEL_REQUIRES(lock) : lock_(lock) {}
  ~AdoptedLock() ZEL_RELEASE() { lock_.Unlock(); }
  AdoptedLock(const AdoptedLock&) = delete;
  AdoptedLock& operator=(const AdoptedLock&) = delete;

 private:
  TLock& lock_;
};

// std::condition_variable over a Mutex that the caller holds; the waits let it go meanwhile and
// hold it again when they return. Waits may return without a notification: the caller loops
// on its condition.
class CondVar {
 public:
  void Wait(Mutex& mutex) ZEL_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    signal_.wait(lock);
    lock.release();
  }
  // False once `deadline` has passed.
  bool WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) ZEL_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool notified = signal_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }
  void NotifyAll() { signal_.notify_all(); }

 private:
  std::condition_variable signal_;
};

}  // namespace zel
