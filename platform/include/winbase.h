// Kernel services: critical sections, interlocked operations, clocks, code pages.
#pragma once
#include <winerror.h>

WINBASEAPI DWORD GetLastError();
WINBASEAPI void SetLastError(DWORD dwErrCode);

// Critical sections are recursive, as on Windows. The spin count is accepted and kept.
struct CRITICAL_SECTION {
  void* impl;
  DWORD spinCount;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
WINBASEAPI void InitializeCriticalSection(LPCRITICAL_SECTION cs);
WINBASEAPI BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
WINBASEAPI void EnterCriticalSection(LPCRITICAL_SECTION cs);
WINBASEAPI BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
WINBASEAPI void LeaveCriticalSection(LPCRITICAL_SECTION cs);
WINBASEAPI void DeleteCriticalSection(LPCRITICAL_SECTION cs);

inline LONG InterlockedIncrement(LONG volatile* p) {
  return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* p) {
  return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* p, LONG v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) {
  return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
// DWORD variants for tick counts kept in unsigned members.
inline DWORD InterlockedExchange(DWORD volatile* p, DWORD v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline DWORD InterlockedIncrement(DWORD volatile* p) {
  return __atomic_add_fetch(p, 1u, __ATOMIC_SEQ_CST);
}
inline DWORD InterlockedDecrement(DWORD volatile* p) {
  return __atomic_sub_fetch(p, 1u, __ATOMIC_SEQ_CST);
}

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;
typedef const SYSTEMTIME* LPCSYSTEMTIME;

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;
typedef const FILETIME* LPCFILETIME;

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

// Clocks. The wall clock and the tick count both include the offset set with ZelAdvanceClock
// (zel/clock.h), so that tests can move time forward without waiting.
WINBASEAPI void GetSystemTime(LPSYSTEMTIME lpSystemTime);
WINBASEAPI void GetSystemTimeAsFileTime(LPFILETIME lpFileTime);
WINBASEAPI BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
WINBASEAPI BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
WINBASEAPI DWORD GetTickCount();
WINBASEAPI ULONGLONG GetTickCount64();
WINBASEAPI void Sleep(DWORD dwMilliseconds);

WINBASEAPI DWORD GetCurrentThreadId();
WINBASEAPI DWORD GetCurrentProcessId();

// Code pages. CP_ACP and CP_THREAD_ACP are UTF-8 on this platform. Invalid input is replaced with
// U+FFFD (or '?' toward single-byte pages) unless MB_ERR_INVALID_CHARS asks for a failure.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080
WINBASEAPI int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                   int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);
WINBASEAPI int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                   int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                   LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

WINBASEAPI int lstrlenW(LPCWSTR lpString);
WINBASEAPI int lstrcmpiW(LPCWSTR a, LPCWSTR b);
