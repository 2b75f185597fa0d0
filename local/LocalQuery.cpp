#include "local/LocalQuery.h"

#include <zel/locks.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/LocalState.h"
#include "core/ModuleGlobals.h"
#include "core/NoThrow.h"
#include "net/QueryOwners.h"
#include "proto/Body.h"
#include "zel_gpb.pb.h"

namespace {

using zel_gpb::All;

constexpr const OLECHAR* kEnabledKey = ZT("tamurcfg://tamur5/Common/LumvexControl");
constexpr const OLECHAR* kNoPopupsKey = ZT("tamurcfg://tamur5/Common/LumvexNoPopups");
constexpr const OLECHAR* kPhishingFilterKey = ZT("tamurcfg://tamur5/Common/LumvexPhishingFilter");
constexpr const OLECHAR* kVaultexKey = ZT("tamurcfg://tamur5/Common/LumvexVaultex");

// Keys and addresses go into a buffer of 1024 bytes with their terminating zero.
constexpr size_t kMaxTextBytes = 1023;

// The request object of the exchange in flight, for InterruptLocalExchange. A lock of its own:
// localLock is held by the exchange that is to be interrupted.
zel::Mutex exchangeMutex;
CComPtr<IXMLHTTPRequest> exchangeInFlight ZEL_GUARDED_BY(exchangeMutex);

zel::OleString Decimal(unsigned long number) {
  zel::OleString digits;
  for (char c : std::to_string(number)) digits += static_cast<OLECHAR>(c);
  return digits;
}

// The ports to try, in order. Items of ZEL_LOCAL_PORTS that are not port numbers are skipped;
// without a usable one the fixed three apply.
std::vector<zel::OleString> LocalPorts() {
  std::vector<zel::OleString> ports;
  if (const char* list = std::getenv("ZEL_LOCAL_PORTS")) {
    const std::string text(list);
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(',', start);
      if (end == std::string::npos) end = text.size();
      const std::string item = text.substr(start, end - start);
      char* rest = nullptr;
      const unsigned long port = std::strtoul(item.c_str(), &rest, 10);
      if (!item.empty() && item[0] >= '0' && item[0] <= '9' && *rest == '\0' && port > 0 &&
          port <= 65535)
        ports.push_back(Decimal(port));
      start = end + 1;
    }
  }
  if (ports.empty()) ports = {ZT("7754"), ZT("18821"), ZT("27275")};
  return ports;
}

zel::OleString FromAnsi(const std::string& text) {
  if (text.size() > INT_MAX) AtlThrow(E_OUTOFMEMORY);
  return zel::FromCodePage(text, CP_THREAD_ACP);
}

// The reply of an exchange is read and dropped: the service's headers and text say nothing the
// add-on uses.
void DiscardReply(IXMLHTTPRequest* request, bool text) {
  CComBSTR headers;
  request->getAllResponseHeaders(&headers);
  if (text) {
    CComBSTR body;
    request->get_responseText(&body);
  }
}

// Takes moduleLock, unless the settings cycle is stopped first: the teardown holds the lock
// while it waits for this thread to end, and a cycle that is being stopped must not queue up
// behind it. (The analysis cannot see that TryEnterCriticalSection takes the section.)
bool TakeModuleLockUnlessStopped() ZEL_TRY_ACQUIRE(true, moduleLock) ZEL_NO_THREAD_SAFETY_ANALYSIS {
  while (!TryEnterCriticalSection(&moduleLock.m_sec)) {
    if (settingsStop) return false;
    Sleep(1);
  }
  return true;
}

void TellCurrentTab(bool on) {
  if (!TakeModuleLockUnlessStopped()) return;
  // Let go however the report ends.
  zel::AdoptedLock<CComCriticalSection> guard(moduleLock);
  if (currentTab) currentTab->PostEnabled(on);
}

}  // namespace

CLocalQuery::Outcome CLocalQuery::Exchange(IXMLHTTPRequest* request, const zel::OleString& url,
                                           const VARIANT& body, ULONG size) {
  CComVariant synchronous(false), user, password;
  if (FAILED(request->open(CComBSTR(ZT("POST")), CComBSTR(url), synchronous, user, password)))
    return Outcome::kFailed;
  request->setRequestHeader(CComBSTR(ZT("Content-Length")), CComBSTR(Decimal(size)));
  request->setRequestHeader(CComBSTR(ZT("Content-Type")), CComBSTR(ZT("application/octet-stream")));
  request->setRequestHeader(CComBSTR(ZT("pragma")), CComBSTR(ZT("no-cache")));
  {
    // Checked under the same lock that InterruptLocalExchange takes: a stop that came before
    // this point is seen here, one that comes after finds the request to abort.
    zel::MutexLock guard(exchangeMutex);
    if (settingsStop) return Outcome::kInterrupted;
    exchangeInFlight = request;
  }
  const HRESULT sent = request->send(body);
  {
    zel::MutexLock guard(exchangeMutex);
    exchangeInFlight.Release();
  }
  if (sent == E_ABORT) return Outcome::kInterrupted;
  LONG status = 0;
  if (FAILED(sent) || FAILED(request->get_status(&status)) || status != 200)
    return Outcome::kFailed;
  return Outcome::kSucceeded;
}

void CLocalQuery::InterruptLocalExchange() {
  zel::MutexLock guard(exchangeMutex);
  if (exchangeInFlight) exchangeInFlight->abort();
}

