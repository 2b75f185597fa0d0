// The client of the suite's local security service: it finds the port the service listens on,
// reads the add-on's four settings from the suite's configuration and sends it commands. The
// service speaks protocol-buffer messages over HTTP POST on 127.0.0.1 (ports 7754, 18821 and
// 27275, in that order; ZEL_LOCAL_PORTS, a comma-separated list, replaces them for tests).
//
// Every exchange is synchronous, on the calling thread: a fresh "Msxml2.XMLHTTP.3.0" request
// object, POST with "Content-Length", "Content-Type: application/octet-stream" and
// "pragma: no-cache", the serialized message as the body; it has succeeded when send succeeds
// and the status is 200. Exchanges hold localLock, so they never overlap, whichever thread runs
// them (the settings thread, or the popup's user-interface thread for the Vaultex command).
//
// The operations work on the process-wide state of core/LocalState.h and need no instance.
// Building a message whose text cannot be allocated throws CAtlException(E_OUTOFMEMORY), as
// elsewhere in the module; RunSettingsCycle and the two Vaultex commands end quietly instead.
//
// Interruption. InterruptLocalExchange ends the exchange in flight from another thread: it fails
// at once, its operation lets localLock go and leaves the client state and the settings as they
// were. While settingsStop is set no exchange starts, so the teardown sets that flag first and
// then interrupts: the settings cycle is then over within moments, whatever the service does.
#pragma once
#include <atlbase.h>
#include <oleauto.h>
#include <zel/text.h>

#include <string>
#include <string_view>

#include "core/Helpers.h"
#include "core/LocalState.h"
#include "net/Query.h"

class CLocalQuery : public CQuery {
 public:
  // Tries the ports in order and keeps the first that answers the probe command: localBase,
  // commandUrl, getPropertyUrl, updateUrl and localPresent. False when none answered; the client
  // state is then left as it was, so that a service found earlier stays in use.
  static bool ProbeLocalService();

  // The configuration value of key, or defaultValue when there is no service yet, the key is
  // over 1023 bytes of UTF-8, the exchange fails or the reply carries no value.
  static zel::OleString GetProperty(zel::OleStringView key, zel::OleStringView defaultValue);

  // Sends a serialized All.Command.Request (size bytes, from SerializeToBody) to commandUrl; the
  // reply body is not read. False without sending while no service was found.
  static bool SendCommand(const VARIANT& body, ULONG size);
  // Whether the service accepts the Vaultex query command.
  static bool QueryVaultex();
  // Asks the suite to open address in Vaultex. False without sending when its UTF-8 form is over
  // 1023 bytes (or is not valid text).
  static bool OpenInVaultex(BSTR address);

  // Reads the four settings in order ("enabled", then "noPopups", "phishingFilter" and
  // "vaultexOffer") and tells currentTab the on/off state after the first. A setting whose read
  // was interrupted keeps its value, and the rest are not read.
  static void ReadSettings();
  // ProbeLocalService, then ReadSettings; the settings thread's work every ten minutes.
  static void RunSettingsCycle();

  // Ends the exchange in flight, if any. Any thread; returns at once.
  static void InterruptLocalExchange();

 private:
  enum class Outcome { kSucceeded, kFailed, kInterrupted };
  static Outcome Exchange(IXMLHTTPRequest* request, const zel::OleString& url, const VARIANT& body,
                          ULONG size) ZEL_REQUIRES(localLock);
  static Outcome ReadProperty(zel::OleStringView key, zel::OleString* value);
  static Outcome Command(const VARIANT& body, ULONG size);
  static Outcome QueryVaultexCommand();
};
