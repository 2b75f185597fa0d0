// The WebBrowser control: creatable in process (CLSID_WebBrowser, "Shell.Explorer.2"),
// embedded through IOleObject and activated in its container's window.
#include "Control.h"

#include <zel/com.h>
#include <zel/text.h>
#include <zel/windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "../com/BuiltinFactory.h"
#include "../user/MessageQueue.h"

namespace zel::browser {
namespace {

constexpr const OLECHAR* kWindowClass = ZT("Shell Embedding");

// The control's pointer is stored only once CreateWindowExW has returned and is cleared when the
// window goes, so messages during creation and after the clearing get the default handling.
LRESULT CALLBACK ControlWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* control = reinterpret_cast<CBrowserControl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (control) return control->OnWindowMessage(hwnd, msg, wParam, lParam);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void RegisterWindowClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = ControlWindowProc;
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);
  });
}

// Copies what fits and ends it with a zero: of a 70-character name with size 64, 63 characters
// stay. size must be at least 1, as size - 1 would wrap.
void CopyCut(const zel::OleString& from, WCHAR* to, size_t size) {
  size_t n = std::min(from.size(), size - 1);
  std::copy_n(from.begin(), n, to);
  to[n] = 0;
}

// Finds the control behind a COM object, or null for null and for objects that do not answer
// CWebBrowser's kImplIid. The pointer is not counted: it is good only while the caller holds the
// object.
CBrowserControl* ControlOf(IUnknown* object) {
  if (!object) return nullptr;
  CComPtr<IUnknown> impl;
  if (FAILED(object->QueryInterface(CWebBrowser::kImplIid, reinterpret_cast<void**>(&impl))) ||
      !impl)
    return nullptr;
  return static_cast<CBrowserControl*>(
      static_cast<CWebBrowser*>(static_cast<IWebBrowser2*>(impl.p))->control());
}

}  // namespace

// Browser and control need each other: the browser starts with ClosedTab() as its tab, the control
// is built on it and then takes that place. The browser owns the control.
CComPtr<CWebBrowser> CWebBrowser::CreateControl() {
  CComPtr<CWebBrowser> browser(new CWebBrowser(ClosedTab(), nullptr, nullptr, 0));
  auto control = std::make_unique<CBrowserControl>(browser);
  browser->tab_ = control.get();
  browser->control_ = std::move(control);
  return browser;
}

CBrowserControl::~CBrowserControl() { DestroyControlWindow(); }

// IOleWindow goes through IOleInPlaceObject, since both in-place interfaces derive from it and a
// direct cast would be ambiguous. The reference lands on outer_.
bool CBrowserControl::Answer(REFIID riid, void** ppv) {
  if (riid == IID_IOleObject)
    *ppv = static_cast<IOleObject*>(this);
  else if (riid == IID_IOleInPlaceObject || riid == IID_IOleWindow)
    *ppv = static_cast<IOleInPlaceObject*>(this);
  else if (riid == IID_IOleInPlaceActiveObject)
    *ppv = static_cast<IOleInPlaceActiveObject*>(this);
  else
    return false;
  AddRef();
  return true;
}

// Identity and lifetime are the browser's: the control has no count of its own, so both parts are
// one COM object to a container.
HRESULT CBrowserControl::QueryInterface(REFIID riid, void** ppv) {
  return outer_->QueryInterface(riid, ppv);
}
ULONG CBrowserControl::AddRef() { return outer_->AddRef(); }
ULONG CBrowserControl::Release() { return outer_->Release(); }

CComPtr<IDocHostUIHandler> CBrowserControl::DocHost() {
  CComPtr<IDocHostUIHandler> handler;
  if (site_) site_->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(&handler));
  return handler;
}

// The flags fall back to 0 when the host has no IDocHostUIHandler or its GetHostInfo fails, and
// GetState then reports scroll bars and 3-D border as shown. The zeroed info makes the frees
// harmless when the host left the strings unset.
void CBrowserControl::ReadHostInfo() {
  hostFlags_ = 0;
  CComPtr<IDocHostUIHandler> handler = DocHost();
  if (!handler) return;
  DOCHOSTUIINFO info{};
  info.cbSize = sizeof info;
  if (SUCCEEDED(handler->GetHostInfo(&info))) hostFlags_ = info.dwFlags;
  // The host's style sheet and namespaces are the control's to free.
  CoTaskMemFree(info.pchHostCss);
  CoTaskMemFree(info.pchHostNS);
}

