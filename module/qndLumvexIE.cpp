// The module qndLumvexIE: an in-process COM server with the one class CZelBar, which the browser
// loads as a toolbar band and as a browser helper object.
#include <atlcom.h>
#include <windows.h>
#include <zel/text.h>

#include <string>
#include <utility>

#include "browser/Startup.h"
#include "browser/ZelBar.h"
#include "core/LocalState.h"
#include "core/ModuleGlobals.h"
#include "core/NoThrow.h"
#include "net/AccountState.h"

namespace {

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_ZelBar, CZelBar)
END_OBJECT_MAP()

// Where the browser finds its toolbars: a value named by the band's class identifier.
constexpr const OLECHAR* kToolbarKey = ZT("Software\\Microsoft\\Internet Explorer\\Toolbar");

// The band's class identifier in registry form, as the registry script spells it.
zel::OleString BandClassText() {
  OLECHAR text[39];
  StringFromGUID2(CLSID_ZelBar, text, 39);
  return text;
}

// Windows Explorer loads helper objects too; the add-on has no business there. A path whose
// name cannot be read is let through.
bool HostIsExplorer() {
  zel::OleString path(MAX_PATH, ZT('\0'));
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return false;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // a long path is read whole, so its name is the real one
  }
  // Either separator: a path may be written the Windows way or this platform's way.
  size_t slash = path.find_last_of(ZT("\\/"));
  zel::OleString name = slash == zel::OleString::npos ? path : path.substr(slash + 1);
  return lstrcmpiW(name.c_str(), ZT("explorer.exe")) == 0;
}

// The account state is read when the module is loaded, before any add-on object exists, and
// written back when it is unloaded; the loader runs both, from the registry the process is
// configured with then.
struct AccountStateLifetime {
  AccountStateLifetime() { CallNoThrow(LoadAccountState); }
  ~AccountStateLifetime() { CallNoThrow(SaveAccountState); }
} accountStateLifetime;

// moduleLock and localLock are made when the module's image is set up, just before the first
// attach, and deleted at the detach. Should the loader keep the image mapped after that, the
// next attach finds them deleted and makes them again.
BOOL ModuleMain(HINSTANCE instance, DWORD reason) {
  static bool locksDeleted = false;
  if (reason == DLL_PROCESS_ATTACH) {
    if (HostIsExplorer()) return FALSE;
    if (std::exchange(locksDeleted, false)) {
      moduleLock.Init();
      localLock.Init();
    }
    _Module.Init(ObjectMap, instance, &LIBID_qndLumvexIELib);
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    JoinAbandonedSettingsThreads();
    UnregisterWindowClasses(instance);
    _Module.Term();
    if (!locksDeleted) {
      moduleLock.Term();
      localLock.Term();
      locksDeleted = true;
    }
  }
  return TRUE;
}

}  // namespace

// The loader's calls and the exported functions are where the platform enters the module:
// nothing thrown inside goes further (core/NoThrow.h).

EXTERN_C BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  return CallNoThrow(BOOL{FALSE}, [&] { return ModuleMain(instance, reason); });
}

STDAPI DllCanUnloadNow() { return _Module.DllCanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return CallNoThrow([&] { return _Module.GetClassObject(rclsid, riid, ppv); });
}

STDAPI DllRegisterServer() {
  return CallNoThrow([] {
    {
      CRegKey key;
      if (key.Create(HKEY_LOCAL_MACHINE, kToolbarKey, nullptr, REG_OPTION_NON_VOLATILE,
                     KEY_WRITE) == ERROR_SUCCESS)
        RegSetValueExW(key, BandClassText().c_str(), 0, REG_BINARY, nullptr, 0);
    }
    return _Module.RegisterServer(TRUE);
  });
}

STDAPI DllUnregisterServer() {
  return CallNoThrow([] {
    {
      CRegKey key;
      if (key.Open(HKEY_LOCAL_MACHINE, kToolbarKey, KEY_WRITE) == ERROR_SUCCESS)
        RegDeleteValueW(key, BandClassText().c_str());
    }
    return _Module.UnregisterServer(TRUE);
  });
}
