#include "core/ModuleGlobals.h"

#include <zel/text.h>

CComCriticalSection moduleLock;
LONG objectCount = 0;
std::atomic<bool> testMode{false};
std::atomic<bool> flushRatings{false};
zel::OleString moduleResourceBase;

namespace {
// The lock must exist before any static object of the module could take it.
struct ModuleLockInit {
  ModuleLockInit() { moduleLock.Init(); }
} moduleLockInit __attribute__((init_priority(101)));
}  // namespace
