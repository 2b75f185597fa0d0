// Process-wide state of the link to the local security service, and the four settings read
// from it. Shared by every browser window of the process.
#pragma once
#include <atlbase.h>
#include <windows.h>
#include <zel/locks.h>
#include <zel/text.h>

#include <atomic>
#include <string>

// Held around every exchange with the local service. The client addresses below are written
// only under it (by the settings thread).
extern CComCriticalSection localLock;
// Also held, briefly, where the client addresses are written, and never across an exchange: the
// tab's thread reads localPresent and updateUrl under it alone, so that a service that answers
// slowly never holds that thread up. Taken after localLock, never before it.
extern zel::Mutex localAddressLock;
// "http://127.0.0.1:<port>" of the port that answered, or empty; the other addresses follow it.
// The exchanges read these under localLock.
extern zel::OleString localBase ZEL_GUARDED_BY(localLock);
extern zel::OleString commandUrl ZEL_GUARDED_BY(localLock);
extern zel::OleString getPropertyUrl ZEL_GUARDED_BY(localLock);
// Written under both locks; the update request reads them under localAddressLock.
extern zel::OleString updateUrl ZEL_GUARDED_BY(localAddressLock);
// Set once a port has answered, never cleared.
extern bool localPresent ZEL_GUARDED_BY(localAddressLock);

// Written by the settings cycle, read without a lock anywhere.
extern std::atomic<int> enabled;         // the add-on's on/off switch
extern std::atomic<int> noPopups;        // no hover card on search-result pages
extern std::atomic<int> phishingFilter;  // check every page against the phishing service
extern std::atomic<int> vaultexOffer;    // the popup may offer the Vaultex switch

// The settings thread's stop flag: cleared by the start-up before the thread starts, set by the
// teardown. While it is set no exchange with the local service starts, and a settings cycle
// gives up before its next exchange. To end a cycle at once the teardown sets it and then calls
// CLocalQuery::InterruptLocalExchange (local/LocalQuery.h) for the exchange in flight.
extern std::atomic<bool> settingsStop;
