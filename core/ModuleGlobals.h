// Process-wide state of the add-on module, shared by every tab of the process.
#pragma once
#include <atlbase.h>
#include <windows.h>
#include <zel/locks.h>
#include <zel/text.h>

#include <atomic>
#include <string>

// Guards objectCount, start-up and teardown, the current tab wrapper, and the creation of the
// rating cache and of the search rules store. Ready before any code of the module runs.
extern CComCriticalSection moduleLock;
// Number of live add-on objects.
extern LONG objectCount ZEL_GUARDED_BY(moduleLock);
// "Random Ratings": rating, vote and update requests ask for made-up ratings.
extern std::atomic<bool> testMode;
// "Flush Ratings": the cache's registry copy is dropped whenever the cache is created.
extern std::atomic<bool> flushRatings;

// The module resource base: "res://" and the module's path, each backslash written as "%5C".
// Built by the start-up of the first add-on object.
extern zel::OleString moduleResourceBase ZEL_GUARDED_BY(moduleLock);

// The add-on's key under HKEY_CURRENT_USER.
inline constexpr const OLECHAR* kZelKeyPath = ZT("Software\\Tamur Software\\ZEL");
