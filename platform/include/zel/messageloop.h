// Platform extension for tests and the host: run the calling thread's message loop for a while.
#pragma once
#include <winuser.h>

#include <functional>

// Retrieves and dispatches the calling thread's messages until done() is true or timeoutMs
// (INFINITE: no limit) have passed in real time; returns done(). done() is checked before each
// message, and at least every 10 ms while the queue is empty, so it may also watch state that
// other threads change without posting. A WM_QUIT ends the pump early and is left in the queue
// (as PostQuitMessage) for the thread's own loop.
__attribute__((visibility("default"))) bool ZelPumpMessagesUntil(const std::function<bool()>& done,
                                                                 DWORD timeoutMs);
