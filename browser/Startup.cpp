#include "browser/Startup.h"

#include <atlbase.h>
#include <atlcom.h>
#include <objbase.h>
#include <shlwapi.h>
#include <zel/atlmodule.h>
#include <zel/locks.h>
#include <zel/registry.h>
#include <zel/text.h>
#include <zel/work.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/Helpers.h"
#include "core/LocalState.h"
#include "core/ModuleGlobals.h"
#include "core/NoThrow.h"
#include "core/Strings.h"
#include "decoration/Overlays.h"
#include "local/LocalQuery.h"
#include "rating/RatingStorage.h"
#include "rules/SearchRules.h"
#include "ui/HtmlWnd.h"

namespace {

constexpr DWORD kDefaultIntervalMs = 600000;
// How long the teardown waits for the settings thread once it is told to stop.
constexpr std::chrono::milliseconds kSettingsStopWait{500};

// A 32-bit number value, when there is one.
bool ReadNumber(HKEY key, const OLECHAR* name, DWORD* value) {
  DWORD type = 0, size = sizeof(DWORD);
  return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
             ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof(DWORD);
}

// One settings thread: it runs a cycle at once and then one per interval, until told to stop.
// The module stays locked while it runs, so that it is not unloaded under the thread.
struct SettingsThread {
  // One abandoned and still running at exit is let go: a joinable thread object must not be
  // destroyed.
  ~SettingsThread() {
    if (thread.joinable()) thread.detach();
  }
  zel::Mutex mutex;
  zel::CondVar signal;  // with mutex
  bool stop ZEL_GUARDED_BY(mutex) = false;
  bool done ZEL_GUARDED_BY(mutex) = false;
  std::thread thread;
  // The browser waits for the first cycle as for a tab's downloads; the thread's own.
  ULONG_PTR firstCycle = 0;
};

void RunSettingsThread(SettingsThread* self, DWORD intervalMs) {
  CoInitialize(nullptr);
  for (;;) {
    {
      zel::MutexLock lock(self->mutex);
      if (self->stop) break;
    }
    // A cycle that ran out of memory leaves the settings as they were.
    CallNoThrow(CLocalQuery::RunSettingsCycle);
    if (self->firstCycle) ZelEndWork(std::exchange(self->firstCycle, 0));
    // Wait out the interval in steps of 100 ms on the platform's clock.
    DWORD start = GetTickCount();
    zel::MutexLock lock(self->mutex);
    while (!self->stop && GetTickCount() - start < intervalMs) {
      self->signal.WaitUntil(self->mutex,
                             std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    }
    if (self->stop) break;
  }
  if (self->firstCycle) ZelEndWork(std::exchange(self->firstCycle, 0));  // stopped before it
  CoUninitialize();
  {
    zel::MutexLock lock(self->mutex);
    self->done = true;
  }
  self->signal.NotifyAll();
  ZelAtlModuleUnlock();
}

// The running settings thread.
std::unique_ptr<SettingsThread> settingsThread ZEL_GUARDED_BY(moduleLock);

// Threads that did not end in time, joined when the module is unloaded.
zel::Mutex abandonedLock;
std::vector<std::unique_ptr<SettingsThread>> abandoned ZEL_GUARDED_BY(abandonedLock);

void StartSettingsThread() ZEL_REQUIRES(moduleLock) {
  settingsStop = false;
  auto t = std::make_unique<SettingsThread>();
  ZelAtlModuleLock();
  t->firstCycle = ZelBeginWork(ZT("its first reading of the settings"));
  try {
    t->thread = std::thread(RunSettingsThread, t.get(), SettingsIntervalMs());
  } catch (...) {
    // No thread (none to be had, or no memory for its start): the settings keep their values.
    ZelEndWork(t->firstCycle);
    ZelAtlModuleUnlock();
    return;
  }
  settingsThread = std::move(t);
}

void StopSettingsThread() ZEL_REQUIRES(moduleLock) {
  std::unique_ptr<SettingsThread> t = std::move(settingsThread);
  if (!t) return;
  SettingsThread& thread = *t;
  // No exchange starts from now on, and the one in flight fails at once, releasing localLock.
  settingsStop = true;
  {
    zel::MutexLock lock(thread.mutex);
    thread.stop = true;
  }
  thread.signal.NotifyAll();
  CLocalQuery::InterruptLocalExchange();
  bool ended;
  {
    const auto until = std::chrono::steady_clock::now() + kSettingsStopWait;
    zel::MutexLock lock(thread.mutex);
    while (!thread.done && thread.signal.WaitUntil(thread.mutex, until)) {
    }
    ended = thread.done;
  }
  if (ended) {
    thread.thread.join();
  } else {
    zel::MutexLock lock(abandonedLock);
    abandoned.push_back(std::move(t));
  }
}

void StartUp() ZEL_REQUIRES(moduleLock) {
  LoadAllStrings();
  openInVaultex = &CLocalQuery::OpenInVaultex;
  ApplyRegistrySettings();
  moduleResourceBase = BuildModuleResourceBase(GetResourceModule());
  BuildOverlayTexts(moduleResourceBase);
  StartSettingsThread();
}

// Each step runs even when one before it ran out of memory: the settings thread must stop
// before the module can go.
void TearDown() ZEL_REQUIRES(moduleLock) {
  for (void (*step)() : {RecordPendingVersion, DestroySearchRules, DestroyRatingStorage,
                         FreeAllStrings, StopSettingsThread}) {
    CallNoThrow(step);
  }
}

}  // namespace

DWORD SettingsIntervalMs() {
  return IntervalFromEnvironment("ZEL_SETTINGS_INTERVAL_MS", kDefaultIntervalMs);
}
DWORD CacheSaveIntervalMs() {
  return IntervalFromEnvironment("ZEL_CACHE_SAVE_INTERVAL_MS", kDefaultIntervalMs);
}

namespace {

// Writes this build's version and deletes the older version's copies (inside the caller's
// batch, so that they land together or not at all); the result of the version write.
LSTATUS ReplaceVersion(HKEY key) {
  const OLECHAR* version = GetBuildVersion();
  LSTATUS written = RegSetValueExW(key, ZT("AddonVersion"), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(version), 9 * sizeof(OLECHAR));
  // A new version starts with an empty rating cache and no search rules.
  for (const OLECHAR* subkey : {ZT("RatingStorage"), ZT("RulesVersion"), ZT("SearchRules")}) {
    SHDeleteKeyW(key, subkey);
  }
  return written;
}

// Set when the start-up could not record a new version (another process held the registry):
// that is done again before the cache is next saved, so that the next start does not flush
// what this run saved as an older version's.
std::atomic<bool> versionPending{false};

}  // namespace

void RecordPendingVersion() {
  if (!versionPending) return;
  CRegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kZelKeyPath, 0, KEY_ALL_ACCESS, &key.m_hKey) !=
      ERROR_SUCCESS)
    return;
  zel::RegistryBatch batch;
  const LSTATUS written = ReplaceVersion(key.m_hKey);
  if (batch.Commit() == ERROR_SUCCESS && written == ERROR_SUCCESS) versionPending = false;
}

