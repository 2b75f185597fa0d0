// The WebBrowser object: IWebBrowser2 (a dual interface) and the DWebBrowserEvents2 events.
//
// On this platform the WebBrowser object is built in (platform/browser; the host drives it
// through <zel/browser.h>). Every method must be called on the user-interface thread of the
// tab that owns the browser; events are fired there too. Methods marked "not supported" give
// E_NOTIMPL.
//
// Events (DWebBrowserEvents2, a dispinterface: IDispatch::Invoke with IID_NULL,
// LOCALE_USER_DEFAULT, DISPATCH_METHOD, no named arguments, the arguments in reverse order as
// IDispatch passes them, so rgvarg[cArgs - 1] is the first). Every event of a tab, frames
// included, reaches the sinks advised on the tab's top-level browser; pDisp names the browser
// (top-level or frame) the event is about. The arguments, first to last:
//   BeforeNavigate2 (250): pDisp VT_DISPATCH, URL VT_BYREF|VT_VARIANT (VT_BSTR), Flags
//     VT_BYREF|VT_VARIANT (VT_I4), TargetFrameName VT_BYREF|VT_VARIANT (VT_BSTR), PostData
//     VT_BYREF|VT_VARIANT (VT_ARRAY|VT_UI1, or VT_EMPTY without a body), Headers
//     VT_BYREF|VT_VARIANT (VT_BSTR), Cancel VT_BYREF|VT_BOOL (VARIANT_FALSE on entry; a sink
//     that sets VARIANT_TRUE stops the navigation before anything is fetched).
//   NavigateComplete2 (252), DocumentComplete (259): pDisp VT_DISPATCH, URL VT_BYREF|VT_VARIANT
//     (VT_BSTR, the address after redirects).
//   NavigateError (271): pDisp VT_DISPATCH, URL, TargetFrameName (both VT_BYREF|VT_VARIANT,
//     VT_BSTR), StatusCode VT_BYREF|VT_VARIANT (VT_I4: the HTTP status, or an INET_E_* code),
//     Cancel VT_BYREF|VT_BOOL (VARIANT_TRUE: no error page; the previous page stays).
//   DownloadBegin (106), DownloadComplete (104): no arguments.
//   StatusTextChange (102): Text VT_BSTR. CommandStateChange (105): Command VT_I4, Enable
//     VT_BOOL. TitleChange (113): Text VT_BSTR.
//   WindowStateChanged (283): dwWindowStateFlags VT_I4, dwValidFlagsMask VT_I4
//     (OLECMDIDF_WINDOWSTATE_* of docobj.h).
//   NewWindow3 (273): ppDisp VT_BYREF|VT_DISPATCH, Cancel VT_BYREF|VT_BOOL, dwFlags VT_I4
//     (NWMF_*), bstrUrlContext VT_BSTR, bstrUrl VT_BSTR.
//
// The WebBrowser control: CoCreateInstance(CLSID_WebBrowser) (ProgID "Shell.Explorer.2") makes
// a browser of no tab, on the calling thread (which must run a message loop for its downloads),
// that a container embeds. Besides IWebBrowser2 and the events it answers IOleObject,
// IOleInPlaceObject and IOleInPlaceActiveObject (oleidl.h):
// - SetClientSite(site) keeps the site and asks it for IDocHostUIHandler (mshtmhst.h, which says
//   what the control asks of it); null deactivates the control and lets the site go.
//   SetHostNames keeps the names; OleSetContainedObject (ole2.h) records the containment.
// - DoVerb with OLEIVERB_SHOW, OLEIVERB_PRIMARY, OLEIVERB_OPEN or OLEIVERB_UIACTIVATE activates
//   the control in place and shows it; OLEIVERB_INPLACEACTIVATE activates it without showing
//   it; OLEIVERB_HIDE hides it. Activation asks the site (pActiveSite when the object has no
//   site yet) for IOleInPlaceSite: CanInPlaceActivate (anything but S_OK refuses, E_FAIL),
//   OnInPlaceActivate, GetWindow, GetWindowContext, then, when shown, OnUIActivate, the frame's
//   and document window's SetActiveObject and IDocHostUIHandler::ShowUI. The control's window
//   (class "Shell Embedding") is a child of hwndParent (or of the site's window), placed at the
//   position GetWindowContext gives, or at lprcPosRect when the site gives an empty one.
//   SetObjectRects moves it. Other verbs: OLEOBJ_E_INVALIDVERB, E_NOTIMPL for negative ones.
// - Destroying the container's window destroys the control's window with it: the control is
//   then no longer active in place (the site gets OnInPlaceDeactivate) and its document goes
//   with its view (get_Document gives null until it is navigated again).
// - A control navigated to "about:blank" (without post data) has its empty document when
//   Navigate returns, its events (BeforeNavigate2 to DocumentComplete) fired, so that the
//   container can write into it at once (IHTMLDocument2::write and close).
// - Keys (WM_KEYDOWN and WM_SYSKEYDOWN to the control's window, Ctrl as the WM_KEYDOWN and
//   WM_KEYUP of VK_CONTROL to that window said, Alt as bit 29 of lParam) and right clicks
//   (WM_CONTEXTMENU) are offered to the host first (mshtmhst.h). Keys the control acts on
//   itself: F5 and Ctrl+R refresh (the page is loaded again from its address, so a written page
//   goes); Ctrl+N, Ctrl+O, Ctrl+P and Ctrl+F (a new window or a dialog), Backspace, Alt+Left and
//   Alt+Right (history) are counted only, as this platform draws no windows and keeps no history.
//   The control's own context menu is counted, not drawn (<zel/control.h>).
// - Its optical zoom (ExecWB OLECMDID_OPTICAL_ZOOM) is its own; it starts at the zoom of the
//   tab whose thread creates it, else 100. get_HWND gives E_FAIL, as a control has no top-level
//   window. A link or form aimed at a new window fires NewWindow3 and opens nothing.
// <zel/control.h> shows what the container set up and what the user saw.
#pragma once
#include <docobj.h>
#include <exdispid.h>
#include <ocidl.h>
#include <servprov.h>

