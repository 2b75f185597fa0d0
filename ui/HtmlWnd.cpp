#include "ui/HtmlWnd.h"

#include <docobj.h>
#include <mshtml.h>
#include <ole2.h>

#include <algorithm>
#include <climits>

#include "ui/Site.h"

VaultexSwitch openInVaultex = nullptr;

CHtmlWnd::~CHtmlWnd() {
  if (m_hWnd) DestroyWindow();
  ReleaseControl();
  pageText.Empty();
}

LRESULT CHtmlWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  if (webBrowser) {
    CComPtr<IDispatch> document;
    if (SUCCEEDED(webBrowser->get_Document(&document)) && document) return 0;
  }
  CreateControl();
  return 0;
}

void CHtmlWnd::ReleaseControl() {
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
  if (FAILED(object->SetClientSite(site)) || FAILED(object->SetHostNames(u"ZelHost", u"ZelDoc")) ||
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
  webBrowser->Navigate(CComBSTR(u"about:blank"), &none, &none, &none, &none);
}

HRESULT CHtmlWnd::SetPage(BSTR page) {
  CComBSTR copy(static_cast<int>(SysStringLen(page)), page);
  pageText.Attach(copy.Detach());
  CComPtr<IDispatch> document;
  if (webBrowser) webBrowser->get_Document(&document);
  CComQIPtr<IHTMLDocument2> html(document);
  if (!html) return S_FALSE;

  SAFEARRAY* lines = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  if (!lines) return E_OUTOFMEMORY;
  VARIANT* items = nullptr;
  HRESULT hr = SafeArrayAccessData(lines, reinterpret_cast<void**>(&items));
  if (SUCCEEDED(hr)) {
    items[0].vt = VT_BSTR;
    items[0].bstrVal = pageText.Copy();
    SafeArrayUnaccessData(lines);
    hr = html->write(lines);
    html->close();
  }
  SafeArrayDestroy(lines);  // frees the copy of the page with it
  return hr;
}

void CHtmlWnd::Rebuild() {
  if (pageText.Length() == 0) return;
  long long zoom = 100;
  CComVariant value;
  if (webBrowser &&
      SUCCEEDED(webBrowser->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, nullptr,
                                   &value)) &&
      value.vt == VT_I4 && value.lVal >= 1)
    zoom = value.lVal;
  // A control that reports an absurd zoom must not overflow the arithmetic.
  auto size = [zoom](int base) {
    return static_cast<int>(std::min<long long>(zoom * base / 100, INT_MAX));
  };
  if (m_hWnd) DestroyWindow();
  RECT rect{0, 0, size(kPageWidth), size(kPageHeight)};
  Create(parentWindow, rect, nullptr, kHostStyle);
  CComBSTR page(pageText);
  SetPage(page);
}
