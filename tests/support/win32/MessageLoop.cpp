/*
 * Alternates between testing the condition, dispatching one queued message and, once the queue is
 * empty, a short sleep that new input cuts short.
 */
#include <windows.h>
#include <zel/messageloop.h>

bool ZelPumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (done()) return true;
    const ULONGLONG spent = GetTickCount64() - start;
    if (timeoutMs != INFINITE && spent >= timeoutMs) return done();
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return done();
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      continue;
    }
    DWORD wait = 10;
    // Trims the last sleep to the time left: with a limit of 25 ms and 20 spent, it waits 5, not
    // 10.
    if (timeoutMs != INFINITE && timeoutMs - spent < wait)
      wait = static_cast<DWORD>(timeoutMs - spent);
    MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}
