// Windows' browser has no idle test that waits for a module's own work.
#include <windows.h>
#include <zel/work.h>

ULONG_PTR ZelBeginWork(LPCWSTR) { return 0; }

void ZelEndWork(ULONG_PTR) {}

BOOL ZelWaitForWork(DWORD, LPWSTR name, DWORD capacity) {
  if (name && capacity) name[0] = 0;
  return TRUE;
}
