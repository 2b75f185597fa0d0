// Hosting the HTML engine: IDocHostUIHandler, by which the container of a WebBrowser control
// (exdisp.h) decides the control's look and what the user's menus and keys do in it.
//
// The control asks its client site for this interface on each use, so the site's answers at the
// time are what counts:
// - GetHostInfo, when the site is set, when the control is shown and when a document is shown:
//   the flags decide the scroll bars (none with DOCHOSTUIFLAG_SCROLL_NO) and the border (none
//   with DOCHOSTUIFLAG_NO3DBORDER or DOCHOSTUIFLAG_NO3DOUTERBORDER). A site without the
//   interface, or one that fails the call, gets scroll bars and a border. pchHostCss and
//   pchHostNS are freed and not used.
// - ShowContextMenu, on a right click in the page (WM_CONTEXTMENU to the control's window), with
//   CONTEXT_MENU_DEFAULT and the body element: S_OK means the host handled it and the control
//   shows no menu of its own.
// - TranslateAccelerator, for each key the control would act on (exdisp.h), before it does:
//   S_OK means the host took the key and the control does nothing with it.
// - ShowUI when the control is shown, HideUI when it is deactivated; EnableModeless,
//   OnDocWindowActivate and OnFrameWindowActivate when the container calls the same methods of
//   IOleInPlaceActiveObject.
// - UpdateUI, ResizeBorder, GetOptionKeyPath, GetDropTarget, GetExternal, TranslateUrl and
//   FilterDataObject are not called on this platform: it has no toolbars, option keys, drag and
//   drop, window.external, URL translation or clipboard.
#pragma once
#include <docobj.h>
#include <oaidl.h>
#include <oleidl.h>

// Kinds of context menu (ShowContextMenu's dwID).
#define CONTEXT_MENU_DEFAULT 0
#define CONTEXT_MENU_IMAGE 1
#define CONTEXT_MENU_CONTROL 2
#define CONTEXT_MENU_TABLE 3
#define CONTEXT_MENU_TEXTSELECT 4
#define CONTEXT_MENU_ANCHOR 5
#define CONTEXT_MENU_UNKNOWN 6

enum DOCHOSTUITYPE {
  DOCHOSTUITYPE_BROWSE = 0,
  DOCHOSTUITYPE_AUTHOR = 1,
};

enum DOCHOSTUIDBLCLK {
  DOCHOSTUIDBLCLK_DEFAULT = 0,
  DOCHOSTUIDBLCLK_SHOWPROPERTIES = 1,
  DOCHOSTUIDBLCLK_SHOWCODE = 2,
};

enum DOCHOSTUIFLAG {
  DOCHOSTUIFLAG_DIALOG = 0x1,
  DOCHOSTUIFLAG_DISABLE_HELP_MENU = 0x2,
  DOCHOSTUIFLAG_NO3DBORDER = 0x4,
  DOCHOSTUIFLAG_SCROLL_NO = 0x8,
  DOCHOSTUIFLAG_DISABLE_SCRIPT_INACTIVE = 0x10,
  DOCHOSTUIFLAG_OPENNEWWIN = 0x20,
  DOCHOSTUIFLAG_DISABLE_OFFSCREEN = 0x40,
  DOCHOSTUIFLAG_FLAT_SCROLLBAR = 0x80,
  DOCHOSTUIFLAG_DIV_BLOCKDEFAULT = 0x100,
  DOCHOSTUIFLAG_ACTIVATE_CLIENTHIT_ONLY = 0x200,
  DOCHOSTUIFLAG_OVERRIDEBEHAVIORFACTORY = 0x400,
  DOCHOSTUIFLAG_CODEPAGELINKEDFONTS = 0x800,
  DOCHOSTUIFLAG_URL_ENCODING_DISABLE_UTF8 = 0x1000,
  DOCHOSTUIFLAG_URL_ENCODING_ENABLE_UTF8 = 0x2000,
  DOCHOSTUIFLAG_ENABLE_FORMS_AUTOCOMPLETE = 0x4000,
  DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION = 0x10000,
  DOCHOSTUIFLAG_IME_ENABLE_RECONVERSION = 0x20000,
  DOCHOSTUIFLAG_THEME = 0x40000,
  DOCHOSTUIFLAG_NOTHEME = 0x80000,
  DOCHOSTUIFLAG_NOPICS = 0x100000,
  DOCHOSTUIFLAG_NO3DOUTERBORDER = 0x200000,
  DOCHOSTUIFLAG_DISABLE_EDIT_NS_FIXUP = 0x400000,
  DOCHOSTUIFLAG_LOCAL_MACHINE_ACCESS_CHECK = 0x800000,
  DOCHOSTUIFLAG_DISABLE_UNTRUSTEDPROTOCOL = 0x1000000,
};

struct DOCHOSTUIINFO {
  ULONG cbSize;
  DWORD dwFlags;        // DOCHOSTUIFLAG_*
  DWORD dwDoubleClick;  // DOCHOSTUIDBLCLK_*
  OLECHAR* pchHostCss;  // CoTaskMemAlloc'd by the host, freed by the control; may be null
  OLECHAR* pchHostNS;   // the same
};

struct IDocHostUIHandler : IUnknown {
  // dwID: CONTEXT_MENU_*; ppt: the click in screen coordinates; pdispReserved: the element
  // clicked (IHTMLElement). S_OK: the host handled it; S_FALSE or a failure: the control shows
  // its own menu.
  virtual HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD dwID, POINT* ppt, IUnknown* pcmdtReserved,
                                                    IDispatch* pdispReserved) = 0;
  // pInfo comes with cbSize set and the rest zero.
  virtual HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* pInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowUI(DWORD dwID, IOleInPlaceActiveObject* pActiveObject,
                                           IOleCommandTarget* pCommandTarget,
                                           IOleInPlaceFrame* pFrame, IOleInPlaceUIWindow* pDoc) = 0;
  virtual HRESULT STDMETHODCALLTYPE HideUI() = 0;
  virtual HRESULT STDMETHODCALLTYPE UpdateUI() = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL fEnable) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL fActivate) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL fActivate) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow,
                                                 BOOL fRameWindow) = 0;
  // S_OK: the host used the key; S_FALSE or a failure: the control goes on with it.
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG lpMsg, const GUID* pguidCmdGroup,
                                                         DWORD nCmdID) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* pchKey, DWORD dw) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget* pDropTarget,
                                                  IDropTarget** ppDropTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** ppDispatch) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD dwTranslate, LPWSTR pchURLIn,
                                                 LPWSTR* ppchURLOut) = 0;
  virtual HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject* pDO, IDataObject** ppDORet) = 0;
};
typedef IDocHostUIHandler* LPDOCHOSTUIHANDLER;
ZEL_DEFINE_UUID(IDocHostUIHandler, 0xBD3F23C0, 0xD43E, 0x11CF, 0x89, 0x3B, 0x00, 0xAA, 0x00, 0xBD,
                0xCE, 0x1A);
inline constexpr IID IID_IDocHostUIHandler = __uuidof(IDocHostUIHandler);
