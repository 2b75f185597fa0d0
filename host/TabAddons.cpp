/*
 * Loads a tab's add-ons as COM objects and turns the browser's navigation errors into messages.
 * Load creates and sites the objects and settles on one toolbar band; Unload works back through
 * the objects that Load kept. Separately, a NavigationWatcher subscribes in Connect, Invoke
 * filters the events and queues messages, and TakeFailures empties that queue under the same
 * mutex. Disconnect has to end the subscription, because the connection point and the watcher hold
 * references to each other until then.
 */
#include "TabAddons.h"

#include <cstdio>

#include "HostText.h"

namespace zel::host {
namespace {

std::string Hex(HRESULT hr) {
  // "0x", eight digits and the terminator take 11 of the 16 bytes; E_FAIL prints as 0x80004005.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The value behind a by-reference event argument.
const VARIANT& Deref(const VARIANT& v) {
  return (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) ? *v.pvarVal : v;
}

}  // namespace

std::string DescribeNavigationError(LONG status) {
  switch (status) {
    case INET_E_UNKNOWN_PROTOCOL:
      return "unknown scheme";
    case INET_E_CANNOT_CONNECT:
      return "cannot connect";
    case INET_E_RESOURCE_NOT_FOUND:
      return "no such host";
    case INET_E_OBJECT_NOT_FOUND:
      return "not found";
    case INET_E_CONNECTION_TIMEOUT:
      return "timed out";
    case INET_E_REDIRECT_FAILED:
      return "too many redirects";
    case INET_E_DOWNLOAD_FAILURE:
      return "download failed";
    default:
      // INET_E codes are negative as a LONG, so they can't fall into this range; 404 gives "HTTP
      // status 404".
      if (status > 0 && status < 1000) return "HTTP status " + std::to_string(status);
      return "error " + Hex(status);
  }
}

// The count starts at 0 and the returned CComPtr takes the first reference, so the watcher lives
// only as long as someone holds one.
CComPtr<NavigationWatcher> NavigationWatcher::Create(IWebBrowser2* browser) {
  return CComPtr<NavigationWatcher>(new NavigationWatcher(browser));
}

bool NavigationWatcher::Connect() {
  CComQIPtr<IConnectionPointContainer> container(browser_);
  if (!container || FAILED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point_)) ||
      FAILED(point_->Advise(static_cast<IDispatch*>(this), &cookie_))) {
    // Without a subscription point_ stays empty, which is how Disconnect knows there is nothing to
    // unadvise.
    point_.Release();
    return false;
  }
  return true;
}

void NavigationWatcher::Disconnect() {
  if (point_) point_->Unadvise(cookie_);
  point_.Release();
  cookie_ = 0;
}

std::vector<std::string> NavigationWatcher::TakeFailures() {
  std::lock_guard<std::mutex> lock(m_);
  // Reading and clearing happen under one lock, so a message added meanwhile is neither lost nor
  // returned twice.
  return std::exchange(failures_, {});
}

HRESULT NavigationWatcher::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // DWebBrowserEvents2 adds no functions of its own to IDispatch, so one pointer answers for all
  // three ids.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2) {
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG NavigationWatcher::AddRef() { return ++refs_; }

ULONG NavigationWatcher::Release() {
  // The result is kept in a local because refs_ is gone once the object has deleted itself.
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// The browser calls event sinks by fixed dispatch ids, so type information and name lookup are not
// offered.
HRESULT NavigationWatcher::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return E_NOTIMPL;
}
HRESULT NavigationWatcher::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT NavigationWatcher::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return E_NOTIMPL;
}

// A frame inside the page raises the same event with its own browser object as sender. Pointers to
// different interfaces of one object may differ, so both sides are asked for IUnknown before they
// are compared.
bool NavigationWatcher::IsTopLevel(const VARIANT& v) const {
  const VARIANT& d = Deref(v);
  if (d.vt != VT_DISPATCH || !d.pdispVal) return false;
  // Identity is the IUnknown of each side.
  CComPtr<IUnknown> a, b;
  d.pdispVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  browser_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  return a && a == b;
}

