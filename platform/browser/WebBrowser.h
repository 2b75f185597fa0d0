// The WebBrowser object of a tab or of a frame. Internal to the browser piece; the host reaches
// it through IWebBrowser2 and <zel/browser.h>. Lives on its tab's thread.
#pragma once
#include <exdisp.h>
#include <mshtml.h>
#include <zel/connectionpoint.h>
#include <zel/text.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../dom/ComObject.h"
#include "../dom/Document.h"
#include "Fetch.h"

namespace zel::browser {

inline constexpr int kMaxFrameDepth = 8;
inline constexpr int kMaxFramesPerPage = 100;

// What a browser needs of its tab.
class TabContext {
 public:
  virtual HWND Window() = 0;
  virtual bool Visible() = 0;
  // Whether the zoom can be read and set now.
  virtual bool CanZoom() { return true; }
  virtual int Zoom() = 0;
  virtual void SetZoom(int percent) = 0;
  // ShowBrowserBar for a band class.
  virtual void ShowBand(const CLSID& clsid, bool show) = 0;
  // A new tab of the window, navigated to url; byPage when the page asked for it (a link, a
  // form or a script of the page), not a caller of Navigate.
  virtual void OpenInNewTab(const zel::OleString& url, bool background, bool byPage) = 0;
  // One of the tab's browsers starts (+1) or stops (-1) loading.
  virtual void LoadingChanged(int delta) = 0;
  // Counts the background work of the tab's browsers.
  virtual std::shared_ptr<std::atomic<int>> Jobs() = 0;

