// Platform extension for tests: moves the platform's clocks (GetSystemTime, GetTickCount and
// everything timed by them: timers, waits, time-outs) forward by milliseconds, without waiting.
#pragma once
#include <winbase.h>

WINBASEAPI void ZelAdvanceClock(LONGLONG milliseconds);