typedef LONG_PTR SHANDLE_PTR;

enum BrowserNavConstants {
  navOpenInNewWindow = 0x1,
  navNoHistory = 0x2,
  navNoReadFromCache = 0x4,
  navNoWriteToCache = 0x8,
  navAllowAutosearch = 0x10,
  navBrowserBar = 0x20,
  navHyperlink = 0x40,
  navEnforceRestricted = 0x80,
  navNewWindowsManaged = 0x100,
  navUntrustedForDownload = 0x200,
  navTrustedForActiveX = 0x400,
  navOpenInNewTab = 0x800,
  navOpenInBackgroundTab = 0x1000,
  navKeepWordWheelText = 0x2000,
  navVirtualTab = 0x4000,
  navBlockRedirectsXDomain = 0x8000,
  navOpenNewForegroundTab = 0x10000,
};

enum RefreshConstants {
  REFRESH_NORMAL = 0,
  REFRESH_IFEXPIRED = 1,
  REFRESH_COMPLETELY = 3,
};

// NewWindow3 flags.
#define NWMF_UNLOADING 0x00000001
#define NWMF_USERINITED 0x00000002
#define NWMF_FIRST 0x00000004
#define NWMF_OVERRIDEKEY 0x00000008
#define NWMF_SHOWHELP 0x00000010
#define NWMF_HTMLDIALOG 0x00000020
#define NWMF_FROMDIALOGCHILD 0x00000040
#define NWMF_USERREQUESTED 0x00000080
#define NWMF_USERALLOWED 0x00000100
#define NWMF_FORCEWINDOW 0x00010000
#define NWMF_FORCETAB 0x00020000
#define NWMF_SUGGESTWINDOW 0x00040000
#define NWMF_SUGGESTTAB 0x00080000