bool CLocalQuery::ProbeLocalService() {
  All::Command::Request probe;
  probe.set_type(All::Command::CMD_PROBE);
  CComVariant body;
  const ULONG size = SerializeToBody(probe, &body);
  if (size == 0) return false;
  const std::vector<zel::OleString> ports = LocalPorts();
  CComCritSecLock<CComCriticalSection> guard(localLock);
  for (const zel::OleString& port : ports) {
    if (settingsStop) return false;
    CComPtr<IXMLHTTPRequest> request = CreateRequestObject();
    if (!request) continue;
    const zel::OleString base = ZT("http://127.0.0.1:") + port;
    const Outcome outcome = Exchange(request, base + ZT("/command"), body, size);
    if (outcome == Outcome::kInterrupted) return false;
    if (outcome != Outcome::kSucceeded) continue;
    DiscardReply(request, true);
    zel::MutexLock addresses(localAddressLock);
    localBase = base;
    commandUrl = base + ZT("/command");
    getPropertyUrl = base + ZT("/getproperty");
    updateUrl = base + ZT("/v1/update");
    localPresent = true;
    return true;
  }
  return false;
}

CLocalQuery::Outcome CLocalQuery::ReadProperty(zel::OleStringView key, zel::OleString* value) {
  CComCritSecLock<CComCriticalSection> guard(localLock);
  if (getPropertyUrl.empty()) return Outcome::kFailed;
  CComPtr<IXMLHTTPRequest> request = CreateRequestObject();
  if (!request) return Outcome::kFailed;
  All::GetProperty::Request question;
  if (!ToUtf8Field(key, kMaxTextBytes, question.mutable_key())) return Outcome::kFailed;
  CComVariant body;
  const ULONG size = SerializeToBody(question, &body);
  if (size == 0) return Outcome::kFailed;
  const Outcome outcome = Exchange(request, getPropertyUrl, body, size);
  if (outcome != Outcome::kSucceeded) return outcome;
  DiscardReply(request, false);
  CComVariant replyBody;
  All::GetProperty::Response reply;
  if (FAILED(request->get_responseBody(&replyBody)) || !ParseFromBody(replyBody, &reply) ||
      !reply.has_value())
    return Outcome::kFailed;
  *value = FromAnsi(reply.value());
  return Outcome::kSucceeded;
}

zel::OleString CLocalQuery::GetProperty(zel::OleStringView key, zel::OleStringView defaultValue) {
  zel::OleString result(defaultValue);
  zel::OleString value;
  if (ReadProperty(key, &value) == Outcome::kSucceeded) result = std::move(value);
  return result;
}

// Takes localLock itself and hands back the full Outcome, which ReadSettings needs for the Vaultex
// query; SendCommand reduces it to a bool.
CLocalQuery::Outcome CLocalQuery::Command(const VARIANT& body, ULONG size) {
  CComCritSecLock<CComCriticalSection> guard(localLock);
  if (commandUrl.empty()) return Outcome::kFailed;
  CComPtr<IXMLHTTPRequest> request = CreateRequestObject();
  if (!request) return Outcome::kFailed;
  const Outcome outcome = Exchange(request, commandUrl, body, size);
  if (outcome == Outcome::kSucceeded) DiscardReply(request, true);
  return outcome;
}

bool CLocalQuery::SendCommand(const VARIANT& body, ULONG size) {
  return Command(body, size) == Outcome::kSucceeded;
}

CLocalQuery::Outcome CLocalQuery::QueryVaultexCommand() {
  All::Command::Request query;
  query.set_type(All::Command::CMD_QUERY_VAULTEX);
  CComVariant body;
  const ULONG size = SerializeToBody(query, &body);
  if (size == 0) return Outcome::kFailed;
  return Command(body, size);
}

bool CLocalQuery::QueryVaultex() {
  return CallNoThrow(false, [] { return QueryVaultexCommand() == Outcome::kSucceeded; });
}

bool CLocalQuery::OpenInVaultex(BSTR address) {
  return CallNoThrow(false, [address] {
    All::Command::Request open;
    std::string utf8;
    if (!ToUtf8Field({address ? address : ZT(""), SysStringLen(address)}, kMaxTextBytes, &utf8))
      return false;
    open.set_type(All::Command::CMD_OPEN_IN_VAULTEX);
    open.add_args(std::move(utf8));
    CComVariant body;
    const ULONG size = SerializeToBody(open, &body);
    return size != 0 && SendCommand(body, size);
  });
}

void CLocalQuery::ReadSettings() {
  // Each setting is written once, with its final value: readers on other threads never see a
  // number that is not the setting's.
  auto read = [](const OLECHAR* key, const OLECHAR* defaultValue, int* number) {
    if (settingsStop) return false;
    zel::OleString value(defaultValue);
    zel::OleString found;
    const Outcome outcome = ReadProperty(key, &found);
    if (outcome == Outcome::kInterrupted) return false;
    if (outcome == Outcome::kSucceeded) value = std::move(found);
    *number = SettingNumber(value);
    return true;
  };
  int number = 0;
  if (!read(kEnabledKey, ZT("1"), &number)) return;
  enabled = number;
  TellCurrentTab(number != 0);
  if (!read(kNoPopupsKey, ZT("0"), &number)) return;
  noPopups = number;
  if (!read(kPhishingFilterKey, ZT("1"), &number)) return;
  phishingFilter = number;
  if (!read(kVaultexKey, ZT("0"), &number)) return;
  if (number != 0) {
    if (settingsStop) return;
    const Outcome outcome = QueryVaultexCommand();
    if (outcome == Outcome::kInterrupted) return;
    number = outcome == Outcome::kSucceeded ? 1 : 0;
  }
  vaultexOffer = number;
}

void CLocalQuery::RunSettingsCycle() {
  CallNoThrow(false, [] {
    if (settingsStop) return false;
    // The result is ignored on purpose: after a failed probe the reads use the service found
    // earlier or, if there was none, give each setting its default.
    ProbeLocalService();
    if (settingsStop) return false;
    ReadSettings();
    return true;
  });
}
