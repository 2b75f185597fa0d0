// Apartments, the built-in class table, registered in-process servers and GUID texts.
#include <objbase.h>
#include <windows.h>
#include <zel/ascii.h>
#include <zel/com.h>
#include <zel/hex.h>
#include <zel/text.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ServerSupport.h"

namespace {

// Finds and creates COM objects by class id from two sources: factories registered within the
// process, and DLLs whose path stands in the registry. CoCreateInstance goes through
// CoGetClassObject, which asks the built-in table first and turns to a DLL only when that has no
// entry. Each of the two tables has its own lock, and CoFreeUnusedLibraries drops the DLLs that
// agree to go. Other functions keep a per-thread apartment count and convert class ids from and to
// text.
struct BuiltinClass {
  CLSID clsid;
  zel::OleString progId;
  IClassFactory* factory;
};

std::mutex& TableLock() {
  static std::mutex m;
  return m;
}
std::vector<BuiltinClass>& Table() {
  static auto* table = new std::vector<BuiltinClass>;  // lives for the whole process
  return *table;
}

thread_local int apartmentCount = 0;

// Returns the factory without adding a reference. It stays valid after the lock is released
// because entries are never removed and each holds a reference taken at registration.
IClassFactory* FindFactory(REFCLSID clsid) {
  std::lock_guard<std::mutex> lock(TableLock());
  for (auto& c : Table()) {
    if (c.clsid == clsid) return c.factory;
  }
  return nullptr;
}

// In-process servers loaded for their classes: one LoadLibraryW reference each, kept until
// CoFreeUnusedLibraries. The lock is held across loading, DllGetClassObject and unloading, so a
// server is never unloaded while a class object is being handed out.
typedef HRESULT (*DllGetClassObjectProc)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*DllCanUnloadNowProc)();

struct Server {
  HMODULE module;
  DllGetClassObjectProc getClassObject;
  DllCanUnloadNowProc canUnloadNow;  // null: stays loaded
};

// Recursive because a server's own code runs while the lock is held and may ask for another class
// on the same thread, which would deadlock on a plain mutex.
std::recursive_mutex& ServerLock() {
  static std::recursive_mutex m;
  return m;
}
std::map<zel::OleString, Server>& Servers() {  // by the path registered
  static auto* servers = new std::map<zel::OleString, Server>;
  return *servers;
}

HRESULT LastErrorResult(HRESULT fallback) {
  DWORD e = GetLastError();
  return e ? HRESULT_FROM_WIN32(e) : fallback;
}

// The class object of a registered in-process server.
HRESULT GetRegisteredClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  std::optional<zel::OleString> path = zel::com::ReadRegistryText(
      HKEY_CLASSES_ROOT, ZT("CLSID\\") + zel::com::GuidText(clsid) + ZT("\\InprocServer32"),
      nullptr);
  if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
  std::lock_guard<std::recursive_mutex> lock(ServerLock());
  // Keyed by path, so several classes registered with the same path text share one module and one
  // load reference.
  auto it = Servers().find(*path);
  if (it == Servers().end()) {
    // Cleared first so that an error left by an earlier call is not taken for the reason this load
    // failed; if none is set, the result is CO_E_DLLNOTFOUND.
    SetLastError(0);
    HMODULE module = LoadLibraryW(path->c_str());
    if (!module) return LastErrorResult(CO_E_DLLNOTFOUND);
    auto get = reinterpret_cast<DllGetClassObjectProc>(GetProcAddress(module, "DllGetClassObject"));
    if (!get) {
      FreeLibrary(module);
      return CO_E_ERRORINDLL;
    }
    auto canUnload =
        reinterpret_cast<DllCanUnloadNowProc>(GetProcAddress(module, "DllCanUnloadNow"));
    it = Servers().emplace(*path, Server{module, get, canUnload}).first;
  }
  return it->second.getClassObject(clsid, riid, ppv);
}

}  // namespace

// The first call on a thread returns S_OK and nested ones S_FALSE. Both are successes, and both
// raise the count that CoUninitialize lowers.
HRESULT CoInitializeEx(LPVOID, DWORD) { return apartmentCount++ ? S_FALSE : S_OK; }
HRESULT CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}
void CoUninitialize() {
  if (apartmentCount > 0) --apartmentCount;
}

// malloc(0) may return null, so a request for 0 bytes takes 1 and null is left to mean out of
// memory.
LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
void CoTaskMemFree(LPVOID pv) { std::free(pv); }

