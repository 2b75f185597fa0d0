// Platform extension for tests: moves the platform's clocks (GetSystemTime, GetTickCount and
// everything timed by them: timers, waits, time-outs) forward by milliseconds, without waiting.
#pragma once
#include <winbase.h>

WINBASEAPI void ZelAdvanceClock(LONGLONG milliseconds);
// Platform extension for tests: stops the clocks where they are (TRUE), so that code reads one
// exact time however long it runs, or lets them run again (FALSE) from the real time on. While
// they stand, only ZelAdvanceClock moves them, and nothing timed by them runs out by itself.
WINBASEAPI void ZelStopClock(BOOL stop);