// Navigation failures reported by NavigateError (the HTTP status is reported as it is).
#define INET_E_CANNOT_CONNECT ((HRESULT)0x800C0004L)
#define INET_E_RESOURCE_NOT_FOUND ((HRESULT)0x800C0005L)
#define INET_E_OBJECT_NOT_FOUND ((HRESULT)0x800C0006L)
#define INET_E_DOWNLOAD_FAILURE ((HRESULT)0x800C0008L)
#define INET_E_CONNECTION_TIMEOUT ((HRESULT)0x800C000BL)
#define INET_E_UNKNOWN_PROTOCOL ((HRESULT)0x800C000DL)
#define INET_E_REDIRECT_FAILED ((HRESULT)0x800C0014L)

struct IWebBrowser : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoHome() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoSearch() = 0;
  // Flags VT_I4 (BrowserNavConstants), TargetFrameName VT_BSTR, PostData VT_ARRAY|VT_UI1 (sent
  // as a POST body), Headers VT_BSTR (CRLF-separated "Name: value" lines); each may be null or
  // VT_EMPTY. navOpenInNewTab and navOpenInNewWindow open a new tab of the browser window (in
  // the background with navOpenInBackgroundTab) and navigate it. The navigation runs
  // asynchronously: Navigate returns once BeforeNavigate2 has been fired.
  virtual HRESULT STDMETHODCALLTYPE Navigate(BSTR URL, VARIANT* Flags, VARIANT* TargetFrameName,
                                             VARIANT* PostData, VARIANT* Headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE Refresh() = 0;
  virtual HRESULT STDMETHODCALLTYPE Refresh2(VARIANT* Level) = 0;
  // Ends the navigation in flight, if any; the page shown stays.
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Application(IDispatch** ppDisp) = 0;
  // A frame's browser gives the document that contains the frame (it answers IHTMLDocument2);
  // a top-level browser gives itself.
  virtual HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** ppDisp) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Container(IDispatch** ppDisp) = 0;
  // The document shown (IHTMLDocument2, IHTMLDocument3); null before the first navigation.
  virtual HRESULT STDMETHODCALLTYPE get_Document(IDispatch** ppDisp) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TopLevelContainer(VARIANT_BOOL* pBool) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Type(BSTR* Type) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Left(LONG* pl) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Left(LONG Left) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Top(LONG* pl) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Top(LONG Top) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Width(LONG* pl) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Width(LONG Width) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Height(LONG* pl) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Height(LONG Height) = 0;
  // The title of the document shown.
  virtual HRESULT STDMETHODCALLTYPE get_LocationName(BSTR* LocationName) = 0;
  // The address of the document shown (after redirects).
  virtual HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* LocationURL) = 0;
  // VARIANT_TRUE while a navigation of this browser or of one of its frames is in flight.
  virtual HRESULT STDMETHODCALLTYPE get_Busy(VARIANT_BOOL* pBool) = 0;
};
ZEL_DEFINE_UUID(IWebBrowser, 0xEAB22AC1, 0x30C1, 0x11CF, 0xA7, 0xEB, 0x00, 0x00, 0xC0, 0x5B, 0xAE,
                0x0B);
inline constexpr IID IID_IWebBrowser = __uuidof(IWebBrowser);

