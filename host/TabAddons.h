// What the shell keeps on each tab's thread: the add-on objects it created for the tab, and a
// watcher of the tab's browser events that notes failed top-level navigations.
//
// Everything here is made, called and destroyed on the tab's user-interface thread, except the
// watcher's TakeFailures, which any thread may call.
#pragma once
#include <atlbase.h>
#include <exdisp.h>
#include <shobjidl.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Addons.h"

namespace zel::host {

// A DWebBrowserEvents2 sink on one tab's browser.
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

// The add-on objects of one tab.
class TabAddons {
 public:
  TabAddons() = default;
  ~TabAddons() { Unload(); }
  TabAddons(const TabAddons&) = delete;
  TabAddons& operator=(const TabAddons&) = delete;

  // Tells the browser which band object belongs to a class id, before the band is sited.
  using AttachBand = std::function<void(const std::u16string& clsid, IDeskBand* band)>;

  // Creates every registered add-on (CoCreateInstance) and gives it the tab's site, as the
  // browser does; a toolbar's band window is asked for and kept. Problems are added to *errors.
  void Load(const std::vector<RegisteredAddon>& addons, IUnknown* site, const AttachBand& attach,
            std::vector<std::string>* errors);
  // Takes every add-on's site away and releases it.
  void Unload();

  // The first toolbar band: its object and its window (null without one).
  IDeskBand* band() const { return band_; }
  HWND bandWindow() const { return bandWindow_; }
  const std::u16string& bandClsid() const { return bandClsid_; }

 private:
  struct Loaded {
    CComPtr<IObjectWithSite> object;
    CComPtr<IDeskBand> band;
  };
  std::vector<Loaded> loaded_;
  CComPtr<IDeskBand> band_;
  HWND bandWindow_ = nullptr;
  std::u16string bandClsid_;
};

// A failed navigation's status (an INET_E_* code) in words.
std::string DescribeNavigationError(LONG status);

}  // namespace zel::host