void CBrowserControl::GetState(ZEL_BROWSER_CONTROL_STATE* state) const {
  *state = {};
  state->window = window_;
  state->rect = rect_;
  state->visible = window_ && IsWindowVisible(window_);
  state->contained = contained_;
  state->hostFlags = hostFlags_;
  state->scrollBars = !(hostFlags_ & DOCHOSTUIFLAG_SCROLL_NO);
  state->border3D = !(hostFlags_ & (DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_NO3DOUTERBORDER));
  state->contextMenus = contextMenus_;
  state->accelerators = accelerators_;
  state->zoom = zoom_;
  CopyCut(hostApp_, state->hostApp, 64);
  CopyCut(hostObject_, state->hostObject, 64);
}

bool CBrowserControl::Visible() { return window_ && IsWindowVisible(window_); }

HRESULT CBrowserControl::SetClientSite(IOleClientSite* pClientSite) {
  if (!pClientSite) {
    // Deactivation comes before the site is let go, as HideUI is reached through site_.
    InPlaceDeactivate();
    site_.Release();
    hostFlags_ = 0;
    return S_OK;
  }
  site_ = pClientSite;
  ReadHostInfo();
  return S_OK;
}

HRESULT CBrowserControl::GetClientSite(IOleClientSite** ppClientSite) {
  if (!ppClientSite) return E_POINTER;
  *ppClientSite = site_;
  if (site_) site_->AddRef();
  return S_OK;
}

HRESULT CBrowserControl::SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) {
  hostApp_ = szContainerApp ? szContainerApp : ZT("");
  hostObject_ = szContainerObj ? szContainerObj : ZT("");
  return S_OK;
}

HRESULT CBrowserControl::Close(DWORD) {
  InPlaceDeactivate();
  return S_OK;
}

HRESULT CBrowserControl::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
  if (ppmk) *ppmk = nullptr;
  return E_NOTIMPL;
}

HRESULT CBrowserControl::GetClipboardData(DWORD, IDataObject** ppDataObject) {
  if (ppDataObject) *ppDataObject = nullptr;
  return E_NOTIMPL;
}

HRESULT CBrowserControl::DoVerb(LONG iVerb, LPMSG, IOleClientSite* pActiveSite, LONG,
                                HWND hwndParent, LPCRECT lprcPosRect) {
  if (pActiveSite && !site_) SetClientSite(pActiveSite);
  switch (iVerb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_OPEN:
    case OLEIVERB_UIACTIVATE:
      return Activate(true, hwndParent, lprcPosRect);
    case OLEIVERB_INPLACEACTIVATE:
      return Activate(false, hwndParent, lprcPosRect);
    case OLEIVERB_HIDE:
      // Hiding ends the UI-active state but leaves the window and the in-place site for a later
      // show.
      if (window_) ShowWindow(window_, SW_HIDE);
      UIDeactivate();
      return S_OK;
    case OLEIVERB_DISCARDUNDOSTATE:
      return S_OK;
    default:
      return iVerb > 0 ? OLEOBJ_E_INVALIDVERB : E_NOTIMPL;
  }
}

