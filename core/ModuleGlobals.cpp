#include "core/ModuleGlobals.h"

CComCriticalSection moduleLock;
LONG objectCount = 0;
std::atomic<bool> testMode{false};
std::atomic<bool> flushRatings{false};
std::u16string moduleResourceBase;

namespace {
// The lock must exist before any static object of the module could take it.
struct ModuleLockInit {
  ModuleLockInit() { moduleLock.Init(); }
} moduleLockInit __attribute__((init_priority(101)));
}  // namespace
