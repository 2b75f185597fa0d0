// Waiting on conditions with deadlines.
#include "support/Wait.h"

#include <zel/messageloop.h>

#include <thread>

namespace zel::test {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // The last check counts a condition that came true after the loop's test but before the
    // deadline was noticed. Even a zero timeout therefore calls done() at least once.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return ZelPumpMessagesUntil(done, static_cast<DWORD>(timeout.count()));
}

}  // namespace zel::test
