// Clocks. Both the wall clock and the tick count carry a process-wide offset that tests move
// forward with ZelAdvanceClock, and tests may stop both (ZelStopClock); Sleep always waits in
// real time.
#include <time.h>
#include <winbase.h>
#include <zel/clock.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Added after the clock is read, so advancing also moves clocks that are stopped.
std::atomic<LONGLONG> clockOffsetMs{0};

// The readings the clocks stand at while ZelStopClock holds them; written before the flag is
// set, read after it is seen.
std::atomic<bool> clockStopped{false};
timespec stoppedReal{}, stoppedMonotonic{};

void ReadClock(clockid_t id, timespec* ts) {
  if (clockStopped.load(std::memory_order_acquire)) {
    *ts = id == CLOCK_REALTIME ? stoppedReal : stoppedMonotonic;
  } else {
    clock_gettime(id, ts);
  }
}

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kUnixEpochInFileTime = 116444736000000000ULL;

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day is the last day of its year; January and
  // February belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0 to 399.
  const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year from 1 March, which is 0. For 1970-01-01 the year is 1969, era 4, yoe 369 and
  // doy 306, so doe is 135080; 4 * 146097 + 135080 - 719468 gives 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same years from March and eras of 400 years or 146097
// days.
void CivilFromDays(LONGLONG z, LONGLONG* y, unsigned* m, unsigned* d) {
  z += 719468;
  const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters only on the final day of
  // an era: 146096 gives 145999 / 365 = 399, where without it the result would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0. Day 306 gives 1532 / 153 = 10, which is January, so the year
  // goes up by one again below.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<LONGLONG>(yoe) + era * 400 + (*m <= 2);
}

}  // namespace

void ZelAdvanceClock(LONGLONG milliseconds) { clockOffsetMs += milliseconds; }

void ZelStopClock(BOOL stop) {
  if (stop) {
    // Both readings are in place before the flag is released, so a reader that sees the flag sees
    // them too. When the clocks run again they jump to the present time, with the offset kept.
    clock_gettime(CLOCK_REALTIME, &stoppedReal);
    clock_gettime(CLOCK_MONOTONIC, &stoppedMonotonic);
  }
  clockStopped.store(stop != FALSE, std::memory_order_release);
}

void GetSystemTimeAsFileTime(LPFILETIME ft) {
  timespec ts;
  ReadClock(CLOCK_REALTIME, &ts);
  // Everything in units of 100 ns: 10000000 to a second and 10000 to a millisecond.
  LONGLONG units = static_cast<LONGLONG>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100 +
                   clockOffsetMs.load() * 10000LL;
  ULONGLONG v = kUnixEpochInFileTime + static_cast<ULONGLONG>(units);
  ft->dwLowDateTime = static_cast<DWORD>(v);
  ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

void GetSystemTime(LPSYSTEMTIME st) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  FileTimeToSystemTime(&ft, st);
}

// The weekday field is ignored. Null pointers fail without touching the last error.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  if (!st || !ft) return FALSE;
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be checked, as it indexes the table.
  unsigned dim = kDays[st->wMonth - 1] + (st->wMonth == 2 && IsLeap(st->wYear) ? 1 : 0);
  if (st->wDay > dim) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Both counts start at 1970, so their difference is the days since 1601-01-01, where file times
  // begin.
  LONGLONG days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) - DaysFromCivil(1601, 1, 1);
  ULONGLONG ms = static_cast<ULONGLONG>(days) * 86400000ULL + st->wHour * 3600000ULL +
                 st->wMinute * 60000ULL + st->wSecond * 1000ULL + st->wMilliseconds;
  ULONGLONG v = ms * 10000ULL;
  ft->dwLowDateTime = static_cast<DWORD>(v);
  ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  if (!ft || !st) return FALSE;
  ULONGLONG v = (static_cast<ULONGLONG>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  // Refuses values with the top bit set; what remains ends in the year 30828, which fits wYear.
  if (v >= 0x8000000000000000ULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Anything below a millisecond is dropped, so converting back may give a slightly smaller file
  // time.
  ULONGLONG ms = v / 10000ULL;
  LONGLONG days = static_cast<LONGLONG>(ms / 86400000ULL);
  ULONGLONG rest = ms % 86400000ULL;
  LONGLONG y;
  unsigned m, d;
  // Moves the count from 1601 to 1970 by adding -134774 days.
  CivilFromDays(days + DaysFromCivil(1601, 1, 1), &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // 1601-01-01 was a Monday.
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
  st->wHour = static_cast<WORD>(rest / 3600000ULL);
  st->wMinute = static_cast<WORD>(rest / 60000ULL % 60);
  st->wSecond = static_cast<WORD>(rest / 1000ULL % 60);
  st->wMilliseconds = static_cast<WORD>(rest % 1000ULL);
  return TRUE;
}

ULONGLONG GetTickCount64() {
  timespec ts;
  ReadClock(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000ULL +
         static_cast<ULONGLONG>(ts.tv_nsec) / 1000000ULL +
         static_cast<ULONGLONG>(clockOffsetMs.load());
}

// Keeps the low 32 bits, so it returns to 0 after about 49.7 days; unsigned subtraction still
// gives the right time between two readings across one such wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
