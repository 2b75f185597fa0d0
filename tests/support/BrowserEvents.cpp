#include "support/BrowserEvents.h"

#include <exdispid.h>
#include <zel/text.h>

#include <thread>

#include "support/Text.h"

namespace zel::test {

CComPtr<EventRecorder> EventRecorder::Create() { return CComPtr<EventRecorder>(new EventRecorder); }

// point_ and cookie_ are kept because Unadvise needs both to end this connection.
HRESULT EventRecorder::Advise(IWebBrowser2* browser) {
  CComQIPtr<IConnectionPointContainer> container(browser);
  if (!container) return E_NOINTERFACE;
  HRESULT hr = container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point_);
  if (FAILED(hr)) return hr;
  return point_->Advise(static_cast<DWebBrowserEvents2*>(this), &cookie_);
}

// Gives S_FALSE when there is no connection, which includes a second call, since point_ is
// released here.
HRESULT EventRecorder::Unadvise() {
  if (!point_) return S_FALSE;
  HRESULT hr = point_->Unadvise(cookie_);
  point_.Release();
  return hr;
}

// Returns a copy, so the caller can walk through it while Invoke adds further events.
std::vector<RecordedEvent> EventRecorder::Events() const {
  std::lock_guard<std::mutex> lock(m_);
  return events_;
}

std::vector<DISPID> EventRecorder::Ids() const {
  std::lock_guard<std::mutex> lock(m_);
  std::vector<DISPID> ids;
  for (auto& e : events_) ids.push_back(e.id);
  return ids;
}

std::vector<RecordedEvent> EventRecorder::Of(DISPID id) const {
  std::lock_guard<std::mutex> lock(m_);
  std::vector<RecordedEvent> out;
  for (auto& e : events_)
    if (e.id == id) out.push_back(e);
  return out;
}

void EventRecorder::Clear() {
  std::lock_guard<std::mutex> lock(m_);
  events_.clear();
}

// Polls a fresh copy about once a millisecond. The condition is tested before the deadline, so
// even a zero timeout checks it once.
bool EventRecorder::WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                            std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (done(Events())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void EventRecorder::SetCancelNavigation(std::function<bool(const RecordedEvent&)> f) {
  std::lock_guard<std::mutex> lock(m_);
  cancelNavigation_ = std::move(f);
}

void EventRecorder::SetCancelError(std::function<bool(const RecordedEvent&)> f) {
  std::lock_guard<std::mutex> lock(m_);
  cancelError_ = std::move(f);
}

void EventRecorder::SetOnEvent(std::function<void(const RecordedEvent&)> f) {
  std::lock_guard<std::mutex> lock(m_);
  onEvent_ = std::move(f);
}

// One pointer serves all three interfaces, as the event interface adds no functions of its own to
// IDispatch.
HRESULT EventRecorder::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2) {
    *ppv = static_cast<DWebBrowserEvents2*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG EventRecorder::AddRef() { return ++refs_; }

ULONG EventRecorder::Release() {
  // The count is copied first, because the member is gone after the delete.
  ULONG left = --refs_;
  if (!left) delete this;
  return left;
}

HRESULT EventRecorder::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo) *pctinfo = 0;
  return S_OK;
}

HRESULT EventRecorder::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT EventRecorder::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

