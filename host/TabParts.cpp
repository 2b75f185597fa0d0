#include "TabParts.h"

#include <algorithm>
#include <cstdio>

#include "HostText.h"

namespace zel::host {
namespace {

std::string Hex(HRESULT hr) {
  char text[16];
  // The cast matches %X, which expects an unsigned value while HRESULT is signed.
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
      // A positive status below 1000 is shown in decimal, as in "HTTP status 503"; other unlisted
      // codes are shown in hex.
      if (status > 0 && status < 1000) return "HTTP status " + std::to_string(status);
      return "error " + Hex(status);
  }
}

CComPtr<NavigationWatcher> NavigationWatcher::Create(IWebBrowser2* browser) {
  return CComPtr<NavigationWatcher>(new NavigationWatcher(browser));
}

bool NavigationWatcher::Connect() {
  CComQIPtr<IConnectionPointContainer> container(browser_);
  if (!container || FAILED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point_)) ||
      FAILED(point_->Advise(static_cast<IDispatch*>(this), &cookie_))) {
    point_.Release();
    return false;
  }
  return true;
}

void NavigationWatcher::Disconnect() {
  // Skipped when Connect failed or Disconnect has already run, since point_ is then empty.
  if (point_) point_->Unadvise(cookie_);
  point_.Release();
  cookie_ = 0;
  browser_.Release();  // on the tab's thread, which the browser belongs to
}

std::vector<std::string> NavigationWatcher::TakeFailures() {
  std::lock_guard<std::mutex> lock(m_);
  // Leaves the queue empty, so each message is handed out once.
  return std::exchange(failures_, {});
}

HRESULT NavigationWatcher::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2) {
    *ppv = static_cast<IDispatch*>(this);
    // The caller receives a reference of its own and has to release it.
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG NavigationWatcher::AddRef() { return ++refs_; }

ULONG NavigationWatcher::Release() {
  ULONG left = --refs_;
  // The decremented value decides, not a second read of refs_, so only the call that reaches zero
  // deletes.
  if (left == 0) delete this;
  return left;
}

HRESULT NavigationWatcher::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return E_NOTIMPL;
}
HRESULT NavigationWatcher::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT NavigationWatcher::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return E_NOTIMPL;
}

bool NavigationWatcher::IsTopLevel(const VARIANT& v) const {
  const VARIANT& d = Deref(v);
  // browser_ is null after Disconnect, so an event that still arrives then is not counted as
  // top-level.
  if (!browser_ || d.vt != VT_DISPATCH || !d.pdispVal) return false;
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
  const VARIANT* args = params->rgvarg;
  // Failures in frames are dropped here, so a broken embedded frame doesn't make the tab's own
  // navigation look failed.
  if (!IsTopLevel(args[4])) return S_OK;
  const VARIANT& url = Deref(args[3]);
  const VARIANT& status = Deref(args[1]);
  // An address that is not a string is reported as empty quotes rather than dropping the failure.
  std::string address = url.vt == VT_BSTR && url.bstrVal ? Narrow(url.bstrVal) : "";
  LONG code = status.vt == VT_I4 ? status.lVal : 0;
  // A server's error page is still a page; only failures to fetch any page count here.
  if (code > 0 && code < 1000) return S_OK;
  // Taken only once the event has passed the filters, as TakeFailures may be running on another
  // thread.
  std::lock_guard<std::mutex> lock(m_);
  failures_.push_back("cannot open \"" + address + "\": " + DescribeNavigationError(code));
  return S_OK;
}

void TabParts::Attach(zel::Tab& tab, const std::vector<RegisteredAddon>& addons) {
  watcher = NavigationWatcher::Create(tab.Browser());
  if (!watcher->Connect())
    std::fprintf(stderr, "zelhost: tab %d offers no browser events\n", tab.Id());
  // As the browser does: an object of its own for each role a class is registered in, the
  // helper objects when the tab is made and the toolbars after them.
  for (const RegisteredAddon& addon : addons)
    if (addon.helper) AttachRole(tab, addon, false);
  for (const RegisteredAddon& addon : addons)
    if (addon.toolbar) AttachRole(tab, addon, true);
}

void TabParts::AttachRole(zel::Tab& tab, const RegisteredAddon& addon, bool asToolbar) {
  const std::string name = Narrow(addon.name);
  const char* role = asToolbar ? "toolbar" : "helper object";
  CComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(addon.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&object));
  if (FAILED(hr) || !object) {
    std::fprintf(stderr, "zelhost: cannot create the %s %s (%s)\n", role, name.c_str(),
                 Hex(hr).c_str());
    return;
  }
  CComPtr<IDeskBand> thisBand;
  if (asToolbar && !band) object->QueryInterface(&thisBand);
  hr = tab.AttachObject(object, asToolbar ? &addon.clsid : nullptr);
  if (FAILED(hr)) {
    std::fprintf(stderr, "zelhost: the %s %s refused its site (%s)\n", role, name.c_str(),
                 Hex(hr).c_str());
    return;
  }
  if (!thisBand) return;
  // As the browser does once a band is sited: ask for its size and its window.
  DESKBANDINFO info{};
  info.dwMask = DBIM_MINSIZE | DBIM_MAXSIZE | DBIM_INTEGRAL | DBIM_ACTUAL | DBIM_TITLE |
                DBIM_MODEFLAGS | DBIM_BKCOLOR;
  thisBand->GetBandInfo(0, DBIF_VIEWMODE_NORMAL, &info);
  HWND window = nullptr;
  if (FAILED(thisBand->GetWindow(&window)) || !window) {
    std::fprintf(stderr, "zelhost: the toolbar %s has no window\n", name.c_str());
    return;
  }
  // As the browser's band bar does: the band's window goes into the browser's window, across
  // its top and as high as the band asks to be. The toolbar keeps notifying the window that
  // created it.
  RECT frame{};
  GetClientRect(tab.Window(), &frame);
  LONG height = std::max<LONG>(info.ptActual.y, info.ptMinSize.y);
  SetParent(window, tab.Window());
  MoveWindow(window, 0, 0, frame.right - frame.left, height > 0 ? height : 26, TRUE);
  band = thisBand;
  bandWindow = window;
  bandClsid = addon.name;
}

void TabParts::Detach() {
  // The band is told to close while this reference still holds it; releasing first would leave
  // nothing to call.
  if (band) band->CloseDW(0);
  band.Release();
  if (watcher) watcher->Disconnect();
}

}  // namespace zel::host
