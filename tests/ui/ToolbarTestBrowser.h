// A browser object that a test fully controls, for the popup's browser control (which has no
// real counterpart yet) and for placements in any frame: it answers get_HWND with the window it
// is given, keeps an optical zoom that ExecWB reads and sets (or fails), counts its references
// and records Navigate calls. Everything else is not supported. The real browser of the
// platform is used where its tab behaviour matters (ToolbarTabTest.cpp).
#pragma once
#include <atlbase.h>
#include <exdisp.h>

#include <string>
#include <vector>

// Stands in for a browser behind the COM interface and keeps its whole state in public fields, so
// a test can set the answers beforehand and read the recorded calls afterwards. Navigation
// requests end up in one list and successful zoom reads and writes in another, both in call order.
// Zoom writes change the same field that later reads return, which lets a caller read, change and
// restore it. References are counted but never end the object's life; whoever declares it must
// keep it alive longer than its users.
class TestBrowser : public IWebBrowser2 {
 public:
  // Holds what one Navigate call passed. A type of VT_NULL is also what stands here when the
  // argument was a null pointer, so an omitted argument differs from an empty variant, which gives
  // VT_EMPTY.
  struct Navigation {
    std::u16string url;
    VARTYPE flagsType;
    // Copied from the variant's long member whatever its type, so it means something only if
    // flagsType is VT_I4.
    LONG flags;
    VARTYPE targetType, postDataType, headersType;
  };
  // One successful zoom command. Failed ones leave no entry, so the length of the list counts
  // successes, not attempts.
  struct ZoomCall {
    bool set;
    int value;  // the value set, or the value read
  };

  explicit TestBrowser(HWND window = nullptr) : window(window) {}
  virtual ~TestBrowser() = default;

  // Not owned: the object neither creates nor destroys it. When null, get_HWND still succeeds and
  // reports 0.
  HWND window;
  // No range is enforced, so a test can store 0 to see how the caller treats a useless zoom.
  int zoom = 100;
  bool zoomWorks = true;  // false: ExecWB fails
  std::vector<Navigation> navigations;
  std::vector<ZoomCall> zoomCalls;
  LONG refs = 1;  // the test's own reference

  // The interfaces named here form a single inheritance chain, so one pointer serves them all.
  // Each success adds a reference that the caller has to release.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IWebBrowser ||
        riid == IID_IWebBrowserApp || riid == IID_IWebBrowser2) {
      *ppv = static_cast<IWebBrowser2*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    // COM requires the out pointer to be null on failure, hence the assignment before this return.
    return E_NOINTERFACE;
  }
  // A plain increment without interlocking, so the object has to be used from one thread at a
  // time.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  // Does not delete at zero, which allows the object to live on the stack. A count back at 1 shows
  // that the users have let go.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

  HRESULT STDMETHODCALLTYPE Navigate(BSTR URL, VARIANT* Flags, VARIANT* TargetFrameName,
                                     VARIANT* PostData, VARIANT* Headers) override {
    // The length comes from the BSTR itself, so embedded zeros survive; a null URL is recorded as
    // an empty string. The types start as VT_NULL and are overwritten below for arguments that are
    // present.
    Navigation n{
        URL ? std::u16string(URL, SysStringLen(URL)) : u"", VT_NULL, 0, VT_NULL, VT_NULL, VT_NULL};
    if (Flags) {
      n.flagsType = Flags->vt;
      n.flags = Flags->lVal;
    }
    if (TargetFrameName) n.targetType = TargetFrameName->vt;
    if (PostData) n.postDataType = PostData->vt;
    if (Headers) n.headersType = Headers->vt;
    navigations.push_back(n);
    // Success is reported although nothing loads and no other state changes.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecWB(OLECMDID cmdID, OLECMDEXECOPT, VARIANT* pvaIn,
                                   VARIANT* pvaOut) override {
    // Checked before zoomWorks, so other commands are answered as not supported even when the zoom
    // is set to fail.
    if (cmdID != OLECMDID_OPTICAL_ZOOM) return OLECMDERR_E_NOTSUPPORTED;
    // Leaves before the zoom or the list is touched, so a failed call has no trace.
    if (!zoomWorks) return E_FAIL;
    // A VT_I4 input means set, and it wins even if an output is given, which then stays as it was.
    // A null input or one of another type, such as VT_EMPTY, counts as a read.
    if (pvaIn && pvaIn->vt == VT_I4) {
      zoom = pvaIn->lVal;
      zoomCalls.push_back({true, zoom});
      return S_OK;
    }
    if (!pvaOut) return E_INVALIDARG;
    // Frees whatever the caller's variant held, so it must have been initialised before the call.
    VariantClear(pvaOut);
    pvaOut->vt = VT_I4;
    pvaOut->lVal = zoom;
    // Reading 125 and setting it back leaves two entries: false with 125, then true with 125.
    zoomCalls.push_back({false, zoom});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HWND(SHANDLE_PTR* pHWND) override {
    if (!pHWND) return E_POINTER;
    *pHWND = reinterpret_cast<SHANDLE_PTR>(window);
    return S_OK;
  }

  // From here on the methods just fail and leave their out parameters untouched, so a caller must
  // check the result before using them.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  // Calls by dispatch id fail although IDispatch is handed out; the working methods are reached
  // through the interface directly.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoHome() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoSearch() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Refresh() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Refresh2(VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Application(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Parent(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Container(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Document(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TopLevelContainer(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Type(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Left(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Left(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Top(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Top(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Width(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Width(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Height(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Height(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_LocationName(BSTR*) override { return E_NOTIMPL; }
  // The address given to Navigate cannot be read back here; look in navigations.
  HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Busy(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Quit() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ClientToWindow(int*, int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PutProperty(BSTR, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProperty(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Name(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FullName(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Path(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL) override { return E_NOTIMPL; }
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
  // Not recorded: code that navigates this way leaves navigations empty.
  HRESULT STDMETHODCALLTYPE Navigate2(VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
    return E_NOTIMPL;
  }
  // Fails for the optical zoom too, although ExecWB handles it, so a caller that asks first would
  // not learn of it.
  HRESULT STDMETHODCALLTYPE QueryStatusWB(OLECMDID, OLECMDF*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShowBrowserBar(VARIANT*, VARIANT*, VARIANT*) override {
    return E_NOTIMPL;
  }
  // Never reports a finished page, so waiting for completion on this object cannot succeed.
  HRESULT STDMETHODCALLTYPE get_ReadyState(READYSTATE*) override { return E_NOTIMPL; }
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
};
