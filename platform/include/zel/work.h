// Platform extension: work that a module does on a thread of its own and that the browser's idle
// test waits for, as it waits for a tab's downloads (a module's first reading of its settings,
// say). Any thread. On Windows, where no such test exists, the calls do nothing.
#pragma once
#include <windows.h>
#include <zel/api.h>

// Begins a piece of work named `what` (in the browser's messages); call it before the work is
// handed to its thread, so that no idle test comes in between. The result is for ZelEndWork.
ZELAPI ULONG_PTR ZelBeginWork(LPCWSTR what);
// The work is done (or given up). Each begun work is ended once.
ZELAPI void ZelEndWork(ULONG_PTR work);
// Waits up to timeoutMs until no work is begun and not ended: TRUE then. FALSE at the deadline,
// and when name is given, the name of a work still going in it (cut to capacity, terminated).
ZELAPI BOOL ZelWaitForWork(DWORD timeoutMs, LPWSTR name, DWORD capacity);
