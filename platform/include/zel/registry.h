#pragma once
#include <winreg.h>
#include <zel/api.h>

// Platform extension: run many calls as one transaction. Calls made on this thread between the
// two are committed together by ZelRegistryEndBatch (all of them or, if the commit fails, none);
// other processes see them from then on. Reads inside a batch see one snapshot of the data and
// are much faster than single calls (walking thousands of keys belongs in a batch); the first
// write takes the database's write lock, which other processes' writers then wait for until
// the end. While a batch is open, registry calls of other threads of the process wait for its
// end, so the batch's thread must not wait for one of them. Batches nest; the outermost end
// commits. EndBatch without a batch gives ERROR_INVALID_FUNCTION. On Windows (platform/win32)
// the system commits each call by itself: a batch there only keeps count, and of the above
// only the nesting and that error hold.
ZELAPI void ZelRegistryBeginBatch();
ZELAPI LSTATUS ZelRegistryEndBatch();

namespace zel {

// A batch for one scope: begun when made; Commit ends it with ZelRegistryEndBatch's result, and
// one still open when the scope ends (a throw left it) is ended then, so that no batch outlives
// its scope and holds the other threads' calls for ever.
class RegistryBatch {
 public:
  RegistryBatch() { ZelRegistryBeginBatch(); }
  ~RegistryBatch() {
    if (open_) ZelRegistryEndBatch();
  }
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;
  LSTATUS Commit() {
    open_ = false;
    return ZelRegistryEndBatch();
  }

 private:
  bool open_ = true;
};

}  // namespace zel
// Platform extension: closes the process's connection to the database (not inside a batch).
// Handles stay valid: the next call opens the database that ZEL_REGISTRY names then.
ZELAPI void ZelRegistryClose();

// Platform extension for the browser shell, whose waits have deadlines: from now on no registry
// call of this process waits for other processes' writers beyond `milliseconds` from now; one
// that would fails as when its busy time is out. INFINITE lifts the limit. Any thread.
ZELAPI void ZelRegistryLimitWaits(DWORD milliseconds);

// Platform extension: the name of the key behind hKey as the registry keeps it (in the letter
// case it was created with), the last part of its path; a root key gives its hive's name. Windows
// tells it through NtQueryKey (KeyNameInformation). *lpcchName is the buffer's size in characters
// and becomes the name's length; a buffer too small gives ERROR_MORE_DATA and the size needed, a
// key deleted meanwhile ERROR_KEY_DELETED.
ZELAPI LSTATUS ZelRegQueryKeyName(HKEY hKey, LPWSTR lpName, LPDWORD lpcchName);