namespace {

// The start-up's reads and writes, inside one batch; whether the stored version was another.
bool ApplyRegistrySettingsInBatch() {
  CRegKey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kZelKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key.m_hKey, nullptr) != ERROR_SUCCESS)
    return false;
  DWORD value = 0;
  if (ReadNumber(key.m_hKey, ZT("Random Ratings"), &value)) testMode = value != 0;
  if (ReadNumber(key.m_hKey, ZT("Flush Ratings"), &value)) flushRatings = value != 0;

  const OLECHAR* version = GetBuildVersion();
  OLECHAR stored[9] = {};  // 18 bytes
  DWORD size = sizeof stored;
  bool same = RegQueryValueExW(key.m_hKey, ZT("AddonVersion"), nullptr, nullptr,
                               reinterpret_cast<BYTE*>(stored), &size) == ERROR_SUCCESS &&
              zel::OleStringView(stored, 8) == zel::OleStringView(version, 8);
  if (same) return false;
  if (ReplaceVersion(key.m_hKey) != ERROR_SUCCESS) versionPending = true;
  return true;
}

}  // namespace

void ApplyRegistrySettings() {
  noPopups = 0;
  testMode = false;
  flushRatings = false;
  versionPending = false;
  // One batch, so that another process holding the registry costs one busy time, not one each.
  zel::RegistryBatch batch;
  const bool newVersion = ApplyRegistrySettingsInBatch();
  // A batch that did not commit wrote nothing: the stored version is still the older one.
  if (batch.Commit() != ERROR_SUCCESS && newVersion) versionPending = true;
}

zel::OleString BuildModuleResourceBase(HMODULE module) {
  zel::OleString path(MAX_PATH, ZT('\0'));
  for (;;) {
    DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // take a long path whole rather than cut it
  }
  zel::OleString base = ZT("res://");
  for (OLECHAR c : path) {
    if (c == ZT('\\')) {
      base += ZT("%5C");
    } else {
      base += c;
    }
  }
  return base;
}

void AddonObjectCreated() {
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  if (objectCount++ == 0) {
    // Out of memory in the middle: what was set up stays, the rest is missing.
    CallNoThrow(StartUp);
  }
}

void AddonObjectDestroyed() {
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  if (--objectCount == 0) TearDown();
}

bool SettingsThreadRunning() {
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  return settingsThread != nullptr;
}

void JoinAbandonedSettingsThreads() {
  std::vector<std::unique_ptr<SettingsThread>> threads;
  {
    zel::MutexLock lock(abandonedLock);
    threads.swap(abandoned);
  }
  for (auto& t : threads) t->thread.join();
}
