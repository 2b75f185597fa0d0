// The embedded browser host: a child window of the rating popup that holds a WebBrowser control,
// writes the popup page into it and, through its site (CSite), decides how the control looks
// and what the page's add-on links do.
//
// What the popup gets from it:
// - `parentWindow` and `toolbar` are the popup's to set: the popup window (hidden by "zel:close",
//   a vote and a Vaultex switch) and the toolbar that owns it (new tabs, login, logout). Set
//   both before the host window is created as a child of the popup, at (0, 0), 670 x 395, style
//   WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN; its WM_CREATE makes the control.
// - `SetPage` writes a page into the control's about:blank document (the control has it as soon
//   as it is created) and keeps the text; `Rebuild` makes the host window again at the control's
//   zoom and writes the kept page again. `Show` and `Fit` do the same with one write of the page
//   and one control wherever the host already has the zoom's size: the popup shows its page with
//   Show and calls Fit on its WM_SIZE.
// - `webBrowser` is the control (for its zoom), or null when it could not be made.
// - `site->voteQuery` sends the votes (SubmitVote, declared in ui/PopupPage.h, gets it).
//
// Threads. Everything here runs on the tab's user-interface thread that owns the popup; the
// control calls the site there too.
//
// Lifetime. A host window destroyed by Rebuild takes the control's window with it, and the
// control lets its document go; the next WM_CREATE then makes a new control and site, after
// detaching and releasing the ones before. Destroying the host object destroys its window,
// detaches the control (SetClientSite with none) and releases it and the site.
#pragma once
#include <atlbase.h>
#include <atlcom.h>
#include <atlwin.h>
#include <exdisp.h>
#include <mshtmhst.h>
#include <oleidl.h>
#include <windows.h>
#include <zel/text.h>

#include "net/Query.h"

class CHtmlWnd;
class CSite;

// What the host asks of the toolbar that owns the popup (CZelToolbar).
class IPopupToolbar {
 public:
  // Opens url in a new tab of the browser; the caller keeps url.
  virtual void OpenInNewTab(BSTR url) = 0;
  // Sends the login form's query text as the account login request.
  virtual void Login(BSTR queryText) = 0;
  // The issuer of the toolbar's account requests, for the logout.
  virtual CQuery& AccountQuery() = 0;

 protected:
  ~IPopupToolbar() = default;
};

// The vote of a "zel:vote" address (defined with the popup page, ui/PopupPage.h): sent through
// voteQuery, the popup window hidden in every case.
void SubmitVote(BSTR address, CQuery& voteQuery, HWND popupWindow);

// The popup page's size at a zoom of 100 %.
constexpr int kPageWidth = 670;
constexpr int kPageHeight = 395;
constexpr DWORD kHostStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// Asks the suite to open an address in Vaultex. The add-on object points it at the local service
// client's command at start-up (that client lives in a room beside this one); null sends nothing.
using VaultexSwitch = bool (*)(BSTR address);
extern VaultexSwitch openInVaultex;

class CHtmlWnd : public CWindowImpl<CHtmlWnd> {
 public:
  DECLARE_WND_CLASS_EX(ZT("CHTMLWND"), CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, COLOR_WINDOW)

  BEGIN_MSG_MAP(CHtmlWnd)
  MESSAGE_HANDLER(WM_CREATE, OnCreate)
  MESSAGE_HANDLER(WM_SIZE, OnSize)
  END_MSG_MAP()

  CHtmlWnd() = default;
  ~CHtmlWnd() override;
  CHtmlWnd(const CHtmlWnd&) = delete;
  CHtmlWnd& operator=(const CHtmlWnd&) = delete;

  // Keeps a copy of page and writes it into the control's document; the result of the write, or
  // S_FALSE when there is no document to write into.
  HRESULT SetPage(BSTR page);
  // Makes the host window again as a child of parentWindow at the control's zoom (100 % when it
  // cannot be read) and writes the kept page again. Nothing without a kept page.
  void Rebuild();
  // Keeps page and writes it once: into the control as it is when the host window has the
  // control's zoom and the control a document, else through Rebuild. The result of the write.
  HRESULT Show(BSTR page);
  // Rebuild, unless the host window has the control's zoom and the control still shows the
  // page written last: then the page stays as it is, its scripts not run again.
  void Fit();

  // The text of the last page written.
  CComBSTR pageText;
  CComPtr<IWebBrowser2> webBrowser;
  // The control's site, with the host's reference, or null.
  CComObject<CSite>* site = nullptr;
  HWND parentWindow = nullptr;
  // The CZelToolbar that owns the popup, or null.
  IPopupToolbar* toolbar = nullptr;

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  void CreateControl();
  // The host window's rectangle at the control's zoom.
  RECT ZoomedRect();
  // The host window has that rectangle and the control a document.
  bool Fits();
  // Detaches the control from the site and lets both go.
  void ReleaseControl();
  // The events connection of the control: the host ends it when it lets the control go, so that
  // a control kept alive elsewhere no longer calls a site whose host is gone.
  CComPtr<IConnectionPoint> eventsPoint_;
  DWORD eventsCookie_ = 0;
};

