// The tab wrapper: the browser tab's event sink, the state of the page it shows, and the site
// check that turns the page's address into the toolbar button's rating.
//
// Threads. A tab wrapper lives on its tab's user-interface thread: it is created and destroyed
// there with its add-on object, the browser's events arrive there, and so do the replies of its
// requests (core/ThreadChecker.h checks it). The one call from elsewhere is PostEnabled, from the
// settings thread: the seam that posts to the tab's thread.
//
// Lifetime. The wrapper is a member of its add-on object (CZelBar) and lives exactly as long;
// it is not reference-counted (AddRef and Release do nothing and return 1).
#pragma once
#include <atlbase.h>
#include <atlwin.h>
#include <exdisp.h>
#include <mshtml.h>
#include <windows.h>
#include <zel/text.h>

#include <atomic>

#include "core/NoThrow.h"
#include "core/RefCounted.h"
#include "core/ThreadChecker.h"
#include "decoration/TabPage.h"
#include "net/Query.h"
#include "net/QueryOwners.h"
#include "ui/ReflectionWnd.h"

// The top-level window of the browser, as the last SetEnabled read it (IWebBrowser2::get_HWND).
extern std::atomic<HWND> browserWindow;

class CTabWrapper : public DWebBrowserEvents2, public ITabOwner, public CTabPage {
 public:
  CTabWrapper();
  // In this order: under moduleLock, clears currentTab when it points here and releases
  // `browser`; drops the document wrappers; destroys the band window; then the rest.
  virtual ~CTabWrapper();
  CTabWrapper(const CTabWrapper&) = delete;
  CTabWrapper& operator=(const CTabWrapper&) = delete;

  // IUnknown: IUnknown, IDispatch and DWebBrowserEvents2 give this wrapper.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    return QueryOwnInterface<DWebBrowserEvents2>(this, riid, ppvObject);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // IDispatch: no type information; Invoke dispatches the browser's events.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  // DISP_E_UNKNOWNINTERFACE unless riid is IID_NULL; S_OK for every event, known or not, unless
  // its handler failed: then what it threw, as CallNoThrow maps it (nothing leaves Invoke).
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // The site check of `url`: the button's image and state from the rating cache, and the rating
  // and phishing requests it calls for. mayQuery false sends no rating request, and a phishing
  // request only for an expired verdict. Tab's thread; also called by the reply handlers of
  // `query` and by the popup's vote. Virtual so that tests of the handlers can watch the call.
  void CheckSite(bool mayQuery) override;

  // Shows (on) or hides the band through the browser, unless `browser` is missing or the band
  // already has that state; the first call always applies its state. Tab's thread.
  void SetEnabled(bool on);

  // The settings cycle's report of the on/off state, made on `currentTab` after every reading of
  // the on/off setting, changed or not. It comes from the settings thread with moduleLock held,
  // which keeps this wrapper alive meanwhile. The browser belongs to the tab's own thread, so
  // this only posts `on` to that thread and returns at once; the tab applies it there with
  // SetEnabled. It never waits for the tab's thread, which may itself wait for moduleLock.
  void PostEnabled(bool on) override;
  // The thread that created the wrapper, its tab's. Any thread.
  DWORD OwnerThread() const override { return threadChecker.Owner(); }

  // The window class of the hidden window that receives PostEnabled's messages.
  static CWndClassInfo& EnabledWindowClass() { return CEnabledWnd::GetWndClassInfo(); }

  // The page's state (documents, url, browser and the per-page flags) is the CTabPage part.

  const ThreadChecker threadChecker;
  // The tab's request issuer; its owner is this wrapper.
  CQuery query;
  // The band window with the tab's toolbar.
  CReflectionWnd window;

 private:
  // The on/off state posted by PostEnabled arrives here, on the tab's thread. A hidden window of
  // its own, so that the band window stays the toolbar's only parent.
  class CEnabledWnd : public CWindowImpl<CEnabledWnd, CWindow, CNullTraits> {
   public:
    DECLARE_WND_CLASS_EX(ZT("ZELTABMESSAGES"), 0, COLOR_WINDOW)
    BEGIN_MSG_MAP(CEnabledWnd)
    MESSAGE_HANDLER(kSetEnabledMessage, OnSetEnabled)
    END_MSG_MAP()

    static constexpr UINT kSetEnabledMessage = WM_APP + 0x5A;
    explicit CEnabledWnd(CTabWrapper* tab) : tab_(tab) {}

   private:
    LRESULT OnSetEnabled(UINT, WPARAM wParam, LPARAM, BOOL&) {
      CallNoThrow([&] { tab_->SetEnabled(wParam != 0); });
      return 0;
    }
    CTabWrapper* tab_;
  };

  void OnBeforeNavigate2(BSTR eventUrl, IDispatch* eventBrowser);
  void OnDocumentComplete(BSTR eventUrl, IDispatch* eventBrowser);
  void OnDownloadComplete();
  void OnWindowStateChanged(LONG flags, LONG mask);
  // The phishing half of CheckSite: the trusted-domain entry of the site, the verdict for `url`
  // and the phishing request they call for.
  void CheckPhishing(BSTR siteKey, bool mayQuery);
  // Releases the change logs and the wrappers of `documents`.
  void DropDocuments();

  // The state last applied by SetEnabled: 0 off, 1 on, -1 none yet.
  int bandShown = -1;
  CEnabledWnd enabledWnd{this};
};
