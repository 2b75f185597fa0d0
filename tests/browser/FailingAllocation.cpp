#include "browser/FailingAllocation.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

thread_local int countdown = 0;
thread_local bool failed = false;

// The nearest caller that is the add-on module or the platform library is the add-on's.
bool FromAddon() {
  void* frames[24];
  const int n = backtrace(frames, 24);
  for (int i = 1; i < n; ++i) {
    Dl_info info;
    if (!dladdr(frames[i], &info) || !info.dli_fname) continue;
    if (std::strstr(info.dli_fname, "qndLumvexIE")) return true;
    if (std::strstr(info.dli_fname, "libzel_platform")) return false;
  }
  return false;
}

void* Allocate(std::size_t size) {
  if (countdown > 0 && FromAddon() && --countdown == 0) {
    failed = true;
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
