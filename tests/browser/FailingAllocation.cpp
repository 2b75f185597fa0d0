#include "browser/FailingAllocation.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

thread_local int countdown = 0;
thread_local bool failed = false;

// Armed by FailAllocationInThreadsOf, for any thread.
std::atomic<const char*> threadLibrary{nullptr};
std::atomic<int> threadCountdown{0};
std::atomic<bool> threadFailed{false};

// The module a frame belongs to, or null.
const char* ModuleOf(void* frame) {
  Dl_info info;
  return dladdr(frame, &info) && info.dli_fname ? info.dli_fname : nullptr;
}

// Whether the frame is the C or C++ runtime's, which start every thread.
bool InRuntime(const char* module) {
  return std::strstr(module, "libc.so") || std::strstr(module, "libstdc++") ||
         std::strstr(module, "ld-linux");
}

// The nearest caller that is the add-on module or the platform library is the add-on's; with
// library, the thread must also have been started by it (the outermost frame outside the
// runtimes is that library's).
bool FromAddon(const char* library = nullptr) {
  void* frames[64];
  const int n = backtrace(frames, 64);
  bool addon = false;
  for (int i = 1; i < n; ++i) {
    const char* module = ModuleOf(frames[i]);
    if (!module) continue;
    if (std::strstr(module, "qndLumvexIE")) {
      addon = true;
      break;
    }
    if (std::strstr(module, "libzel_platform")) break;
  }
  if (!addon || !library) return addon;
  for (int i = n - 1; i > 0; --i) {
    const char* module = ModuleOf(frames[i]);
    if (module && !InRuntime(module)) return std::strstr(module, library) != nullptr;
  }
  return false;
}

void* Allocate(std::size_t size) {
  if (countdown > 0 && FromAddon() && --countdown == 0) {
    failed = true;
    throw std::bad_alloc();
  }
  if (const char* library = threadLibrary.load();
      library && threadCountdown > 0 && FromAddon(library) && --threadCountdown == 0) {
    threadFailed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace zel::test {

void FailAllocation(int n) {
  if (n > 0) {
    void* warm[1];
    backtrace(warm, 1);  // its first call loads what it needs
  }
  countdown = n;
  failed = false;
}

bool AllocationFailed(int* left) {
  if (left) *left = countdown;
  countdown = 0;
  return failed;
}

void FailAllocationInThreadsOf(const char* library, int n) {
  if (n > 0) {
    void* warm[1];
    backtrace(warm, 1);
  }
  threadFailed = false;
  threadCountdown = n;
  threadLibrary = n > 0 ? library : nullptr;
}

bool AllocationFailedInThreads() {
  if (!threadFailed) return false;
  threadLibrary = nullptr;
  threadCountdown = 0;
  return true;
}

}  // namespace zel::test

// Every form that the library's own operator delete would free with free() is replaced, so that
// the sanitizers see matching pairs.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