HRESULT NavigationWatcher::Invoke(DISPID id, REFIID riid, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                  EXCEPINFO*, UINT*) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // NavigateError: pDisp, URL, TargetFrameName, StatusCode, Cancel, the last one first.
  if (id != DISPID_NAVIGATEERROR || !params || params->cArgs != 5) return S_OK;
  // Arguments arrive in reverse: [4] is the sender, [3] the URL, [1] the status and [0] Cancel,
  // which is left as it came.
  const VARIANT* args = params->rgvarg;
  if (!IsTopLevel(args[4])) return S_OK;
  const VARIANT& url = Deref(args[3]);
  const VARIANT& status = Deref(args[1]);
  std::string address = url.vt == VT_BSTR && url.bstrVal ? Narrow(url.bstrVal) : "";
  // A status of another type counts as 0, which passes the filter below and is reported as "error
  // 0x00000000".
  LONG code = status.vt == VT_I4 ? status.lVal : 0;
  // A server's error page is still a page; only failures to fetch any page count here.
  if (code > 0 && code < 1000) return S_OK;
  std::lock_guard<std::mutex> lock(m_);
  failures_.push_back("cannot open \"" + address + "\": " + DescribeNavigationError(code));
  return S_OK;
}

void TabAddons::Load(const std::vector<RegisteredAddon>& addons, IUnknown* site,
                     const AttachBand& attach, std::vector<std::string>* errors) {
  for (const RegisteredAddon& addon : addons) {
    const std::string name = Narrow(addon.name);
    CComPtr<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(addon.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&unknown));
    if (FAILED(hr) || !unknown) {
      errors->push_back("cannot create the add-on " + name + " (" + Hex(hr) + ")");
      continue;
    }
    Loaded loaded;
    if (FAILED(unknown->QueryInterface(&loaded.object))) {
      errors->push_back("the add-on " + name + " takes no site (no IObjectWithSite)");
      continue;
    }
    if (addon.toolbar) unknown->QueryInterface(&loaded.band);
    // Runs before SetSite, so the browser already knows the band when the add-on receives its
    // site. Once a band is settled, later toolbars are sited without this step.
    if (loaded.band && !band_) attach(addon.name, loaded.band);
    hr = loaded.object->SetSite(site);
    if (FAILED(hr)) errors->push_back("the add-on " + name + " refused its site (" + Hex(hr) + ")");
    if (loaded.band && !band_) {
      // As the browser does once a band is sited: ask for its size and its window.
      DESKBANDINFO info{};
      info.dwMask = DBIM_MINSIZE | DBIM_MAXSIZE | DBIM_INTEGRAL | DBIM_ACTUAL | DBIM_TITLE |
                    DBIM_MODEFLAGS | DBIM_BKCOLOR;
      loaded.band->GetBandInfo(0, DBIF_VIEWMODE_NORMAL, &info);
      HWND window = nullptr;
      if (SUCCEEDED(loaded.band->GetWindow(&window)) && window) {
        // Set only when a window came back; a toolbar without one leaves the place open to the
        // next toolbar in the list.
        band_ = loaded.band;
        bandWindow_ = window;
        bandClsid_ = addon.name;
      } else {
        errors->push_back("the toolbar " + name + " has no window");
      }
    }
    // Kept even when the site was refused, so Unload still closes its band and calls
    // SetSite(nullptr) on it.
    loaded_.push_back(std::move(loaded));
  }
}

void TabAddons::Unload() {
  // The reverse of loading: a band is closed, then every object loses its site.
  for (auto it = loaded_.rbegin(); it != loaded_.rend(); ++it) {
    // Applies to each toolbar that was loaded, not just the one in band_, and comes while the band
    // still has its site.
    if (it->band) it->band->CloseDW(0);
    it->object->SetSite(nullptr);
  }
  loaded_.clear();
  band_.Release();
  bandWindow_ = nullptr;
  bandClsid_.clear();
}

}  // namespace zel::host
