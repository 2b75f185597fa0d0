// The embedding side of a WebBrowser control: IOleObject, IOleInPlaceObject and
// IOleInPlaceActiveObject over a top-level CWebBrowser, and the control's window. Internal to
// the browser piece. Lives on the thread that created the control.
#pragma once
#include <mshtmhst.h>
#include <ole2.h>
#include <zel/control.h>
#include <zel/text.h>

#include <string>

#include "WebBrowser.h"

namespace zel::browser {

// Owned by its CWebBrowser, whose identity it shares: its IUnknown methods are the browser's.
// It is also the browser's TabContext (a control has no tab, its zoom is its own) and its
// ControlSide.
class CBrowserControl final : public IOleObject,
                              public IOleInPlaceObject,
                              public IOleInPlaceActiveObject,
                              public TabContext,
                              public ControlSide {
 public:
  explicit CBrowserControl(CWebBrowser* outer) : outer_(outer) {}
  ~CBrowserControl() override;
  CBrowserControl(const CBrowserControl&) = delete;
  CBrowserControl& operator=(const CBrowserControl&) = delete;

  // The control's own interfaces; false for any other.
  bool Answer(REFIID riid, void** ppv) override;
  // A document was shown: the host is asked for its information again.
  void OnDocumentShown() override { ReadHostInfo(); }
  void SetContained(bool contained) { contained_ = contained; }
  void GetState(ZEL_BROWSER_CONTROL_STATE* state) const;
  HWND window() const { return window_; }
  // Called by the control's window.
  LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  // IUnknown: the browser's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IOleObject
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* pClientSite) override;
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** ppClientSite) override;
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR szContainerApp,
                                         LPCOLESTR szContainerObj) override;
  HRESULT STDMETHODCALLTYPE Close(DWORD dwSaveOption) override;
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** ppmk) override;
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** ppDataObject) override;
  HRESULT STDMETHODCALLTYPE DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite,
                                   LONG lindex, HWND hwndParent, LPCRECT lprcPosRect) override;
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
  HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* pClsid) override;
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR* pszUserType) override;
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD* pdwConnection) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return OLE_E_NOCONNECTION; }
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // IOleWindow (of both in-place interfaces)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // IOleInPlaceObject
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE UIDeactivate() override;
  HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }
  // IOleInPlaceActiveObject
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG lpmsg) override;
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL fActivate) override;
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL fActivate) override;
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL fEnable) override;

  // TabContext
  HWND Window() override { return nullptr; }  // a control has no top-level window of its own
  bool Visible() override;
  int Zoom() override { return zoom_; }
  void SetZoom(int percent) override { zoom_ = percent; }
  void ShowBand(const CLSID&, bool) override {}
  void OpenInNewTab(const zel::OleString&, bool, bool) override {}
  void LoadingChanged(int delta) override { loading_ += delta; }
  std::shared_ptr<std::atomic<int>> Jobs() override { return jobs_; }

 private:
  CComPtr<IDocHostUIHandler> DocHost();
  void ReadHostInfo();
  HRESULT Activate(bool show, HWND parent, LPCRECT position);
  void DestroyControlWindow();
  // A key offered to the host first, then acted on by the control; S_OK when one of them used it.
  HRESULT Key(const MSG& msg);
  void ContextMenu(POINT at);

  CWebBrowser* outer_;  // owns this object
  CComPtr<IOleClientSite> site_;
  CComPtr<IOleInPlaceSite> inPlaceSite_;  // while active in place
  CComPtr<IOleInPlaceFrame> frame_;       // while UI-active
  zel::OleString hostApp_, hostObject_;
  HWND window_ = nullptr;
  RECT rect_{};
  SIZEL extent_{};
  bool contained_ = false;
  bool uiActive_ = false;
  bool ctrlDown_ = false;  // Ctrl is down, as the key messages to the window said
  DWORD hostFlags_ = 0;
  LONG contextMenus_ = 0;
  LONG accelerators_ = 0;
  int zoom_ = DefaultControlZoom();
  int loading_ = 0;
  std::shared_ptr<std::atomic<int>> jobs_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace zel::browser