// Goes from having a site to being in-place active and, with show, on to UI active. The site,
// frame and host are told of a stage only when it is first reached; a repeated verb moves the
// window and, with show, reads the host's flags again.
HRESULT CBrowserControl::Activate(bool show, HWND parent, LPCRECT position) {
  if (!site_) return E_UNEXPECTED;
  if (!inPlaceSite_) {
    CComPtr<IOleInPlaceSite> inPlace;
    if (FAILED(site_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace))) ||
        !inPlace)
      return E_NOINTERFACE;
    // CanInPlaceActivate says no with S_FALSE, which is a success code, so only S_OK lets it go
    // on.
    if (inPlace->CanInPlaceActivate() != S_OK) return E_FAIL;
    inPlace->OnInPlaceActivate();
    inPlaceSite_ = inPlace;
  }
  HWND siteWindow = nullptr;
  inPlaceSite_->GetWindow(&siteWindow);
  if (!parent) parent = siteWindow;
  if (!parent || !IsWindow(parent)) return E_INVALIDARG;

  // The site's idea of our place wins over the verb's, as the container lays us out.
  CComPtr<IOleInPlaceFrame> frame;
  CComPtr<IOleInPlaceUIWindow> doc;
  RECT pos = position ? *position : RECT{}, clip = pos;
  OLEINPLACEFRAMEINFO info{};
  info.cb = sizeof info;
  if (SUCCEEDED(inPlaceSite_->GetWindowContext(&frame, &doc, &pos, &clip, &info))) {
    // A rectangle without width from the site falls back to the verb's: {0,0,0,0} from the site
    // and {0,0,300,200} from the verb give a window of 300 by 200.
    if (pos.right <= pos.left && position) pos = *position;
  }
  rect_ = pos;

  if (!window_ || !IsWindow(window_)) {
    RegisterWindowClass();
    window_ = CreateWindowExW(0, kWindowClass, ZT(""), WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                              pos.left, pos.top, pos.right - pos.left, pos.bottom - pos.top, parent,
                              nullptr, nullptr, nullptr);
    if (!window_) return E_OUTOFMEMORY;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  } else {
    MoveWindow(window_, pos.left, pos.top, pos.right - pos.left, pos.bottom - pos.top, TRUE);
  }
  // In-place activation alone stops here, with a new window still hidden because it was created
  // without WS_VISIBLE.
  if (!show) return S_OK;
  ShowWindow(window_, SW_SHOW);
  if (!uiActive_) {
    // Set before the site, frame and host are told, so a verb they call from within does not tell
    // them twice.
    uiActive_ = true;
    inPlaceSite_->OnUIActivate();
    if (frame) frame->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
    if (doc) doc->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
    if (CComPtr<IDocHostUIHandler> handler = DocHost())
      handler->ShowUI(DOCHOSTUITYPE_BROWSE, static_cast<IOleInPlaceActiveObject*>(this), nullptr,
                      frame, doc);
    frame_ = frame;
  }
  ReadHostInfo();
  return S_OK;
}

HRESULT CBrowserControl::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
  if (ppEnumOleVerb) *ppEnumOleVerb = nullptr;
  return OLEOBJ_E_NOVERBS;
}

HRESULT CBrowserControl::GetUserClassID(CLSID* pClsid) {
  if (!pClsid) return E_POINTER;
  *pClsid = CLSID_WebBrowser;
  return S_OK;
}

HRESULT CBrowserControl::GetUserType(DWORD, LPOLESTR* pszUserType) {
  if (!pszUserType) return E_POINTER;
  static constexpr OLECHAR kName[] = ZT("Web Browser");
  *pszUserType = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kName));
  if (!*pszUserType) return E_OUTOFMEMORY;
  std::copy(std::begin(kName), std::end(kName), *pszUserType);
  return S_OK;
}

HRESULT CBrowserControl::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (!psizel) return E_POINTER;
  if (dwDrawAspect != DVASPECT_CONTENT) return E_FAIL;
  extent_ = *psizel;
  return S_OK;
}

HRESULT CBrowserControl::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  if (!psizel) return E_POINTER;
  if (dwDrawAspect != DVASPECT_CONTENT) return E_FAIL;
  *psizel = extent_;
  return S_OK;
}

HRESULT CBrowserControl::Advise(IAdviseSink*, DWORD* pdwConnection) {
  if (pdwConnection) *pdwConnection = 0;
  return E_NOTIMPL;
}

HRESULT CBrowserControl::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
  if (ppenumAdvise) *ppenumAdvise = nullptr;
  return E_NOTIMPL;
}

HRESULT CBrowserControl::GetMiscStatus(DWORD, DWORD* pdwStatus) {
  if (!pdwStatus) return E_POINTER;
  *pdwStatus = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT |
               OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE;
  return S_OK;
}

HRESULT CBrowserControl::GetWindow(HWND* phwnd) {
  if (!phwnd) return E_POINTER;
  *phwnd = window_;
  return window_ ? S_OK : E_FAIL;
}

