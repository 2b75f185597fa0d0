#include "ui/HtmlWnd.h"

#include <docobj.h>
#include <exdispid.h>
#include <mshtml.h>
#include <ole2.h>
#include <zel/text.h>

#include <algorithm>
#include <climits>
#include <string_view>

#include "core/NoThrow.h"

VaultexSwitch openInVaultex = nullptr;

CHtmlWnd::~CHtmlWnd() {
  if (m_hWnd) DestroyWindow();
  ReleaseControl();
  pageText.Empty();
}

LRESULT CHtmlWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  if (webBrowser) {
    // A control that still has a document is kept; one that lost it with its old window is
    // replaced.
    CComPtr<IDispatch> document;
    if (SUCCEEDED(webBrowser->get_Document(&document)) && document) return 0;
  }
  CallNoThrow([&] { CreateControl(); });  // a host without a control shows nothing
  return 0;
}

void CHtmlWnd::ReleaseControl() {
  // Events stop first. The control may hold references of its own to the site, so owner is cleared
  // below: a late call then finds null, not a dangling host.
  if (eventsPoint_) eventsPoint_->Unadvise(eventsCookie_);
  eventsPoint_.Release();
  eventsCookie_ = 0;
  if (CComQIPtr<IOleObject> object{webBrowser}) object->SetClientSite(nullptr);
  webBrowser.Release();
  if (site) {
    site->owner = nullptr;
    site->Release();
    site = nullptr;
  }
}

void CHtmlWnd::CreateControl() {
  ReleaseControl();
  if (FAILED(CComObject<CSite>::CreateInstance(&site))) {
    site = nullptr;
    return;
  }
  site->AddRef();
  site->owner = this;
  site->hostWindow = m_hWnd;

  CComPtr<IOleObject> object;
  if (FAILED(object.CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER))) return;
  if (FAILED(object->SetClientSite(site)) ||
      FAILED(object->SetHostNames(ZT("ZelHost"), ZT("ZelDoc"))) ||
      FAILED(OleSetContainedObject(object, TRUE)))
    return;
  RECT rect{0, 0, 100, 100};
  if (FAILED(object->DoVerb(OLEIVERB_SHOW, nullptr, site, 0, m_hWnd, &rect))) return;

  CComQIPtr<IConnectionPointContainer> container(object);
  CComPtr<IConnectionPoint> point;
  if (!container || FAILED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point)) ||
      FAILED(point->Advise(static_cast<DWebBrowserEvents2*>(site), &eventsCookie_)))
    return;
  eventsPoint_ = point;

  if (FAILED(object.QueryInterface(&webBrowser))) return;
  CComVariant none;
  webBrowser->Navigate(CComBSTR(ZT("about:blank")), &none, &none, &none, &none);
}

HRESULT CHtmlWnd::SetPage(BSTR page) {
  // Copied before the old text is freed, so page may be pageText's own string. The text is kept
  // even when S_FALSE comes back, and a later Rebuild can write it.
  CComBSTR copy(static_cast<int>(SysStringLen(page)), page);
  pageText.Attach(copy.Detach());
  CComPtr<IDispatch> document;
  if (webBrowser) webBrowser->get_Document(&document);
  CComQIPtr<IHTMLDocument2> html(document);
  if (!html) return S_FALSE;

  // The document's write takes an array of variants; this one element owns its copy of the text.
  // The close ends the output, so the next write starts a fresh document instead of adding to this
  // one.
  SAFEARRAY* lines = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  if (!lines) return E_OUTOFMEMORY;
  VARIANT* items = nullptr;
  HRESULT hr = SafeArrayAccessData(lines, reinterpret_cast<void**>(&items));
  if (SUCCEEDED(hr)) {
    items[0].vt = VT_BSTR;
    items[0].bstrVal = pageText.Copy();
    // SafeArrayDestroy refuses an array that is still locked.
    SafeArrayUnaccessData(lines);
    hr = html->write(lines);
    html->close();
  }
  SafeArrayDestroy(lines);  // frees the copy of the page with it
  return hr;
}

RECT CHtmlWnd::ZoomedRect() {
  long long zoom = 100;
  CComVariant value;
  if (webBrowser &&
      SUCCEEDED(webBrowser->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, nullptr,
                                   &value)) &&
      value.vt == VT_I4 && value.lVal >= 1)
    zoom = value.lVal;
  // A control that reports an absurd zoom must not overflow the arithmetic.
  auto size = [zoom](int base) {
    return static_cast<LONG>(std::min<long long>(zoom * base / 100, INT_MAX));
  };
  return RECT{0, 0, size(kPageWidth), size(kPageHeight)};
}