 protected:
  ~TabContext() = default;
};

// The zoom a new WebBrowser control starts with: that of the tab whose thread creates it, else
// 100. SetThreadTabZoom is called by the tab on its thread.
int DefaultControlZoom();
void SetThreadTabZoom(int percent);

// What browsers and sites that outlive their tab see once it is gone: no window, nothing
// loading, requests that go nowhere.
TabContext* ClosedTab();

// What a browser needs of the side that embeds it when it is a WebBrowser control (Control.h
// has it, and CreateControl, which makes it).
class ControlSide {
 public:
  virtual ~ControlSide() = default;
  // The control's own interfaces; false for any other.
  virtual bool Answer(REFIID riid, void** ppv) = 0;
  // A document was shown: the control asks its host for its information again.
  virtual void OnDocumentShown() = 0;
};

class CWebBrowser final : public IWebBrowser2,
                          public IConnectionPointContainer,
                          public IServiceProvider,
                          public dom::DocumentHost,
                          public dom::RefCounted<CWebBrowser> {
 public:
  static constexpr GUID kImplIid = {
      0x7a3c1d10, 0x5e2b, 0x4c8e, {0x9a, 0x41, 0x2d, 0x6f, 0x80, 0x13, 0xc4, 0x10}};

  // owner, when given, keeps tab alive as long as the browser.
  static CComPtr<CWebBrowser> CreateTop(TabContext* tab, std::shared_ptr<void> owner = nullptr);
  // A WebBrowser control: a top-level browser of no tab that a container embeds (IOleObject).
  static CComPtr<CWebBrowser> CreateControl();
  // The control side, or null for a tab's browser and frames.
  ControlSide* control() const { return control_.get(); }
  // The control's window went: the document shown goes with it (the navigation in flight too).
  void LoseDocument();

  // Ends everything: the navigation in flight (without events), the frames, the document, the
  // event connections. The object stays usable only as a dead end.
  void Close();
  bool IsTop() const { return parent_ == nullptr && !container_; }
  CWebBrowser* Top();
  dom::CHtmlDocument* document() const { return doc_; }
  // Fires an event of the tab on this browser's and the top-level browser's connection points.
  void FireEvent(DISPID dispid, VARIANTARG* reversedArgs, UINT count);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ZEL_REFCOUNTED_IUNKNOWN
  ZEL_NO_DISPATCH_NAMES

  // IWebBrowser
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoHome() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoSearch() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Navigate(BSTR URL, VARIANT* Flags, VARIANT* TargetFrameName,
                                     VARIANT* PostData, VARIANT* Headers) override;
  HRESULT STDMETHODCALLTYPE Refresh() override;
  HRESULT STDMETHODCALLTYPE Refresh2(VARIANT*) override { return Refresh(); }
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE get_Application(IDispatch** ppDisp) override;
  HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** ppDisp) override;
  HRESULT STDMETHODCALLTYPE get_Container(IDispatch** ppDisp) override;
  HRESULT STDMETHODCALLTYPE get_Document(IDispatch** ppDisp) override;
  HRESULT STDMETHODCALLTYPE get_TopLevelContainer(VARIANT_BOOL* pBool) override;
  HRESULT STDMETHODCALLTYPE get_Type(BSTR* Type) override;
  HRESULT STDMETHODCALLTYPE get_Left(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Left(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Top(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Top(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Width(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Width(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Height(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Height(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_LocationName(BSTR* LocationName) override;
  HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* LocationURL) override;
  HRESULT STDMETHODCALLTYPE get_Busy(VARIANT_BOOL* pBool) override;
  // IWebBrowserApp
  HRESULT STDMETHODCALLTYPE Quit() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ClientToWindow(int*, int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PutProperty(BSTR Property, VARIANT vtValue) override;
  HRESULT STDMETHODCALLTYPE GetProperty(BSTR Property, VARIANT* pvtValue) override;
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* Name) override;
  HRESULT STDMETHODCALLTYPE get_HWND(SHANDLE_PTR* pHWND) override;
  HRESULT STDMETHODCALLTYPE get_FullName(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Path(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* pBool) override;
  HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_StatusBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_StatusBar(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusText(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_StatusText(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ToolBar(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ToolBar(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_MenuBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_MenuBar(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FullScreen(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_FullScreen(VARIANT_BOOL) override { return E_NOTIMPL; }
  // IWebBrowser2
  HRESULT STDMETHODCALLTYPE Navigate2(VARIANT* URL, VARIANT* Flags, VARIANT* TargetFrameName,
                                      VARIANT* PostData, VARIANT* Headers) override;
  HRESULT STDMETHODCALLTYPE QueryStatusWB(OLECMDID cmdID, OLECMDF* pcmdf) override;
  HRESULT STDMETHODCALLTYPE ExecWB(OLECMDID cmdID, OLECMDEXECOPT cmdexecopt, VARIANT* pvaIn,
                                   VARIANT* pvaOut) override;
  HRESULT STDMETHODCALLTYPE ShowBrowserBar(VARIANT* pvaClsid, VARIANT* pvarShow,
                                           VARIANT* pvarSize) override;
  HRESULT STDMETHODCALLTYPE get_ReadyState(READYSTATE* plReadyState) override;
  HRESULT STDMETHODCALLTYPE get_Offline(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Offline(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Silent(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Silent(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RegisterAsBrowser(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_RegisterAsBrowser(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RegisterAsDropTarget(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_RegisterAsDropTarget(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TheaterMode(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_TheaterMode(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AddressBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AddressBar(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Resizable(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Resizable(VARIANT_BOOL) override { return E_NOTIMPL; }

  // IConnectionPointContainer
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

  // IServiceProvider
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID guidService, REFIID riid,
                                         void** ppvObject) override;

  // DocumentHost
  void NavigateFromDocument(const zel::OleString& url, const zel::OleString& target,
                            const std::string* postData, const zel::OleString& headers,
                            bool userInitiated) override;
  void OnNodesInserted(const std::vector<dom::Node*>& roots) override;

 private:
  CWebBrowser(TabContext* tab, CWebBrowser* parent, dom::CHtmlDocument* container, int depth);
  ~CWebBrowser();
  friend class dom::RefCounted<CWebBrowser>;

  struct Navigation {
    uint64_t id = 0;
    zel::OleString requested;  // the address as BeforeNavigate2 gave it
    zel::OleString target;
    zel::OleString finalUrl;
    std::unique_ptr<Fetch> fetch;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  };
  struct Frame {
    std::shared_ptr<dom::Node> element;
    CComPtr<CWebBrowser> browser;
    bool pending = true;
  };

  // The navigation, as Navigate and the page start it. Returns S_OK also when a sink cancelled.
  HRESULT Go(zel::OleString url, LONG flags, zel::OleString target, const std::string* postData,
             zel::OleString headers, bool fromPage);
  CWebBrowser* FindFrame(zel::OleStringView name);
  bool FireBeforeNavigate2(const zel::OleString& url, LONG flags, const zel::OleString& target,
                           const std::string* postData, const zel::OleString& headers);
  bool FireNavigateError(const zel::OleString& url, const zel::OleString& target, LONG status);
  void FireWithUrl(DISPID dispid, const zel::OleString& url);
  void FireSimple(DISPID dispid);
  void OnFetched(FetchResponse response);
  void OnParsed(dom::ParseResult result, std::shared_ptr<dom::Node> tree);
  void ShowDocument(std::shared_ptr<dom::Node> tree, const zel::OleString& url);
  // Ends the navigation in flight without a new document (cancelled, a download, stopped).
  void EndNavigation(bool downloadComplete);
  void LoadFrames(const std::vector<dom::Node*>& roots);
  void OnFrameDone(CWebBrowser* frame);
  void MaybeComplete();
  void CompleteDocument();
  // The body's load event, before DocumentComplete.
  void FireLoad();
  void DropDocument();
  void CancelNavigation();
  void UpdateLoading();

  TabContext* tab_;
  std::shared_ptr<void> tabOwner_;
  CWebBrowser* parent_;                    // the browser of the containing document; not held
  CComPtr<dom::CHtmlDocument> container_;  // frames: the document that contains the frame
  const int depth_;                        // 0 top-level, 1 its frames, ...
  ConnectionPoint events_{this, DIID_DWebBrowserEvents2};
  CComPtr<dom::CHtmlDocument> doc_;
  zel::OleString location_;
  READYSTATE readyState_ = READYSTATE_UNINITIALIZED;
  std::unique_ptr<Navigation> nav_;
  uint64_t navCounter_ = 0;
  std::vector<Frame> frames_;
  bool completed_ = false;  // DocumentComplete fired for doc_
  bool loading_ = false;    // counted in the tab
  bool closed_ = false;
  int framesThisPage_ = 0;  // top-level only
  std::map<zel::OleString, CComVariant> properties_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // callbacks hold it weakly
  std::unique_ptr<ControlSide> control_;                   // destroyed after Close
};

}  // namespace zel::browser