// Clearing the flag first makes a second or nested call do nothing. The host's UI goes before the
// frame's active object, and the site hears last.
HRESULT CBrowserControl::UIDeactivate() {
  if (!uiActive_) return S_OK;
  uiActive_ = false;
  if (CComPtr<IDocHostUIHandler> handler = DocHost()) handler->HideUI();
  if (frame_) frame_->SetActiveObject(nullptr, nullptr);
  frame_.Release();
  if (inPlaceSite_) inPlaceSite_->OnUIDeactivate(FALSE);
  return S_OK;
}

// Undoes Activate in reverse. inPlaceSite_ is emptied before the site is called, so a nested call
// tells it nothing more and the next activation asks CanInPlaceActivate again.
HRESULT CBrowserControl::InPlaceDeactivate() {
  UIDeactivate();
  DestroyControlWindow();
  if (CComPtr<IOleInPlaceSite> site = std::move(inPlaceSite_)) site->OnInPlaceDeactivate();
  return S_OK;
}

// Clearing the user data first keeps WM_DESTROY from reaching OnWindowMessage, which would drop
// the document. Deactivating therefore leaves the document in place, unlike the destruction of the
// container's window.
void CBrowserControl::DestroyControlWindow() {
  HWND window = std::exchange(window_, nullptr);
  if (window && IsWindow(window)) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
}

HRESULT CBrowserControl::SetObjectRects(LPCRECT lprcPosRect, LPCRECT) {
  if (!lprcPosRect) return E_INVALIDARG;
  rect_ = *lprcPosRect;
  if (window_)
    MoveWindow(window_, rect_.left, rect_.top, rect_.right - rect_.left, rect_.bottom - rect_.top,
               TRUE);
  return S_OK;
}

HRESULT CBrowserControl::TranslateAccelerator(LPMSG lpmsg) {
  if (!lpmsg) return E_INVALIDARG;
  return Key(*lpmsg);
}

HRESULT CBrowserControl::OnFrameWindowActivate(BOOL fActivate) {
  if (CComPtr<IDocHostUIHandler> handler = DocHost()) handler->OnFrameWindowActivate(fActivate);
  return S_OK;
}

HRESULT CBrowserControl::OnDocWindowActivate(BOOL fActivate) {
  if (CComPtr<IDocHostUIHandler> handler = DocHost()) handler->OnDocWindowActivate(fActivate);
  return S_OK;
}

HRESULT CBrowserControl::EnableModeless(BOOL fEnable) {
  if (CComPtr<IDocHostUIHandler> handler = DocHost()) handler->EnableModeless(fEnable);
  return S_OK;
}

// S_OK means the key was taken, S_FALSE that it is not one of the control's. The action is only
// chosen at first; the host is asked before anything is done, and a key it takes is neither
// counted nor acted on. ctrlDown_ comes from the key messages OnWindowMessage has seen, Alt from
// bit 29 of lParam.
HRESULT CBrowserControl::Key(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return S_FALSE;
  const UINT key = static_cast<UINT>(msg.wParam);
  const bool alt = (msg.lParam & (1 << 29)) != 0;
  enum { kNone, kRefresh, kWindow, kBack, kForward } action = kNone;
  if (key == VK_F5 || (ctrlDown_ && key == 'R')) {
    action = kRefresh;
  } else if (ctrlDown_ && (key == 'N' || key == 'O' || key == 'P' || key == 'F')) {
    action = kWindow;  // a new window or one of the browser's dialogs
  } else if ((alt && key == VK_LEFT) || (!alt && !ctrlDown_ && key == VK_BACK)) {
    action = kBack;
  } else if (alt && key == VK_RIGHT) {
    action = kForward;
  }
  if (action == kNone) return S_FALSE;
  // The host may let go of its last reference during the callback; this keeps the browser, and the
  // control it owns, alive to the end.
  CComPtr<CWebBrowser> keep(outer_);
  if (CComPtr<IDocHostUIHandler> handler = DocHost()) {
    MSG copy = msg;
    if (handler->TranslateAccelerator(&copy, nullptr, 0) == S_OK) return S_OK;
  }
  ++accelerators_;
  // Dialogs and windows are not drawn on this platform, and there is no history to go along:
  // those keys are counted only.
  if (action == kRefresh) outer_->Refresh();
  return S_OK;
}

