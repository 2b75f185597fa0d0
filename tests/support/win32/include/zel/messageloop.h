// The stand-in's message pump for tests, on Windows: the same call over the system's queue
// (tests/support/win32/MessageLoop.cpp).
#pragma once
#include <windows.h>

#include <functional>

// Retrieves and dispatches the calling thread's messages until done() is true or timeoutMs
// (INFINITE: no limit) have passed; returns done(). done() is checked before each message and
// at least every 10 ms while the queue is empty. A WM_QUIT ends it early and is posted again.
bool ZelPumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs);
