/*
 * Answers what an add-on asks of the site it was given, passing questions about the browser on to
 * the tab's CWebBrowser. Once Close has released browser_, QueryInterface and QueryService no
 * longer hand it out and Exec refuses, while GetWindow goes on asking whatever tab_ then points
 * to. The command methods know a single command, the optical zoom, and take it only in the
 * standard group, a null group pointer.
 */
#include "BandSite.h"

#include <shlguid.h>

namespace zel::browser {

HRESULT CBandSite::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IOleWindow) {
    *ppv = static_cast<IOleWindow*>(this);
  } else if (riid == IID_IServiceProvider) {
    *ppv = static_cast<IServiceProvider*>(this);
  } else if (riid == IID_IOleCommandTarget) {
    *ppv = static_cast<IOleCommandTarget*>(this);
  } else if (browser_ &&
             (riid == IID_IWebBrowser2 || riid == IID_IWebBrowserApp || riid == IID_IWebBrowser ||
              riid == IID_IDispatch || riid == IID_IConnectionPointContainer)) {
    // The browser's QueryInterface counts the reference itself, so this returns before the site's
    // own AddRef.
    return browser_->QueryInterface(riid, ppv);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

HRESULT CBandSite::GetWindow(HWND* phwnd) {
  if (!phwnd) return E_INVALIDARG;
  *phwnd = tab_->Window();
  return *phwnd ? S_OK : E_FAIL;
}

HRESULT CBandSite::QueryService(REFGUID guidService, REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  if (browser_ && (guidService == SID_SWebBrowserApp || guidService == IID_IWebBrowser2))
    return browser_->QueryInterface(riid, ppvObject);
  return E_NOINTERFACE;
}

HRESULT CBandSite::QueryStatus(const GUID* pguidCmdGroup, ULONG cCmds, OLECMD prgCmds[],
                               OLECMDTEXT* pCmdText) {
  if (pguidCmdGroup) return OLECMDERR_E_UNKNOWNGROUP;
  // A null array is accepted only with a count of zero.
  if (!prgCmds && cCmds) return E_POINTER;
  for (ULONG i = 0; i < cCmds; ++i)
    prgCmds[i].cmdf =
        prgCmds[i].cmdID == OLECMDID_OPTICAL_ZOOM ? OLECMDF_SUPPORTED | OLECMDF_ENABLED : 0;
  if (pCmdText) pCmdText->cwActual = 0;
  return S_OK;
}

HRESULT CBandSite::Exec(const GUID* pguidCmdGroup, DWORD nCmdID, DWORD nCmdexecopt, VARIANT* pvaIn,
                        VARIANT* pvaOut) {
  if (pguidCmdGroup) return OLECMDERR_E_UNKNOWNGROUP;
  if (nCmdID != OLECMDID_OPTICAL_ZOOM || !browser_) return OLECMDERR_E_NOTSUPPORTED;
  return browser_->ExecWB(static_cast<OLECMDID>(nCmdID), static_cast<OLECMDEXECOPT>(nCmdexecopt),
                          pvaIn, pvaOut);
}

}  // namespace zel::browser