bool CHtmlWnd::Fits() {
  if (!m_hWnd || !webBrowser) return false;
  CComPtr<IDispatch> document;
  if (FAILED(webBrowser->get_Document(&document)) || !document) return false;
  RECT now{};
  const RECT wanted = ZoomedRect();
  return GetClientRect(&now) && now.right - now.left == wanted.right &&
         now.bottom - now.top == wanted.bottom;
}

void CHtmlWnd::Rebuild() {
  if (pageText.Length() == 0) return;
  RECT rect = ZoomedRect();
  if (m_hWnd) DestroyWindow();
  Create(parentWindow, rect, nullptr, kHostStyle);
  CComBSTR page(pageText);
  SetPage(page);
}

HRESULT CHtmlWnd::Show(BSTR page) {
  if (Fits()) return SetPage(page);
  CComBSTR copy(static_cast<int>(SysStringLen(page)), page);
  pageText.Attach(copy.Detach());
  if (pageText.Length() == 0) return SetPage(page);  // nothing to rebuild for: the page empties
  Rebuild();
  return S_OK;
}

void CHtmlWnd::Fit() {
  if (!Fits()) Rebuild();
}

namespace {

void HidePopup(CHtmlWnd* host) {
  if (host && host->parentWindow) ::ShowWindow(host->parentWindow, SW_HIDE);
}

// The address after prefix and the one separator character that follows it ("?" of a form's
// query, ":" before an address), or empty when there is nothing after them.
CComBSTR After(zel::OleStringView url, zel::OleStringView prefix) {
  const size_t from = prefix.size() + 1;
  return from < url.size() ? CComBSTR(url.substr(from)) : CComBSTR(ZT(""));
}

// The argument behind a by-reference event argument.
const VARIANT& Deref(const VARIANT& v) {
  return (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) ? *v.pvarVal : v;
}

}  // namespace

bool LinkAction(CHtmlWnd* host, CQuery& voteQuery, BSTR url, bool cancel) {
  const zel::OleStringView address(url ? url : ZT(""), SysStringLen(url));
  IPopupToolbar* toolbar = host ? host->toolbar : nullptr;
  if (address.starts_with(ZT("zel:vote"))) {
    SubmitVote(url, voteQuery, host ? host->parentWindow : nullptr);
    HidePopup(host);
    return true;
  }
  if (address.starts_with(ZT("zel:close"))) {
    HidePopup(host);
    return true;
  }
  if (address.starts_with(ZT("http://")) || address.starts_with(ZT("https://"))) {
    if (toolbar) toolbar->OpenInNewTab(url);
    return true;
  }
  if (address.starts_with(ZT("zel:login"))) {
    if (toolbar) toolbar->Login(After(address, ZT("zel:login")));
    return true;
  }
  if (address.starts_with(ZT("zel:logout"))) {
    if (toolbar) toolbar->AccountQuery().RequestLogout();
    return true;
  }
  if (address.starts_with(ZT("zel:switch_to_vaultex"))) {
    if (openInVaultex) openInVaultex(After(address, ZT("zel:switch_to_vaultex")));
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
  if (!ppFrame || !ppDoc || !lprcPosRect || !lprcClipRect || !lpFrameInfo) return E_POINTER;
  *ppFrame = static_cast<IOleInPlaceFrame*>(this);
  // The caller gets a counted reference to the frame and releases it.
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
      if (args[0].vt != (VT_BYREF | VT_BOOL) || !args[0].pboolVal) return S_OK;
      // A click that cannot be handled for want of memory leaves Cancel as it came.
      return CallNoThrow([&] {
        CComVariant url;
        if (FAILED(url.ChangeType(VT_BSTR, &Deref(args[5])))) return;
        const bool cancel =
            LinkAction(owner, voteQuery, url.bstrVal, *args[0].pboolVal != VARIANT_FALSE);
        *args[0].pboolVal = cancel ? VARIANT_TRUE : VARIANT_FALSE;
      });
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

// The page gets no window.external object from this host; it reaches the add-on by navigating to
// "zel:" links.
STDMETHODIMP CSite::GetExternal(IDispatch** ppDispatch) {
  if (ppDispatch) *ppDispatch = nullptr;
  return S_FALSE;
}

STDMETHODIMP CSite::TranslateUrl(DWORD, LPWSTR, LPWSTR* ppchURLOut) {
  if (ppchURLOut) *ppchURLOut = nullptr;
  return S_FALSE;
}

STDMETHODIMP CSite::FilterDataObject(IDataObject*, IDataObject** ppDORet) {
  if (ppDORet) *ppDORet = nullptr;
  return S_FALSE;
}
