// A module with one class registered as a toolbar and as a browser helper object, as the add-on
// is, whose objects write down what the browser does with them: one line per call to the file
// that ZEL_TEST_BAND_LOG names ("create N", "site N" or "site N none", "bandinfo N",
// "window N"), N counting the objects of the process from 1.
#include <atlcom.h>
#include <ocidl.h>
#include <shobjidl.h>
#include <windows.h>
#include <zel/text.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class TestBand;
ZEL_DEFINE_UUID(TestBand, 0x7E3A41C2, 0x58D0, 0x4F6B, 0x9B, 0x2E, 0x1C, 0x4D, 0x7A, 0x90, 0xE6,
                0xB3);

namespace {

constexpr CLSID CLSID_TestBand = __uuidof(TestBand);
constexpr const OLECHAR* kClassText = ZT("{7E3A41C2-58D0-4F6B-9B2E-1C4D7A90E6B3}");
constexpr const OLECHAR* kToolbarKey = ZT("Software\\Microsoft\\Internet Explorer\\Toolbar");
constexpr const OLECHAR* kWindowClass = ZT("ZelTestBand");

CComModule _Module;
LONG objects = 0;

void Note(const std::string& line) {
  const char* path = std::getenv("ZEL_TEST_BAND_LOG");
  if (!path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

LRESULT CALLBACK BandWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class CTestBand : public CComObjectRootEx<CComSingleThreadModel>,
                  public CComCoClass<CTestBand, &CLSID_TestBand>,
                  public IDeskBand,
                  public IObjectWithSite {
 public:
  DECLARE_REGISTRY_RESOURCEID(101)

  BEGIN_COM_MAP(CTestBand)
  COM_INTERFACE_ENTRY(IOleWindow)
  COM_INTERFACE_ENTRY(IDockingWindow)
  COM_INTERFACE_ENTRY(IDeskBand)
  COM_INTERFACE_ENTRY(IObjectWithSite)
  END_COM_MAP()

  CTestBand() : number_(InterlockedIncrement(&objects)) { Note("create " + Number()); }
  virtual ~CTestBand() {
    if (window_) DestroyWindow(window_);
  }

  HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override {
    Note("window " + Number());
    if (!phwnd) return E_INVALIDARG;
    *phwnd = window_;
    return window_ ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ShowDW(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CloseDW(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorderDW(LPCRECT, IUnknown*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBandInfo(DWORD, DWORD, DESKBANDINFO*) override {
    Note("bandinfo " + Number());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override {
    Note("site " + Number() + (site ? "" : " none"));
    CComQIPtr<IOleWindow> siteWindow(site);
    HWND parent = nullptr;
    if (!siteWindow || FAILED(siteWindow->GetWindow(&parent)) || window_) return S_OK;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = BandWindowProc;
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, kWindowClass, ZT(""), WS_CHILD, 0, 0, 26, 26, parent, nullptr,
                              nullptr, nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSite(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_FAIL;
  }

 private:
  std::string Number() const { return std::to_string(number_); }

  const LONG number_;
  HWND window_ = nullptr;
};

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_TestBand, CTestBand)
END_OBJECT_MAP()

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    _Module.Init(ObjectMap, instance);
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

EXPORT HRESULT DllRegisterServer() {
  CRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, kToolbarKey) == ERROR_SUCCESS)
    RegSetValueExW(key, kClassText, 0, REG_BINARY, nullptr, 0);
  return _Module.RegisterServer(FALSE);
}

EXPORT HRESULT DllUnregisterServer() { return _Module.UnregisterServer(FALSE); }
