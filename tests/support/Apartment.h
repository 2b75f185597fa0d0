// A thread that plays a tab's part in a test is a single-threaded apartment, as the browser
// makes its tabs' threads: on Windows nothing of COM works on a thread before that.
#pragma once
#include <objbase.h>

namespace zel::test {

class ScopedApartment {
 public:
  ScopedApartment() { CoInitialize(nullptr); }
  ~ScopedApartment() { CoUninitialize(); }
  ScopedApartment(const ScopedApartment&) = delete;
  ScopedApartment& operator=(const ScopedApartment&) = delete;
};

}  // namespace zel::test
