// Last-error value, critical sections, thread and process ids.
#include <winbase.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace {
// One value per thread, so a failure in one thread does not show in another.
thread_local DWORD lastError = 0;
}

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  // Recursive, so the owning thread may enter again; it must leave as often as it entered.
  cs->impl = new std::recursive_mutex;
  cs->spinCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount) {
  InitializeCriticalSection(cs);
  // Set after the initialisation, which zeroes it. EnterCriticalSection does not consult it.
  cs->spinCount = spinCount;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

// No thread may hold the section or wait for it. It must be initialised again before further use.
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
