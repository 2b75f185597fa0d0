// The stand-in's test clock, on Windows: GetSystemTime and GetTickCount as this program calls
// them (the add-on's code is linked into it) are moved by these; the system's clock and its
// waits are not (tests/support/win32/Clock.cpp).
#pragma once
#include <windows.h>

void ZelAdvanceClock(LONGLONG milliseconds);
void ZelStopClock(BOOL stop);
