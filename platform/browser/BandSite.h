// The site a tab gives its add-ons (IObjectWithSite::SetSite). Internal to the browser piece.
#pragma once
#include <docobj.h>
#include <exdisp.h>
#include <oleidl.h>
#include <servprov.h>

#include "../dom/ComObject.h"
#include "WebBrowser.h"

namespace zel::browser {

// Answers IOleWindow (the tab's window), IServiceProvider (SID_SWebBrowserApp: the tab's
// browser), IOleCommandTarget (the optical zoom of the tab, as ExecWB), and the browser's own
// interfaces (IWebBrowser2 and the rest), as a helper object's site does.
class CBandSite final : public IOleWindow,
                        public IServiceProvider,
                        public IOleCommandTarget,
                        public dom::RefCounted<CBandSite> {
 public:
  CBandSite(TabContext* tab, CWebBrowser* browser) : tab_(tab), browser_(browser) {}

  // The tab is closing: the site no longer hands out the browser.
  void Close() {
    browser_.Release();
    tab_ = ClosedTab();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ZEL_REFCOUNTED_IUNKNOWN

  HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE QueryService(REFGUID guidService, REFIID riid,
                                         void** ppvObject) override;

  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* pguidCmdGroup, ULONG cCmds, OLECMD prgCmds[],
                                        OLECMDTEXT* pCmdText) override;
  HRESULT STDMETHODCALLTYPE Exec(const GUID* pguidCmdGroup, DWORD nCmdID, DWORD nCmdexecopt,
                                 VARIANT* pvaIn, VARIANT* pvaOut) override;

 private:
  ~CBandSite() = default;
  friend class dom::RefCounted<CBandSite>;

  TabContext* tab_;
  CComPtr<CWebBrowser> browser_;
};

}  // namespace zel::browser
