// What the shell keeps for each tab: the band of the toolbar add-on it loaded into the tab, and a
// watcher of the tab's browser events that notes failed top-level navigations.
//
// A TabParts is made on the tab's thread (in the browser window's tab initializer) and torn down
// there (Detach). bandWindow, bandClsid and the watcher's TakeFailures may be read from any
// thread; the band object itself only on the tab's thread.
#pragma once
#include <atlbase.h>
#include <exdisp.h>
#include <shobjidl.h>
#include <windows.h>
#include <zel/browser.h>
#include <zel/text.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Addons.h"

namespace zel::host {

// A DWebBrowserEvents2 sink on one tab's top-level browser.
class NavigationWatcher final : public DWebBrowserEvents2 {
 public:
  static CComPtr<NavigationWatcher> Create(IWebBrowser2* browser);

  // Connects to the browser's events; false when it offers none.
  bool Connect();
  void Disconnect();
  // Messages about top-level navigations that failed since the last call.
  std::vector<std::string> TakeFailures();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*) override;

 private:
  explicit NavigationWatcher(IWebBrowser2* browser) : browser_(browser) {}
  bool IsTopLevel(const VARIANT& v) const;

  std::atomic<ULONG> refs_{0};
  CComPtr<IWebBrowser2> browser_;
  CComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  std::mutex m_;
  std::vector<std::string> failures_;
};

struct TabParts {
  CComPtr<NavigationWatcher> watcher;
  CComPtr<IDeskBand> band;  // the tab's thread only
  HWND bandWindow = nullptr;
  zel::OleString bandClsid;

  // On the tab's thread: watches the browser and creates each registered add-on once for every
  // role it is registered in (CoCreateInstance), hands each object to the tab, which gives it
  // the tab's site as the browser does, and asks the first toolbar for its band window.
  // Problems go to stderr.
  void Attach(zel::Tab& tab, const std::vector<RegisteredAddon>& addons);
  // On the tab's thread, before the tab closes: the band is closed and the watcher let go. The
  // tab itself takes the site away from its add-ons.
  void Detach();

 private:
  void AttachRole(zel::Tab& tab, const RegisteredAddon& addon, bool asToolbar);
};

// A failed navigation's status (an INET_E_* code) in words.
std::string DescribeNavigationError(LONG status);

}  // namespace zel::host