// Copies the arguments, stores the event, then asks the cancel callback and finally runs the
// observer.
HRESULT EventRecorder::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD, DISPPARAMS* pDispParams,
                              VARIANT*, EXCEPINFO*, UINT*) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  RecordedEvent e;
  e.id = dispIdMember;
  UINT n = pDispParams ? pDispParams->cArgs : 0;
  for (UINT i = 0; i < n; ++i) {
    const VARIANT& a = pDispParams->rgvarg[i];
    // Keeps the type as it was passed; the copy below resolves references, whose targets may not
    // outlive the call.
    e.types.push_back(a.vt);
    CComVariant value;
    if (a.vt == (VT_BYREF | VT_BOOL))
      value = CComVariant(*a.pboolVal != VARIANT_FALSE);
    else if (a.vt == (VT_BYREF | VT_DISPATCH))
      value = CComVariant(*a.ppdispVal);
    else
      VariantCopyInd(&value, &a);
    e.args.push_back(value);
  }
  const bool navigation =
      dispIdMember == DISPID_BEFORENAVIGATE2 || dispIdMember == DISPID_NAVIGATECOMPLETE2 ||
      dispIdMember == DISPID_DOCUMENTCOMPLETE || dispIdMember == DISPID_NAVIGATEERROR;
  // These four events start with the browser object and the address, hence the need for two
  // arguments.
  if (navigation && n >= 2) {
    e.browser = e.Param(0).vt == VT_DISPATCH ? e.Param(0).pdispVal : nullptr;
    if (e.Param(1).vt == VT_BSTR) e.url = Narrow(CComBSTR(e.Param(1).bstrVal).View());
    CComQIPtr<IWebBrowser2> browser(e.browser);
    CComPtr<IDispatch> parent;
    // A browser whose parent is an HTML document sits inside a page, which marks the event as
    // coming from a frame.
    if (browser && SUCCEEDED(browser->get_Parent(&parent))) {
      CComQIPtr<IHTMLDocument2> doc(parent);
      e.frame = doc != nullptr;
    }
  }
  // Copied under the lock and called after it, so a callback may use the recorder itself without a
  // deadlock.
  std::function<bool(const RecordedEvent&)> cancel;
  std::function<void(const RecordedEvent&)> after;
  {
    std::lock_guard<std::mutex> lock(m_);
    // Stored before the callbacks run, so they already find their own event in the list.
    events_.push_back(e);
    if (dispIdMember == DISPID_BEFORENAVIGATE2) cancel = cancelNavigation_;
    if (dispIdMember == DISPID_NAVIGATEERROR) cancel = cancelError_;
    after = onEvent_;
  }
  // COM passes arguments in reverse, so element 0 is the last parameter, Cancel. It is set to true
  // or left alone, not reset to false.
  if (cancel && cancel(e) && n > 0 && pDispParams->rgvarg[0].vt == (VT_BYREF | VT_BOOL))
    *pDispParams->rgvarg[0].pboolVal = VARIANT_TRUE;
  if (after) after(e);
  return S_OK;
}

BrowserHarness::BrowserHarness(TabInitializer extraInit) {
  // The recorder is attached before extraInit runs, so events caused by extraInit are recorded
  // too.
  window = ZelCreateBrowserWindow([this, extraInit](Tab& tab) {
    CComPtr<EventRecorder> recorder = EventRecorder::Create();
    recorder->Advise(tab.Browser());
    {
      std::lock_guard<std::mutex> lock(m_);
      recorders_[tab.Id()] = recorder;
    }
    if (extraInit) extraInit(tab);
  });
}

BrowserHarness::~BrowserHarness() {
  // The window goes first, while the recorders and the map its callback uses still exist; m_ is
  // not held because that callback locks it.
  window.reset();
  std::lock_guard<std::mutex> lock(m_);
  recorders_.clear();
}

// The pointer is borrowed from the map and null for an unknown tab.
EventRecorder* BrowserHarness::Events(int tab) {
  std::lock_guard<std::mutex> lock(m_);
  auto it = recorders_.find(tab);
  return it == recorders_.end() ? nullptr : it->second.p;
}

bool BrowserHarness::Load(int tab, const zel::OleString& url, std::chrono::milliseconds timeout) {
  return window->Navigate(tab, url) &&
         window->WaitUntilIdle(tab, static_cast<DWORD>(timeout.count()));
}

std::string BrowserHarness::Html(int tab) {
  return Narrow(window->DocumentHtml(tab).value_or(ZT("")));
}

void BrowserHarness::OnDocument(int tab, const std::function<void(IHTMLDocument2*)>& fn) {
  window->RunOnTab(tab, [&](Tab& t) {
    CComPtr<IDispatch> d;
    t.Browser()->get_Document(&d);
    CComQIPtr<IHTMLDocument2> doc(d);
    // Gets null if the tab has no HTML document.
    fn(doc);
  });
}

void BrowserHarness::OnElement(int tab, const OLECHAR* id,
                               const std::function<void(IHTMLElement*)>& fn) {
  OnDocument(tab, [&](IHTMLDocument2* doc) {
    CComQIPtr<IHTMLDocument3> doc3(doc);
    CComPtr<IHTMLElement> e;
    if (doc3) doc3->getElementById(CComBSTR(id), &e);
    fn(e);
  });
}

}  // namespace zel::test