struct IWebBrowserApp : IWebBrowser {
  virtual HRESULT STDMETHODCALLTYPE Quit() = 0;
  virtual HRESULT STDMETHODCALLTYPE ClientToWindow(int* pcx, int* pcy) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutProperty(BSTR Property, VARIANT vtValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(BSTR Property, VARIANT* pvtValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* Name) = 0;
  // The top-level window of the tab's browser.
  virtual HRESULT STDMETHODCALLTYPE get_HWND(SHANDLE_PTR* pHWND) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FullName(BSTR* FullName) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Path(BSTR* Path) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* pBool) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusBar(VARIANT_BOOL* pBool) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusBar(VARIANT_BOOL Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusText(BSTR* StatusText) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusText(BSTR StatusText) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ToolBar(int* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ToolBar(int Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MenuBar(VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MenuBar(VARIANT_BOOL Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FullScreen(VARIANT_BOOL* pbFullScreen) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FullScreen(VARIANT_BOOL bFullScreen) = 0;
};
ZEL_DEFINE_UUID(IWebBrowserApp, 0x0002DF05, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x46);
inline constexpr IID IID_IWebBrowserApp = __uuidof(IWebBrowserApp);

struct IWebBrowser2 : IWebBrowserApp {
  // URL VT_BSTR (or VT_BYREF|VT_VARIANT holding one); the rest as Navigate.
  virtual HRESULT STDMETHODCALLTYPE Navigate2(VARIANT* URL, VARIANT* Flags,
                                              VARIANT* TargetFrameName, VARIANT* PostData,
                                              VARIANT* Headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryStatusWB(OLECMDID cmdID, OLECMDF* pcmdf) = 0;
  // OLECMDID_OPTICAL_ZOOM: with pvaIn VT_I4 (10 to 1000) sets the zoom percentage of the tab;
  // with pvaOut (and no input) gives it as VT_I4. Other commands: OLECMDERR_E_NOTSUPPORTED.
  virtual HRESULT STDMETHODCALLTYPE ExecWB(OLECMDID cmdID, OLECMDEXECOPT cmdexecopt, VARIANT* pvaIn,
                                           VARIANT* pvaOut) = 0;
  // pvaClsid VT_BSTR, the band's class id in registry form ("{...}"); pvarShow VT_BOOL. The
  // browser records the band as shown or hidden and calls ShowDW on the band object of that
  // class when the host attached one to the tab. pvarSize is ignored.
  virtual HRESULT STDMETHODCALLTYPE ShowBrowserBar(VARIANT* pvaClsid, VARIANT* pvarShow,
                                                   VARIANT* pvarSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReadyState(READYSTATE* plReadyState) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Offline(VARIANT_BOOL* pbOffline) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Offline(VARIANT_BOOL bOffline) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Silent(VARIANT_BOOL* pbSilent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Silent(VARIANT_BOOL bSilent) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RegisterAsBrowser(VARIANT_BOOL* pbRegister) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RegisterAsBrowser(VARIANT_BOOL bRegister) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RegisterAsDropTarget(VARIANT_BOOL* pbRegister) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RegisterAsDropTarget(VARIANT_BOOL bRegister) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TheaterMode(VARIANT_BOOL* pbRegister) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TheaterMode(VARIANT_BOOL bRegister) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AddressBar(VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AddressBar(VARIANT_BOOL Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Resizable(VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Resizable(VARIANT_BOOL Value) = 0;
};
ZEL_DEFINE_UUID(IWebBrowser2, 0xD30C1661, 0xCDAF, 0x11D0, 0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2,
                0x6E);
inline constexpr IID IID_IWebBrowser2 = __uuidof(IWebBrowser2);

// The event interface: a dispinterface, so a sink implements IDispatch and answers this IID.
struct DWebBrowserEvents2 : IDispatch {};
ZEL_DEFINE_UUID(DWebBrowserEvents2, 0x34A715A0, 0x6587, 0x11D0, 0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7,
                0xAC, 0x4D);
inline constexpr IID DIID_DWebBrowserEvents2 = __uuidof(DWebBrowserEvents2);

class WebBrowser;
ZEL_DEFINE_UUID(WebBrowser, 0x8856F961, 0x340A, 0x11D0, 0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05,
                0xA2);
inline constexpr CLSID CLSID_WebBrowser = __uuidof(WebBrowser);
