// The test server module: one class, TestThing, that may be aggregated, with the four exports
// of an in-process server.
#include <atlcom.h>
#include <windows.h>
#include <zel/text.h>

#include <cstdlib>

#include "TestServer.h"

namespace {

CComModule _Module;

// Objects of this module alive now, to show when creation and destruction run.
LONG liveObjects = 0;

class CTestThing : public CComObjectRootEx<CComMultiThreadModel>,
                   public CComCoClass<CTestThing, &CLSID_TestThing>,
                   public IDispatchImpl<ITestThing, &__uuidof(ITestThing), &LIBID_TestServerLib>,
                   public ITestOther {
 public:
  DECLARE_REGISTRY_RESOURCEID(101)
  DECLARE_PROTECT_FINAL_CONSTRUCT()

  BEGIN_COM_MAP(CTestThing)
  COM_INTERFACE_ENTRY(ITestThing)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ITestOther)
  END_COM_MAP()

  CTestThing() { InterlockedIncrement(&liveObjects); }
  virtual ~CTestThing() { InterlockedDecrement(&liveObjects); }

  // A refusal on request shows that a failed construction leaves nothing behind.
  HRESULT FinalConstruct() { return std::getenv("ZEL_TEST_SERVER_REFUSE") ? E_ACCESSDENIED : S_OK; }

  HRESULT STDMETHODCALLTYPE Add(LONG value, LONG* out) override {
    if (!out) return E_POINTER;
    *out = value + liveObjects;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Name(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(ZT("test thing"));
    return *name ? S_OK : E_OUTOFMEMORY;
  }
};

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_TestThing, CTestThing)
END_OBJECT_MAP()

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    _Module.Init(ObjectMap, instance, &LIBID_TestServerLib);
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    _Module.Term();
  }
  return TRUE;
}

EXPORT HRESULT DllCanUnloadNow() { return _Module.DllCanUnloadNow(); }

EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _Module.GetClassObject(rclsid, riid, ppv);
}

EXPORT HRESULT DllRegisterServer() { return _Module.RegisterServer(TRUE); }

EXPORT HRESULT DllUnregisterServer() { return _Module.UnregisterServer(TRUE); }

// The count of live objects, for tests that watch construction and destruction.
EXPORT LONG TestServerLiveObjects() { return liveObjects; }