// The host's ShowContextMenu is asked first, with the body element, or null without a document;
// S_OK means it dealt with the menu and nothing is counted.
void CBrowserControl::ContextMenu(POINT at) {
  CComPtr<CWebBrowser> keep(outer_);
  CComPtr<IHTMLElement> body;
  if (dom::CHtmlDocument* doc = outer_->document()) doc->get_body(&body);
  if (CComPtr<IDocHostUIHandler> handler = DocHost()) {
    if (handler->ShowContextMenu(CONTEXT_MENU_DEFAULT, &at, nullptr, body) == S_OK) return;
  }
  ++contextMenus_;  // the control's own menu, which this platform does not draw
}

LRESULT CBrowserControl::OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      if (wParam == VK_CONTROL) {
        ctrlDown_ = true;
        return 0;
      }
      MSG m{hwnd, msg, wParam, lParam, 0, {}};
      if (Key(m) == S_OK) return 0;
      break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (wParam == VK_CONTROL) ctrlDown_ = false;
      return 0;
    case WM_CONTEXTMENU:
      // The casts to short keep the sign: 0xFFF6 is -10, a point on a screen left of the main one,
      // and not 65526.
      ContextMenu(POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      return 0;
    case WM_DESTROY:
      // Destroyed with the container's window: the control is no longer active in place, and its
      // document goes with its view.
      if (hwnd == window_) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        window_ = nullptr;
        // Telling the site may release the last outside reference, and outer_ is still used below.
        CComPtr<CWebBrowser> keep(outer_);
        uiActive_ = false;
        frame_.Release();
        if (CComPtr<IOleInPlaceSite> site = std::move(inPlaceSite_)) site->OnInPlaceDeactivate();
        outer_->LoseDocument();
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

namespace {

using zel::com::BuiltinFactory;

BuiltinFactory factory([](REFIID riid, void** ppv) {
  zel::user::EnsureQueue();  // the control's downloads complete through the thread's queue
  // The temporary pointer holds the new browser until the query has added the caller's reference;
  // if the query fails, the browser goes with it.
  return CWebBrowser::CreateControl()->QueryInterface(riid, ppv);
});

// Registers the class while the program's statics are set up; factory stands above it because
// statics of one file are initialized in order.
[[maybe_unused]] const bool registered =
    SUCCEEDED(ZelRegisterBuiltinClass(CLSID_WebBrowser, ZT("Shell.Explorer.2"), &factory));

}  // namespace
}  // namespace zel::browser

HRESULT OleSetContainedObject(LPUNKNOWN pUnknown, BOOL fContained) {
  if (!pUnknown) return E_INVALIDARG;
  if (auto* control = zel::browser::ControlOf(pUnknown)) control->SetContained(fContained != FALSE);
  return S_OK;
}

BOOL ZelGetBrowserControlState(IUnknown* control, ZEL_BROWSER_CONTROL_STATE* state) {
  auto* c = zel::browser::ControlOf(control);
  if (!c || !state) return FALSE;
  c->GetState(state);
  return TRUE;
}

HRESULT ZelGetBrowserControl(HWND hwnd, IWebBrowser2** control) {
  if (!control) return E_POINTER;
  *control = nullptr;
  if (!hwnd) return E_NOINTERFACE;
  // The window itself, then its children in creation order, depth first.
  std::vector<HWND> pending{hwnd};
  while (!pending.empty()) {
    HWND w = pending.back();
    pending.pop_back();
    // Only a window with this procedure keeps a CBrowserControl in its user data, so the test must
    // come before the cast. One whose pointer is already cleared is passed over and its children
    // are searched.
    if (GetWindowLongPtrW(w, GWLP_WNDPROC) ==
        reinterpret_cast<LONG_PTR>(&zel::browser::ControlWindowProc)) {
      if (auto* c =
              reinterpret_cast<zel::browser::CBrowserControl*>(GetWindowLongPtrW(w, GWLP_USERDATA)))
        return c->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(control));
    }
    HWND children[256];
    // At most 256 children of a window are looked at. They are pushed last to first because the
    // stack gives back the last one pushed: for children A and B, A and everything below it come
    // before B.
    UINT count = std::min<UINT>(ZelListWindows(w, children, 256), 256);
    for (UINT i = count; i > 0; --i) pending.push_back(children[i - 1]);
  }
  return E_NOINTERFACE;
}