HRESULT ZelRegisterBuiltinClass(REFCLSID rclsid, LPCOLESTR progId, IClassFactory* factory) {
  if (!factory) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(TableLock());
  for (auto& c : Table()) {
    // The first registration of a class id wins; a later one changes nothing and takes no
    // reference to its factory.
    if (c.clsid == rclsid) return S_FALSE;
  }
  factory->AddRef();
  Table().push_back({rclsid, progId ? progId : ZT(""), factory});
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  if (IClassFactory* factory = FindFactory(rclsid)) return factory->QueryInterface(riid, ppv);
  // A caller that allows only CLSCTX_INPROC_HANDLER can get a built-in class but never causes a
  // DLL to be loaded.
  if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  return GetRegisteredClassObject(rclsid, riid, ppv);
}

void CoFreeUnusedLibraries() {
  std::lock_guard<std::recursive_mutex> lock(ServerLock());
  for (auto it = Servers().begin(); it != Servers().end();) {
    // Copied because erase destroys the entry, while its module handle is still needed for
    // FreeLibrary.
    Server server = it->second;
    if (server.canUnloadNow && server.canUnloadNow() == S_OK) {
      it = Servers().erase(it);
      FreeLibrary(server.module);
    } else {
      ++it;
    }
  }
}

void CoFreeUnusedLibrariesEx(DWORD, DWORD) { CoFreeUnusedLibraries(); }

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  // The factory was needed only for this one call, so its reference goes back whether or not the
  // creation succeeded.
  factory->Release();
  return hr;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!lpsz || !pclsid) return E_INVALIDARG;
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  zel::OleStringView s(lpsz);
  // The length is tested first, so the fixed indexes that follow, up to 37, are in range.
  if (s.size() != 38 || s[0] != ZT('{') || s[37] != ZT('}') || s[9] != ZT('-') ||
      s[14] != ZT('-') || s[19] != ZT('-') || s[24] != ZT('-'))
    return CO_E_CLASSSTRING;
  // Reads count hex digits from pos, highest first: "1F" gives 1 * 16 + 15 = 31. It fails at the
  // first character that is not a hex digit.
  auto hex = [&](size_t pos, size_t count, uint64_t* out) {
    uint64_t v = 0;
    for (size_t i = 0; i < count; ++i) {
      int d = zel::HexDigitValue(s[pos + i]);
      if (d < 0) return false;
      v = v * 16 + static_cast<uint64_t>(d);
    }
    *out = v;
    return true;
  };
  uint64_t d1, d2, d3, b;
  // Filled in locally, so *pclsid is left untouched when a later digit turns out to be bad.
  GUID g{};
  if (!hex(1, 8, &d1) || !hex(10, 4, &d2) || !hex(15, 4, &d3)) return CO_E_CLASSSTRING;
  g.Data1 = static_cast<uint32_t>(d1);
  g.Data2 = static_cast<uint16_t>(d2);
  g.Data3 = static_cast<uint16_t>(d3);
  // Where each byte of Data4 starts in the text: two before the dash at 24, six after it.
  static const size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!hex(pos[i], 2, &b)) return CO_E_CLASSSTRING;
    g.Data4[i] = static_cast<uint8_t>(b);
  }
  *pclsid = g;
  return S_OK;
}

int StringFromGUID2(REFGUID g, LPOLESTR lpsz, int cchMax) {
  // The text takes 38 characters and a null; the 39 returned on success counts that null, and a
  // smaller buffer gets nothing written.
  if (!lpsz || cchMax < 39) return 0;
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  for (int i = 0; i < 39; ++i) lpsz[i] = static_cast<OLECHAR>(buf[i]);
  return 39;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> lock(TableLock());
    for (auto& c : Table()) {
      // Built-in names are matched without regard to ASCII case and take precedence over the
      // registry.
      if (zel::AsciiEqualsIgnoreCase(c.progId, lpszProgID)) {
        *lpclsid = c.clsid;
        return S_OK;
      }
    }
  }
  zel::OleStringView progId(lpszProgID);
  // An empty name or one with a backslash would name some other key.
  if (progId.empty() || progId.find(ZT('\\')) != zel::OleStringView::npos) return CO_E_CLASSSTRING;
  // For the name "A.B" this reads the key "A.B\CLSID", whose text must be a class id in braces.
  std::optional<zel::OleString> text = zel::com::ReadRegistryText(
      HKEY_CLASSES_ROOT, zel::OleString(progId) + ZT("\\CLSID"), nullptr);
  CLSID clsid;
  // A missing key and a malformed class id give the same error, and *lpclsid is not written in
  // either case.
  if (!text || FAILED(CLSIDFromString(text->c_str(), &clsid))) return CO_E_CLASSSTRING;
  *lpclsid = clsid;
  return S_OK;
}
