// The test clock on Windows: the program's imports of GetSystemTime and GetTickCount become
// readers that add the moved time, or give the stopped one.
#include <windows.h>
#include <zel/clock.h>

#include <cstdlib>
#include <mutex>

#include "Imports.h"

namespace {

using SystemTimeReader = void(WINAPI*)(LPSYSTEMTIME);
using TickReader = DWORD(WINAPI*)();

std::mutex m;
SystemTimeReader realSystemTime = nullptr;
TickReader realTick = nullptr;
LONGLONG movedMs = 0;     // guarded by m
bool stopped = false;     // guarded by m
ULONGLONG stoppedAt = 0;  // the system time as a file time (100 ns), while stopped
DWORD stoppedTick = 0;

ULONGLONG RealFileTime() {
  SYSTEMTIME st;
  realSystemTime(&st);
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  return (ULONGLONG{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

void WINAPI MovedSystemTime(LPSYSTEMTIME out) {
  ULONGLONG now;
  {
    std::lock_guard<std::mutex> lock(m);
    now = stopped ? stoppedAt : RealFileTime() + movedMs * 10000;
  }
  FILETIME ft{static_cast<DWORD>(now), static_cast<DWORD>(now >> 32)};
  FileTimeToSystemTime(&ft, out);
}

DWORD WINAPI MovedTick() {
  std::lock_guard<std::mutex> lock(m);
  return stopped ? stoppedTick : static_cast<DWORD>(realTick() + movedMs);
}

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The entries held the system's readers; the clock reads the real time through them.
    realSystemTime = reinterpret_cast<SystemTimeReader>(
        ReplaceImport("kernel32.dll", "GetSystemTime", reinterpret_cast<void*>(&MovedSystemTime)));
    realTick = reinterpret_cast<TickReader>(
        ReplaceImport("kernel32.dll", "GetTickCount", reinterpret_cast<void*>(&MovedTick)));
    if (!realSystemTime || !realTick) std::abort();  // the clock would not move
  });
}

}  // namespace

void ZelAdvanceClock(LONGLONG milliseconds) {
  Install();
  std::lock_guard<std::mutex> lock(m);
  movedMs += milliseconds;
  if (stopped) {
    stoppedAt += milliseconds * 10000;
    stoppedTick += static_cast<DWORD>(milliseconds);
  }
}

void ZelStopClock(BOOL stop) {
  Install();
  std::lock_guard<std::mutex> lock(m);
  if (stop && !stopped) {
    stoppedAt = RealFileTime() + movedMs * 10000;
    stoppedTick = static_cast<DWORD>(realTick() + movedMs);
  }
  stopped = stop;
}
