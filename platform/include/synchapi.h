// Named mutexes and the handles that refer to them.
//
// A named mutex exists while any process of the user holds a handle to it. It is a marker between
// processes: ownership is not tracked and it is never waited on. Names are case-sensitive;
// "Local\" and "Global\" in front name the same mutex as the bare name, since every name is
// per user here. Behind each name is an flock on a file in the user's private folder
// ${XDG_RUNTIME_DIR:-/tmp}/zel-<uid>/ (mode 0700); when that folder belongs to someone else or is
// open to others, no mutex is created (ERROR_ACCESS_DENIED). Any thread may call these functions.
#pragma once
#include <winreg.h>  // SECURITY_ATTRIBUTES

// A new handle to the mutex called lpName (or to a new unnamed mutex when lpName is null). The
// last error is ERROR_ALREADY_EXISTS when the mutex existed already, in this process or another
// of the user, and ERROR_SUCCESS otherwise. The security attributes are not read: access is
// always the current user's only. bInitialOwner is accepted and has no effect. Null on failure
// (ERROR_FILENAME_EXCED_RANGE for a name over MAX_PATH characters).
WINBASEAPI HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                               LPCWSTR lpName);
// Closes a handle from CreateMutexW. When the last handle of the process to a named mutex goes,
// the process no longer holds it. FALSE with ERROR_INVALID_HANDLE for anything else.
WINBASEAPI BOOL CloseHandle(HANDLE hObject);
