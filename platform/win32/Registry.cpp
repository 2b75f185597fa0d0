// The registry extensions on Windows. The system's registry commits each call by itself, which
// is all the add-on's batches ask for: a batch only groups calls, so it does nothing but keep
// count, there is no connection of the process's to close, and no call waits for another
// process.
#include <windows.h>
#include <zel/registry.h>

namespace {

thread_local int batchDepth = 0;

}  // namespace

void ZelRegistryBeginBatch() { ++batchDepth; }

LSTATUS ZelRegistryEndBatch() {
  if (batchDepth == 0) return ERROR_INVALID_FUNCTION;
  --batchDepth;
  return ERROR_SUCCESS;
}

void ZelRegistryClose() {}

// No call of Windows' registry waits for another process's writer.
void ZelRegistryLimitWaits(DWORD) {}
