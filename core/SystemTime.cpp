/*
 * Orders two times by their first differing field, and shifts a time by converting it to a 64-bit
 * file-time count and back.
 */
#include "core/SystemTime.h"

int CompareSystemTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  const WORD SYSTEMTIME::*fields[] = {
      &SYSTEMTIME::wYear,   &SYSTEMTIME::wMonth,  &SYSTEMTIME::wDay,         &SYSTEMTIME::wHour,
      &SYSTEMTIME::wMinute, &SYSTEMTIME::wSecond, &SYSTEMTIME::wMilliseconds};
  for (auto f : fields) {
    if (a.*f != b.*f) return a.*f < b.*f ? -1 : 1;
  }
  return 0;
}

SYSTEMTIME SystemTimeAfter(const SYSTEMTIME& start, long long seconds) {
  FILETIME ft;
  SYSTEMTIME result = start;
  if (!SystemTimeToFileTime(&start, &ft)) return result;
  ULARGE_INTEGER t;
  t.u.LowPart = ft.dwLowDateTime;
  t.u.HighPart = ft.dwHighDateTime;
  long long delta = seconds * 10000000LL;
  // A shift to before file time zero gives start back unchanged.
  if (delta < 0 && static_cast<ULONGLONG>(-delta) > t.QuadPart) return result;
  // A negative delta cast to unsigned wraps, so the addition subtracts: -1 second takes off
  // 10,000,000 units.
  t.QuadPart += static_cast<ULONGLONG>(delta);
  ft.dwLowDateTime = t.u.LowPart;
  ft.dwHighDateTime = t.u.HighPart;
  FileTimeToSystemTime(&ft, &result);
  return result;
}