// The page's navigation to url, given the Cancel value it came with: runs the add-on's action for
// the link prefixes ("zel:vote", "zel:close", "http://", "https://", "zel:login", "zel:logout",
// "zel:switch_to_vaultex", compared case-sensitively in that order) and gives true to cancel;
// any other address gives cancel back, so that the page's own loading goes ahead.
bool LinkAction(CHtmlWnd* host, CQuery& voteQuery, BSTR url, bool cancel);

// The COM site that the control talks to: client site, in-place site and frame, the sink of the
// control's events, and the document host that switches off the control's own look (no context
// menu, no scroll bars, no outer border, no accelerator keys). Its event sink turns the page's
// navigations of interest into the add-on's actions and cancels them (LinkAction).
class CSite : public CComObjectRootEx<CComSingleThreadModel>,
              public IOleClientSite,
              public IOleInPlaceSite,
              public IOleInPlaceFrame,
              public DWebBrowserEvents2,
              public IDocHostUIHandler {
 public:
  BEGIN_COM_MAP(CSite)
  COM_INTERFACE_ENTRY(IOleClientSite)
  COM_INTERFACE_ENTRY(IOleInPlaceSite)
  COM_INTERFACE_ENTRY(IOleInPlaceFrame)
  COM_INTERFACE_ENTRY(DWebBrowserEvents2)
  COM_INTERFACE_ENTRY(IDocHostUIHandler)
  END_COM_MAP()

  // Sends the votes; it has no owner to tell.
  CQuery voteQuery;
  // The host that made the site; null once the host let it go.
  CHtmlWnd* owner = nullptr;
  // The host's window when the control was made.
  HWND hostWindow = nullptr;

  // IOleClientSite
  STDMETHOD(SaveObject)() override { return E_NOTIMPL; }
  STDMETHOD(GetMoniker)(DWORD, DWORD, IMoniker** ppmk) override;
  STDMETHOD(GetContainer)(IOleContainer** ppContainer) override;
  STDMETHOD(ShowObject)() override { return S_OK; }
  STDMETHOD(OnShowWindow)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(RequestNewObjectLayout)() override { return E_NOTIMPL; }

  // IOleWindow, of the in-place site and of the frame
  STDMETHOD(GetWindow)(HWND* phwnd) override;
  STDMETHOD(ContextSensitiveHelp)(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHOD(CanInPlaceActivate)() override { return S_OK; }
  STDMETHOD(OnInPlaceActivate)() override { return S_OK; }
  STDMETHOD(OnUIActivate)() override { return S_OK; }
  STDMETHOD(GetWindowContext)
  (IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect, LPRECT lprcClipRect,
   LPOLEINPLACEFRAMEINFO lpFrameInfo) override;
  STDMETHOD(Scroll)(SIZE) override { return E_NOTIMPL; }
  STDMETHOD(OnUIDeactivate)(BOOL) override { return S_OK; }
  STDMETHOD(OnInPlaceDeactivate)() override { return S_OK; }
  STDMETHOD(DiscardUndoState)() override { return E_NOTIMPL; }
  STDMETHOD(DeactivateAndUndo)() override { return E_NOTIMPL; }
  STDMETHOD(OnPosRectChange)(LPCRECT) override { return E_NOTIMPL; }

  // IOleInPlaceUIWindow, IOleInPlaceFrame
  STDMETHOD(GetBorder)(LPRECT) override { return E_NOTIMPL; }
  STDMETHOD(RequestBorderSpace)(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  STDMETHOD(SetBorderSpace)(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  STDMETHOD(SetActiveObject)(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  STDMETHOD(InsertMenus)(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  STDMETHOD(SetMenu)(HMENU, HOLEMENU, HWND) override { return S_OK; }
  STDMETHOD(RemoveMenus)(HMENU) override { return E_NOTIMPL; }
  STDMETHOD(SetStatusText)(LPCOLESTR) override { return S_OK; }
  // Of the frame and of the document host alike.
  STDMETHOD(EnableModeless)(BOOL) override { return S_OK; }
  STDMETHOD(TranslateAccelerator)(LPMSG, WORD) override { return E_NOTIMPL; }

  // DWebBrowserEvents2
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)
  (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // IDocHostUIHandler
  STDMETHOD(ShowContextMenu)(DWORD, POINT*, IUnknown*, IDispatch*) override { return S_OK; }
  STDMETHOD(GetHostInfo)(DOCHOSTUIINFO* pInfo) override;
  STDMETHOD(ShowUI)
  (DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
   IOleInPlaceUIWindow*) override {
    return S_OK;
  }
  STDMETHOD(HideUI)() override { return S_OK; }
  STDMETHOD(UpdateUI)() override { return S_OK; }
  STDMETHOD(OnDocWindowActivate)(BOOL) override { return S_OK; }
  STDMETHOD(OnFrameWindowActivate)(BOOL) override { return S_OK; }
  STDMETHOD(ResizeBorder)(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
  STDMETHOD(TranslateAccelerator)(LPMSG, const GUID*, DWORD) override { return S_OK; }
  STDMETHOD(GetOptionKeyPath)(LPOLESTR* pchKey, DWORD) override;
  STDMETHOD(GetDropTarget)(IDropTarget*, IDropTarget** ppDropTarget) override;
  STDMETHOD(GetExternal)(IDispatch** ppDispatch) override;
  STDMETHOD(TranslateUrl)(DWORD, LPWSTR, LPWSTR* ppchURLOut) override;
  STDMETHOD(FilterDataObject)(IDataObject*, IDataObject** ppDORet) override;
};
