// The process-wide start-up and teardown of the add-on, and the settings thread.
//
// The first add-on object of the process (objectCount going from 0 to 1) runs the start-up:
// the localized texts, the registry settings, the module resource base, the overlay texts and
// the settings thread. The last one to end runs the teardown: the search rules store, the
// rating cache (which saves itself), the texts, and the settings thread, which is given 500 ms
// to end. Both run under moduleLock, so they never overlap; a later first object runs the
// start-up again.
//
// Intervals (production values by default; the environment may set others, for tests):
//   ZEL_SETTINGS_INTERVAL_MS    time between two settings cycles, 600000 (ten minutes)
//   ZEL_CACHE_SAVE_INTERVAL_MS  age of the cache's registry copy after which a download during
//                               a navigation saves it again, 600000 (ten minutes)
// Both are measured with GetTickCount, so ZelAdvanceClock moves them on as well.
#pragma once
#include <windows.h>
#include <zel/text.h>

#include <string>

// objectCount + 1 under moduleLock, with the start-up for the first object. Failures inside the
// start-up are silent; this never throws.
void AddonObjectCreated();
// objectCount - 1 under moduleLock, with the teardown for the last object.
void AddonObjectDestroyed();

// Start-up step: the values under Software\Tamur Software\ZEL of the current user: "Random
// Ratings" and "Flush Ratings" set testMode and flushRatings; an "AddonVersion" whose first 8
// characters are not GetBuildVersion()'s is replaced by it, and then the rating cache's and
// the search rules' registry copies ("RatingStorage", "RulesVersion", "SearchRules") are
// deleted. Also turns noPopups off.
// The four writes are made in one batch. When they cannot be (another process holds the
// registry), RecordPendingVersion makes them again, before the rating cache is saved.
void ApplyRegistrySettings();
// After a start-up that found another version but could not record it: writes "AddonVersion"
// and deletes the three copies (one batch), so that what is saved next counts as this version's.
// Does nothing otherwise.
void RecordPendingVersion();

// "res://" and the module's path with each backslash written as "%5C"; empty when the module's
// path cannot be read.
zel::OleString BuildModuleResourceBase(HMODULE module);

DWORD SettingsIntervalMs();
DWORD CacheSaveIntervalMs();

// Whether a settings thread of the add-on runs now (one started by a start-up and not yet
// stopped by a teardown).
bool SettingsThreadRunning();

// Waits for settings threads that a teardown gave up waiting for (they end within moments of
// their stop, once their exchange is interrupted). Run when the module is unloaded, so that no
// thread still runs its code.
void JoinAbandonedSettingsThreads();
