/*
 * Defines the shared state with the values that hold until a settings cycle writes others.
 */
#include "core/LocalState.h"

CComCriticalSection localLock;
std::mutex localAddressLock;
std::u16string localBase;
std::u16string commandUrl;
std::u16string getPropertyUrl;
std::u16string updateUrl;
bool localPresent = false;

std::atomic<int> enabled{1};
std::atomic<int> noPopups{0};
std::atomic<int> phishingFilter{1};
std::atomic<int> vaultexOffer{0};

std::atomic<bool> settingsStop{false};

namespace {
// Priority 101 runs this constructor before those of static objects without a priority.
struct LocalLockInit {
  LocalLockInit() { localLock.Init(); }
} localLockInit __attribute__((init_priority(101)));
}  // namespace
