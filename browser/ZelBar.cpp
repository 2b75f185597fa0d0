#include "browser/ZelBar.h"

#include <google/protobuf/stubs/common.h>
#include <servprov.h>
#include <shlguid.h>

#include <map>
#include <vector>

#include "browser/Startup.h"
#include "core/LocalState.h"
#include "core/ModuleGlobals.h"
#include "core/NoThrow.h"
#include "ui/HtmlWnd.h"
#include "ui/PopupPage.h"
#include "ui/ReflectionWnd.h"
#include "ui/ZelToolbar.h"

namespace {
constexpr LONG kBandSize = 26;

// The objects sited in each tab, in the order they were sited, by the identity of the tab's
// browser; the first one works for the tab. Objects of one tab share its thread, but the map is
// the process's.
std::map<IUnknown*, std::vector<CZelBar*>>& TabObjects() ZEL_REQUIRES(moduleLock) {
  static std::map<IUnknown*, std::vector<CZelBar*>> tabs;
  return tabs;
}

// The identity of the browser a site belongs to: the one its services name, else the site's
// own; none for a site without a browser.
CComPtr<IUnknown> BrowserIdentity(IUnknown* site) {
  CComPtr<IWebBrowser2> browser;
  if (CComQIPtr<IServiceProvider> services(site); services)
    services->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2,
                           reinterpret_cast<void**>(&browser));
  if (!browser) site->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser));
  CComPtr<IUnknown> identity;
  if (browser) browser->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  return identity;
}
}  // namespace

CZelBar::CZelBar() {
  // Ends the process if the linked protocol-buffer library does not fit the headers this was
  // compiled with.
  GOOGLE_PROTOBUF_VERIFY_VERSION;
  AddonObjectCreated();
}

CZelBar::~CZelBar() {
  // The event source holds a pointer to tabWrapper that does not keep it alive, so the connection
  // must end before that member is destroyed.
  Disconnect();
  AddonObjectDestroyed();
}

void CZelBar::Disconnect() {
  if (connectionPoint) {
    connectionPoint->Unadvise(adviseCookie);
    adviseCookie = 0;
    connectionPoint.Release();
  }
  webBrowser.Release();
  lentSite_.Release();
  if (!tab_) return;
  CZelBar* next = nullptr;
  {
    CComCritSecLock<CComCriticalSection> guard(moduleLock);
    auto found = TabObjects().find(tab_.p);
    if (found != TabObjects().end()) {
      std::vector<CZelBar*>& objects = found->second;
      const bool worked = !objects.empty() && objects.front() == this;
      std::erase(objects, this);
      if (worked && !objects.empty()) next = objects.front();
      if (objects.empty()) TabObjects().erase(found);
    }
  }
  tab_.Release();
  // Outside the lock: taking over makes windows and calls the browser.
  if (next) next->TakeOver();
}

void CZelBar::TakeOver() {
  CComPtr<IUnknown> site = lentSite_;
  lentSite_.Release();
  webBrowser.Release();
  if (site && FAILED(CallNoThrow([&] { return Connect(site); }))) Disconnect();
}

CZelBar* CZelBar::Worker() {
  if (!lentSite_) return this;
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  auto found = TabObjects().find(tab_.p);
  return found == TabObjects().end() || found->second.empty() ? this : found->second.front();
}

HRESULT CZelBar::GetWindow(HWND* phwnd) {
  if (!phwnd) return E_INVALIDARG;
  *phwnd = Worker()->tabWrapper.window.toolbar.m_hWnd;
  return S_OK;
}

HRESULT CZelBar::ContextSensitiveHelp(BOOL fEnterMode) {
  contextHelpMode = fEnterMode;
  return S_OK;
}

HRESULT CZelBar::ShowDW(BOOL fShow) {
  showState = fShow;
  return CallNoThrow([&] {
    if (HWND toolbar = Worker()->tabWrapper.window.toolbar.m_hWnd)
      ::ShowWindow(toolbar, fShow ? SW_SHOW : SW_HIDE);
  });
}

HRESULT CZelBar::CloseDW(DWORD) {
  ShowDW(FALSE);
  return S_OK;
}

HRESULT CZelBar::ResizeBorderDW(LPCRECT, IUnknown*, BOOL) { return E_NOTIMPL; }

