// The COM site that the popup's WebBrowser control talks to: client site, in-place site and
// frame, the sink of the control's events, and the document host that switches off the
// control's own look (no context menu, no scroll bars, no outer border, no accelerator keys).
// Its event sink turns the page's navigations of interest into the add-on's actions and cancels
// them (LinkAction).
//
// Threads: the user-interface thread of the popup only.
#pragma once
#include <atlbase.h>
#include <atlcom.h>
#include <exdisp.h>
#include <mshtmhst.h>
#include <oleidl.h>

#include "net/Query.h"

class CHtmlWnd;

// The page's navigation to url, given the Cancel value it came with: runs the add-on's action for
// the link prefixes ("zel:vote", "zel:close", "http://", "https://", "zel:login", "zel:logout",
// "zel:switch_to_vaultex", compared case-sensitively in that order) and gives true to cancel;
// any other address gives cancel back, so that the page's own loading goes ahead.
bool LinkAction(CHtmlWnd* host, CQuery& voteQuery, BSTR url, bool cancel);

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
