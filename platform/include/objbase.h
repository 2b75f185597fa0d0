// COM run time: apartments, class objects, CoCreateInstance, ProgIDs.
#pragma once
#include <oleauto.h>

enum COINIT {
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_MULTITHREADED = 0x0,
  COINIT_DISABLE_OLE1DDE = 0x4,
};
enum CLSCTX {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_ALL = 0x17,
};

WINOLEAPI CoInitialize(LPVOID pvReserved);
WINOLEAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
WINOLEAPI_(void) CoUninitialize();
// Classes come from the platform's built-in table (ZelRegisterBuiltinClass), else from an
// in-process server registered under HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (default
// value: the module's path). Such a module is loaded with LoadLibraryW on first use and asked for
// its class object through its export DllGetClassObject; it stays loaded until
// CoFreeUnusedLibraries finds that its DllCanUnloadNow answers S_OK. A class that is in neither
// place gives REGDB_E_CLASSNOTREG; a module that cannot be loaded the error of LoadLibraryW as
// an HRESULT; a module without DllGetClassObject CO_E_ERRORINDLL. A module's DllMain must not
// call these functions.
WINOLEAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                           LPVOID* ppv);
WINOLEAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                           LPVOID* ppv);
// Unloads the in-process servers loaded by CoGetClassObject whose DllCanUnloadNow gives S_OK.
WINOLEAPI_(void) CoFreeUnusedLibraries();
WINOLEAPI_(void) CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);
// The built-in table first, then the default value of HKEY_CLASSES_ROOT\<ProgID>\CLSID.
WINOLEAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
WINOLEAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
WINOLEAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
WINOLEAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb);
WINOLEAPI_(void) CoTaskMemFree(LPVOID pv);
