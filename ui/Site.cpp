/*
 * Answers the popup's browser control and routes its page's navigations. Before a navigation, the
 * control calls Invoke, which unpacks the address and the Cancel flag, lets LinkAction run the
 * matching action, and writes the resulting flag back. The remaining methods are hosting queries,
 * mostly answered with a cleared output and a code that leaves the control to its defaults. The
 * owner and its toolbar may be null, so the actions check for them first.
 */
#include "ui/Site.h"

#include <concepts>
#include <string_view>

#include "ui/HtmlWnd.h"
#include "ui/PopupPage.h"
#include "ui/ZelToolbar.h"

namespace {

// Sends the account logout request once the issuer has one (it comes with the account code);
// until then a logout goes nowhere.
template <class Query>
void SendLogout(Query& query) {
  // The test depends on the template parameter, so the call is dropped at compile time when Query
  // has no such member; in a plain function it would not compile.
  if constexpr (requires {
                  { query.RequestLogout() } -> std::convertible_to<bool>;
                }) {
    query.RequestLogout();
  }
}

void HidePopup(CHtmlWnd* host) {
  if (host && host->parentWindow) ::ShowWindow(host->parentWindow, SW_HIDE);
}

// The address after prefix and the one separator character that follows it ("?" of a form's
// query, ":" before an address), or empty when there is nothing after them.
CComBSTR After(std::u16string_view url, std::u16string_view prefix) {
  // For "zel:login?a=1" the prefix has 9 characters, so the text from index 10, "a=1", is
  // returned. The size test also keeps substr from throwing when the address is the bare prefix.
  const size_t from = prefix.size() + 1;
  return from < url.size() ? CComBSTR(url.substr(from)) : CComBSTR(u"");
}

// The argument behind a by-reference event argument.
const VARIANT& Deref(const VARIANT& v) {
  return (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) ? *v.pvarVal : v;
}

}  // namespace

bool LinkAction(CHtmlWnd* host, CQuery& voteQuery, BSTR url, bool cancel) {
  // A null url has length 0, so it matches no prefix and falls through to the final return.
  const std::u16string_view address(url ? url : u"", SysStringLen(url));
  CZelToolbar* toolbar = host ? host->toolbar : nullptr;
  if (address.starts_with(u"zel:vote")) {
    SubmitVote(url, voteQuery, host ? host->parentWindow : nullptr);
    HidePopup(host);
    return true;
  }
  if (address.starts_with(u"zel:close")) {
    HidePopup(host);
    return true;
  }
  if (address.starts_with(u"http://") || address.starts_with(u"https://")) {
    // Without a toolbar nothing opens, yet the navigation is still cancelled, so the popup keeps
    // its page.
    if (toolbar) toolbar->OpenInNewTab(url);
    return true;
  }
  if (address.starts_with(u"zel:login")) {
    if (toolbar) toolbar->Login(After(address, u"zel:login"));
    return true;
  }
  if (address.starts_with(u"zel:logout")) {
    if (toolbar) SendLogout(toolbar->query);
    return true;
  }
  if (address.starts_with(u"zel:switch_to_vaultex")) {
    if (openInVaultex) openInVaultex(After(address, u"zel:switch_to_vaultex"));
    HidePopup(host);
    return true;
  }
  return cancel;
}

STDMETHODIMP CSite::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
  if (ppmk) *ppmk = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CSite::GetContainer(IOleContainer** ppContainer) {
  if (ppContainer) *ppContainer = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP CSite::GetWindow(HWND* phwnd) {
  if (!phwnd) return E_POINTER;
  *phwnd = hostWindow;
  return S_OK;
}

STDMETHODIMP CSite::GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc,
                                     LPRECT lprcPosRect, LPRECT lprcClipRect,
                                     LPOLEINPLACEFRAMEINFO lpFrameInfo) {
  // Checked before anything is written, so a failed call hands out no reference.
  if (!ppFrame || !ppDoc || !lprcPosRect || !lprcClipRect || !lpFrameInfo) return E_POINTER;
  *ppFrame = static_cast<IOleInPlaceFrame*>(this);
  // The caller receives a counted frame pointer and releases it.
  AddRef();
  *ppDoc = nullptr;
  RECT client{};
  ::GetClientRect(hostWindow, &client);
  *lprcPosRect = client;
  *lprcClipRect = client;
  lpFrameInfo->fMDIApp = FALSE;
  lpFrameInfo->hwndFrame = hostWindow;
  lpFrameInfo->haccel = nullptr;
  lpFrameInfo->cAccelEntries = 0;
  return S_OK;
}

STDMETHODIMP CSite::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD, DISPPARAMS* pDispParams,
                           VARIANT*, EXCEPINFO*, UINT*) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  switch (dispIdMember) {
    case DISPID_STATUSTEXTCHANGE:
    case DISPID_COMMANDSTATECHANGE:
      return S_OK;
    case DISPID_BEFORENAVIGATE2: {
      // pDisp, URL, Flags, TargetFrameName, PostData, Headers, Cancel: the last one first.
      if (!pDispParams || pDispParams->cArgs != 7) return S_OK;
      VARIANT* args = pDispParams->rgvarg;
      // Arguments arrive in reverse: of the seven, Cancel is at index 0 and URL, the second, at
      // index 5. An unexpected shape leaves the navigation alone.
      if (args[0].vt != (VT_BYREF | VT_BOOL) || !args[0].pboolVal) return S_OK;
      CComVariant url;
      // The conversion gives url its own string, freed on leaving this block.
      if (FAILED(url.ChangeType(VT_BSTR, &Deref(args[5])))) return S_OK;
      const bool cancel =
          LinkAction(owner, voteQuery, url.bstrVal, *args[0].pboolVal != VARIANT_FALSE);
      *args[0].pboolVal = cancel ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    default:
      return S_OK;  // DocumentComplete and the rest: nothing to do
  }
}

STDMETHODIMP CSite::GetHostInfo(DOCHOSTUIINFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->dwFlags = DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_NO3DOUTERBORDER;
  return S_OK;
}

STDMETHODIMP CSite::GetOptionKeyPath(LPOLESTR* pchKey, DWORD) {
  if (pchKey) *pchKey = nullptr;
  return S_OK;
}

STDMETHODIMP CSite::GetDropTarget(IDropTarget*, IDropTarget** ppDropTarget) {
  if (ppDropTarget) *ppDropTarget = nullptr;
  return S_OK;
}

STDMETHODIMP CSite::GetExternal(IDispatch** ppDispatch) {
  if (ppDispatch) *ppDispatch = nullptr;
  // With no object offered, the page's script gets nothing from the host through window.external.
  return S_FALSE;
}

STDMETHODIMP CSite::TranslateUrl(DWORD, LPWSTR, LPWSTR* ppchURLOut) {
  if (ppchURLOut) *ppchURLOut = nullptr;
  // S_FALSE says that the address was not translated, so the control uses it unchanged.
  return S_FALSE;
}

STDMETHODIMP CSite::FilterDataObject(IDataObject*, IDataObject** ppDORet) {
  if (ppDORet) *ppDORet = nullptr;
  return S_FALSE;
}
