// The add-on object, created by the browser for each tab as a toolbar band and as a browser
// helper object: two objects per tab. Setting its site connects its tab wrapper to the tab's
// browser events and creates the band window with the toolbar button. The first object sited in
// a tab works for it; another one sited in the same tab (the same browser) does no work of its
// own and lends the first one's toolbar window as its band window, so that a page is checked,
// asked about and warned once. When the working object leaves the tab, the next one takes over.
// The first object of the process runs the add-on's start-up and the last one its teardown
// (browser/Startup.h).
//
// Threads. Created, used and destroyed on its tab's user-interface thread (an apartment
// thread: the reference count is not interlocked).
#pragma once
#include <atlcom.h>
#include <exdisp.h>
#include <ocidl.h>
#include <shobjidl.h>

#include "browser/TabWrapper.h"
#include "browser/ZelBarIds.h"

class CZelBar : public CComObjectRootEx<CComSingleThreadModel>,
                public CComCoClass<CZelBar, &CLSID_ZelBar>,
                public IDeskBand,
                public IObjectWithSite,
                public IDispatchImpl<IZelBar, &IID_IZelBar, &LIBID_qndLumvexIELib> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_ZELBAR)

  BEGIN_COM_MAP(CZelBar)
  COM_INTERFACE_ENTRY(IZelBar)
  COM_INTERFACE_ENTRY(IOleWindow)
  COM_INTERFACE_ENTRY(IDockingWindow)
  COM_INTERFACE_ENTRY(IObjectWithSite)
  COM_INTERFACE_ENTRY(IDeskBand)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // Checks the protocol-buffer library and counts the object in; the first one runs the
  // start-up.
  CZelBar();
  // Disconnects from the browser's events, counts the object out (the last one runs the
  // teardown), then the tab wrapper ends.
  virtual ~CZelBar();
  CZelBar(const CZelBar&) = delete;
  CZelBar& operator=(const CZelBar&) = delete;

  // IOleWindow: the toolbar's window (of the object that works for the tab).
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL fEnterMode) override;
  // IDockingWindow. CloseDW hides the toolbar and leaves it in place.
  HRESULT STDMETHODCALLTYPE ShowDW(BOOL fShow) override;
  HRESULT STDMETHODCALLTYPE CloseDW(DWORD dwReserved) override;
  HRESULT STDMETHODCALLTYPE ResizeBorderDW(LPCRECT prcBorder, IUnknown* punkToolbarSite,
                                           BOOL fReserved) override;
  // IDeskBand: 26 pixels high, at least 26 wide, no title, the default background.
  HRESULT STDMETHODCALLTYPE GetBandInfo(DWORD dwBandID, DWORD dwViewMode,
                                        DESKBANDINFO* pdbi) override;
  // IObjectWithSite. SetSite(null) disconnects; E_FAIL when the site has no window or the band
  // window cannot be made, and the failure CallNoThrow gives for what the set-up threw.
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* pUnkSite) override;
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** ppvSite) override;

  CComPtr<IWebBrowser2> webBrowser;
  DWORD bandId = 0;
  DWORD viewMode = 0;
  BOOL showState = FALSE;
  BOOL contextHelpMode = FALSE;
  HWND parentWindow = nullptr;
  CTabWrapper tabWrapper;
  CComPtr<IConnectionPoint> connectionPoint;
  DWORD adviseCookie = 0;

 private:
  void Disconnect();
  // SetSite's work, which may throw.
  HRESULT Site(IUnknown* pUnkSite);
  // Connects the tab wrapper and makes the band window: the work of the tab's working object.
  HRESULT Connect(IUnknown* pUnkSite);
  // The working object of this one's tab has left it and this one takes over.
  void TakeOver();
  // The object that works for this one's tab: this one, unless it lends another's window.
  CZelBar* Worker();

  // While this object is counted in a tab: the identity of the tab's browser.
  CComPtr<IUnknown> tab_;
  // While this object lends another's window: its own site, for when it takes over.
  CComPtr<IUnknown> lentSite_;
};

// Unregisters the window classes that the add-on's windows registered for module, so that no
// class outlives the code of its window procedure. Run when the module is unloaded, after its
// last window has gone.
void UnregisterWindowClasses(HINSTANCE module);
