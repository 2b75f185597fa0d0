// The work of modules that the browser's idle test waits for (zel/work.h).
#include <zel/nodestructor.h>
#include <zel/text.h>
#include <zel/work.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

// Keeps a process-wide table of named pieces of work still in progress. ZelBeginWork adds an entry
// and returns its key, ZelEndWork removes that entry and wakes the waiters, and ZelWaitForWork
// blocks until the table is empty or the time runs out, in which case it can report one name that
// is left.
struct Works {
  std::mutex m;
  std::condition_variable ended;
  std::map<ULONG_PTR, zel::OleString> going;  // guarded by m
  ULONG_PTR next = 0;                         // guarded by m
};

Works& TheWorks() {
  static zel::NoDestructor<Works> works;
  return *works;
}

}  // namespace

ULONG_PTR ZelBeginWork(LPCWSTR what) {
  Works& works = TheWorks();
  std::lock_guard<std::mutex> lock(works.m);
  const ULONG_PTR work = ++works.next;
  works.going.emplace(work, what ? what : ZT(""));
  return work;
}

void ZelEndWork(ULONG_PTR work) {
  Works& works = TheWorks();
  {
    std::lock_guard<std::mutex> lock(works.m);
    works.going.erase(work);
  }
  works.ended.notify_all();
}

BOOL ZelWaitForWork(DWORD timeoutMs, LPWSTR name, DWORD capacity) {
  Works& works = TheWorks();
  std::unique_lock<std::mutex> lock(works.m);
  if (works.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return works.going.empty(); }))
    return TRUE;
  // The wait returns with the lock held, so going still has an entry here; begin() is the lowest
  // key, the work begun first.
  if (name && capacity > 0) {
    const zel::OleString& what = works.going.begin()->second;
    const size_t n = std::min<size_t>(what.size(), capacity - 1);
    std::copy_n(what.data(), n, name);
    name[n] = ZT('\0');
  }
  return FALSE;
}
