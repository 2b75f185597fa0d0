#include "core/LocalState.h"

#include <zel/text.h>

CComCriticalSection localLock;
zel::Mutex localAddressLock;
zel::OleString localBase;
zel::OleString commandUrl;
zel::OleString getPropertyUrl;
zel::OleString updateUrl;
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
