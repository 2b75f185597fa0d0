// UTC time arithmetic on SYSTEMTIME: the order of two times and a time some seconds later.
// Free functions without state; any thread may call them.
#pragma once
#include <windows.h>

// The sign of a - b over year, month, day, hour, minute, second and milliseconds (the day of
// the week is ignored).
int CompareSystemTime(const SYSTEMTIME& a, const SYSTEMTIME& b);

// now + seconds, in 100-nanosecond file-time units so negative offsets land in the past.
SYSTEMTIME SystemTimeAfter(const SYSTEMTIME& start, long long seconds);
