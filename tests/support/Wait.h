// Waiting in tests: on a condition with a deadline, never for a fixed time.
#pragma once
#include <chrono>
#include <functional>

namespace zel::test {

inline constexpr std::chrono::milliseconds kWaitTimeout{10000};

// Checks done() until it is true or the timeout passes (checking about every millisecond);
// returns done(). For state that other threads change.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitTimeout);

// The same while pumping the calling thread's message loop (posted messages, timers and
// platform callbacks are dispatched meanwhile); returns done(). A WM_QUIT ends it early and
// stays queued.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWaitTimeout);

}  // namespace zel::test