HRESULT CZelBar::GetBandInfo(DWORD dwBandID, DWORD dwViewMode, DESKBANDINFO* pdbi) {
  bandId = dwBandID;
  viewMode = dwViewMode;
  if (!pdbi) return E_INVALIDARG;
  // Only the fields the host asks for in dwMask are filled in.
  if (pdbi->dwMask & DBIM_MINSIZE) pdbi->ptMinSize = {kBandSize, kBandSize};
  // A maximum width of -1 means no limit.
  if (pdbi->dwMask & DBIM_MAXSIZE) pdbi->ptMaxSize = {-1, kBandSize};
  if (pdbi->dwMask & DBIM_INTEGRAL) pdbi->ptIntegral = {0, 0};
  if (pdbi->dwMask & DBIM_ACTUAL) pdbi->ptActual = {kBandSize, kBandSize};
  if (pdbi->dwMask & DBIM_MODEFLAGS) pdbi->dwModeFlags = DBIMF_NORMAL;
  pdbi->dwMask &= ~static_cast<DWORD>(DBIM_BKCOLOR);  // the default background
  return S_OK;
}

HRESULT CZelBar::SetSite(IUnknown* pUnkSite) {
  return CallNoThrow([&] { return Site(pUnkSite); });
}

HRESULT CZelBar::Site(IUnknown* pUnkSite) {
  Disconnect();
  if (!pUnkSite) return S_OK;

  tab_ = BrowserIdentity(pUnkSite);
  if (tab_) {
    bool first = false;
    {
      CComCritSecLock<CComCriticalSection> guard(moduleLock);
      std::vector<CZelBar*>& objects = TabObjects()[tab_.p];
      first = objects.empty();
      objects.push_back(this);
    }
    if (!first) {
      // Another object works for this tab: this one lends its window.
      lentSite_ = pUnkSite;
      if (CComQIPtr<IServiceProvider> services(pUnkSite); services)
        services->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2,
                               reinterpret_cast<void**>(&webBrowser));
      parentWindow = nullptr;
      if (CComQIPtr<IOleWindow> siteWindow(pUnkSite); siteWindow)
        siteWindow->GetWindow(&parentWindow);
      return ::IsWindow(parentWindow) ? S_OK : E_FAIL;
    }
  }
  HRESULT hr = Connect(pUnkSite);
  // An object that cannot work for its tab leaves it to the next one.
  if (FAILED(hr)) Disconnect();
  return hr;
}

HRESULT CZelBar::Connect(IUnknown* pUnkSite) {
  parentWindow = nullptr;
  if (CComQIPtr<IOleWindow> siteWindow(pUnkSite); siteWindow) siteWindow->GetWindow(&parentWindow);

  tabWrapper.browser.Release();
  if (SUCCEEDED(pUnkSite->QueryInterface(IID_IWebBrowser2,
                                         reinterpret_cast<void**>(&tabWrapper.browser))) &&
      tabWrapper.browser) {
    tabWrapper.SetEnabled(enabled != 0);
  }

  if (!::IsWindow(parentWindow)) return E_FAIL;
  CZelToolbar& toolbar = tabWrapper.window.toolbar;
  if (!toolbar.m_hWnd) {
    RECT client{};
    ::GetClientRect(parentWindow, &client);
    tabWrapper.window.Create(parentWindow, client, nullptr, WS_CHILD);
  }
  if (!toolbar.m_hWnd) return E_FAIL;

  CComQIPtr<IOleCommandTarget> commands(pUnkSite);
  CComQIPtr<IServiceProvider> services(commands);
  if (!commands || !services) return S_OK;
  services->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2,
                         reinterpret_cast<void**>(&webBrowser));
  toolbar.SetBrowser(webBrowser);

  // Without the connection the object gets no events; SetSite still succeeds.
  CComQIPtr<IConnectionPointContainer> container(webBrowser);
  if (container &&
      SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &connectionPoint)) &&
      connectionPoint &&
      FAILED(
          connectionPoint->Advise(static_cast<DWebBrowserEvents2*>(&tabWrapper), &adviseCookie))) {
    connectionPoint.Release();
    adviseCookie = 0;
  }
  return S_OK;
}

HRESULT CZelBar::GetSite(REFIID riid, void** ppvSite) {
  if (!ppvSite) return E_POINTER;
  *ppvSite = nullptr;
  // Answers from the browser found through the site, not from the site object itself.
  return webBrowser ? webBrowser->QueryInterface(riid, ppvSite) : E_FAIL;
}

// The classes' atoms are registerLock's, which is not taken here: this runs at unload, under
// the loader's lock, when no window of the module is left and no thread registers a class, and
// Register takes the loader's lock while it holds registerLock.
void UnregisterWindowClasses(HINSTANCE module) ZEL_NO_THREAD_SAFETY_ANALYSIS {
  for (CWndClassInfo* info : {&CReflectionWnd::GetWndClassInfo(), &CZelToolbar::GetWndClassInfo(),
                              &CPopupWnd::GetWndClassInfo(), &CHtmlWnd::GetWndClassInfo(),
                              &CTabWrapper::EnabledWindowClass()}) {
    if (!info->m_atom) continue;
    UnregisterClassW(MAKEINTATOM(info->m_atom), module);
    info->m_atom = 0;  // registered again should the module be attached again
  }
}
