// The "Msxml2.XMLHTTP.3.0" request object and its built-in class registration.
#include "XmlHttpRequest.h"

#include <atlbase.h>
#include <curl/curl.h>
#include <msxml2.h>
#include <zel/bstr.h>
#include <zel/com.h>
#include <zel/http.h>
#include <zel/nodestructor.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "../com/BuiltinFactory.h"
#include "Charset.h"
#include "Transfer.h"

namespace zel::http {
namespace {

// Raised by the constructor and lowered by the destructor, so an object whose request has long
// completed still counts while anyone holds a reference to it.
std::atomic<LONG> liveRequests{0};

class CXmlHttpRequest;

// The request objects that sent an asynchronous request on each thread, so that the end of the
// thread ends those still in flight: their completion could never be told there, and a handler
// that holds its request (to read the reply) while the request holds it would keep both, and
// the transfer, for good.
std::mutex sentLock;
// Plain pointers without references. An object is listed under at most one thread and takes itself
// out under sentLock before it is destroyed, so an entry found while holding sentLock still points
// at an existing object.
zel::NoDestructor<std::unordered_map<DWORD, std::unordered_set<CXmlHttpRequest*>>> sentOn;

void EndRequestsOfThread(DWORD thread);

// Made on a thread by its first asynchronous send; its end is the thread's.
struct ThreadEnd {
  ~ThreadEnd() { EndRequestsOfThread(GetCurrentThreadId()); }
};
void WatchThreadEnd() {
  // A thread_local inside a function is constructed when control first reaches it on a thread, so
  // later calls change nothing and threads that never send asynchronously get no exit hook.
  static thread_local ThreadEnd watch;
  (void)watch;
}

std::string ToUtf8(BSTR s) { return zel::Utf8(zel::View(s)); }

HRESULT ToBstr(zel::OleStringView text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}
HRESULT Utf8ToBstr(std::string_view text, BSTR* out) { return ToBstr(zel::Utf16(text), out); }

// A VARIANT passed by reference reads as the one it points at.
const VARIANT& Deref(const VARIANT& v) {
  // Follows one level only. The result refers to the caller's VARIANT and is valid no longer than
  // that argument.
  return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? *v.pvarVal : v;
}

bool IsMissing(const VARIANT& v) {
  // Automation callers mark an omitted optional argument with VT_ERROR and DISP_E_PARAMNOTFOUND.
  return v.vt == VT_EMPTY || v.vt == VT_NULL ||
         (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND);
}

// Keeps absent apart from empty: an empty string sets present, so open treats an empty user name
// as credentials, while a missing one leaves text untouched and still succeeds.
HRESULT OptionalText(const VARIANT& in, bool* present, std::string* text) {
  const VARIANT& v = Deref(in);
  *present = false;
  if (IsMissing(v)) return S_OK;
  CComVariant s;
  if (FAILED(VariantChangeType(&s, &v, 0, VT_BSTR))) return E_INVALIDARG;
  *present = true;
  *text = ToUtf8(s.bstrVal);
  return S_OK;
}

// Thin COM shell around the current Transfer. open makes a new one and detaches its predecessor;
// the other calls take a shared_ptr copy through Current and forward to it, so the transfer
// outlives the call even if another thread opens again meanwhile. State changes come back through
// OnReadyStateChange. m_ guards just the two pointers and is not held while calling into a
// transfer or a handler, since either may reenter the object.
class CXmlHttpRequest final : public IXMLHTTPRequest, public TransferClient {
 public:
  CXmlHttpRequest() { ++liveRequests; }
  CXmlHttpRequest(const CXmlHttpRequest&) = delete;
  CXmlHttpRequest& operator=(const CXmlHttpRequest&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IXMLHTTPRequest) {
      *ppv = static_cast<IXMLHTTPRequest*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is taken from the decrement itself; once it is given up, another thread may delete
    // the object, so refs_ must not be read again.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch: the object is used through its vtable only.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  // IXMLHTTPRequest
  HRESULT STDMETHODCALLTYPE open(BSTR bstrMethod, BSTR bstrUrl, VARIANT varAsync, VARIANT bstrUser,
                                 VARIANT bstrPassword) override {
    // SysStringLen gives 0 for a null BSTR, so null and empty are both refused here.
    if (!SysStringLen(bstrMethod) || !SysStringLen(bstrUrl)) return E_INVALIDARG;
    // An omitted varAsync means asynchronous. Otherwise the value is converted to a boolean, so an
    // integer 0 selects a synchronous request and 1 an asynchronous one.
    bool async = true;
    const VARIANT& a = Deref(varAsync);
    if (!IsMissing(a)) {
      CComVariant b;
      if (FAILED(VariantChangeType(&b, &a, 0, VT_BOOL))) return E_INVALIDARG;
      async = b.boolVal != VARIANT_FALSE;
    }
    bool hasUser, hasPassword;
    std::string user, password;
    if (FAILED(OptionalText(bstrUser, &hasUser, &user)) ||
        FAILED(OptionalText(bstrPassword, &hasPassword, &password)))
      return E_INVALIDARG;
    std::shared_ptr<Transfer> fresh;
    // Created before the current transfer is touched: a bad method or address leaves the previous
    // request running. The redirect permission is read here, so changing it later affects only the
    // next open.
    HRESULT hr =
        Transfer::Create(this, ToUtf8(bstrMethod), ToUtf8(bstrUrl), async, hasUser || hasPassword,
                         user, password, anyOriginRedirects_.load(), &fresh);
    if (FAILED(hr)) return hr;
    std::shared_ptr<Transfer> old;
    {
      std::lock_guard<std::mutex> lock(m_);
      old = std::exchange(transfer_, fresh);
    }
    // Detached before the new readyState 1 is announced, so the handler doesn't get callbacks of
    // the old request mixed into the new one.
    if (old) old->Detach();
    // readyState 1: from this thread's loop when asynchronous, at once when not.
    if (async) {
      fresh->Notify();
    } else {
      fresh->Deliver();
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE setRequestHeader(BSTR bstrHeader, BSTR bstrValue) override {
    std::shared_ptr<Transfer> t = Current();
    if (!t) return E_UNEXPECTED;
    return t->SetHeader(ToUtf8(bstrHeader), ToUtf8(bstrValue));
  }

  HRESULT STDMETHODCALLTYPE getResponseHeader(BSTR bstrHeader, BSTR* pbstrValue) override {
    if (!pbstrValue) return E_POINTER;
    *pbstrValue = nullptr;
    std::shared_ptr<Transfer> t = Current();
    if (!t) return E_PENDING;
    std::string value;
    bool found = false;
    HRESULT hr = t->ResponseHeader(ToUtf8(bstrHeader), &value, &found);
    if (FAILED(hr)) return hr;
    // The string is set even when the header was not found; S_FALSE, which passes SUCCEEDED, is
    // what tells a missing header from an empty one.
    hr = Utf8ToBstr(value, pbstrValue);
    return FAILED(hr) ? hr : found ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE getAllResponseHeaders(BSTR* pbstrHeaders) override {
    if (!pbstrHeaders) return E_POINTER;
    *pbstrHeaders = nullptr;
    std::shared_ptr<Transfer> t = Current();
    if (!t) return E_PENDING;
    std::string text;
    HRESULT hr = t->AllResponseHeaders(&text);
    return FAILED(hr) ? hr : Utf8ToBstr(text, pbstrHeaders);
  }

  HRESULT STDMETHODCALLTYPE send(VARIANT varBody) override {
    std::shared_ptr<Transfer> t = Current();
    if (!t) return E_UNEXPECTED;
    std::string body;
    bool hasBody = false;
    const VARIANT& v = Deref(varBody);
    if (v.vt == VT_BSTR) {
      body = ToUtf8(v.bstrVal);
      hasBody = true;
    } else if (v.vt == (VT_ARRAY | VT_UI1)) {
      HRESULT hr = ArrayBytes(v.parray, &body);
      if (FAILED(hr)) return hr;
      hasBody = true;
    } else if (!IsMissing(v)) {
      // Nothing is converted here, unlike in open: a number, an object or a by-reference BSTR is
      // refused.
      return E_INVALIDARG;
    }
    // A synchronous send must outlive a handler that releases the object.
    CComPtr<IXMLHTTPRequest> keep(this);
    // Listed before Send so the thread's end can find the request as soon as it is in flight. If
    // Send fails the entry stays, and OwesCompletion sorts it out later.
    if (t->async()) SentOnThisThread();
    return t->Send(std::move(body), hasBody);
  }

  HRESULT STDMETHODCALLTYPE abort() override {
    if (std::shared_ptr<Transfer> t = Current()) t->Abort();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_status(LONG* plStatus) override {
    if (!plStatus) return E_POINTER;
    *plStatus = 0;
    std::shared_ptr<Transfer> t = Current();
    return t ? t->Status(plStatus) : E_PENDING;
  }

  HRESULT STDMETHODCALLTYPE get_statusText(BSTR* pbstrStatus) override {
    if (!pbstrStatus) return E_POINTER;
    *pbstrStatus = nullptr;
    std::shared_ptr<Transfer> t = Current();
    if (!t) return E_PENDING;
    std::string text;
    HRESULT hr = t->StatusText(&text);
    return FAILED(hr) ? hr : Utf8ToBstr(text, pbstrStatus);
  }

  HRESULT STDMETHODCALLTYPE get_responseXML(IDispatch** ppBody) override {
    if (ppBody) *ppBody = nullptr;
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE get_responseBody(VARIANT* pvarBody) override {
    if (!pvarBody) return E_POINTER;
    VariantInit(pvarBody);
    std::string body, type;
    HRESULT hr = Body(&body, &type);
    if (FAILED(hr)) return hr;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(body.size()));
    if (!array) return E_OUTOFMEMORY;
    if (!body.empty()) std::memcpy(array->pvData, body.data(), body.size());
    // The type is set only once the array exists, so a failure leaves the caller a VT_EMPTY. The
    // caller owns the array and frees it with VariantClear.
    pvarBody->vt = VT_ARRAY | VT_UI1;
    pvarBody->parray = array;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_responseText(BSTR* pbstrBody) override {
    if (!pbstrBody) return E_POINTER;
    *pbstrBody = nullptr;
    std::string body, type;
    HRESULT hr = Body(&body, &type);
    return FAILED(hr) ? hr : ToBstr(DecodeText(body, type), pbstrBody);
  }

  HRESULT STDMETHODCALLTYPE get_responseStream(VARIANT* pvarBody) override {
    if (pvarBody) VariantInit(pvarBody);
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE get_readyState(LONG* plState) override {
    if (!plState) return E_POINTER;
    // Without a transfer the state is 0: nothing has been opened yet.
    std::shared_ptr<Transfer> t = Current();
    *plState = t ? t->ReadyState() : 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_onreadystatechange(IDispatch* pReadyStateSink) override {
    CComPtr<IDispatch> old;
    {
      std::lock_guard<std::mutex> lock(m_);
      // This second reference keeps the assignment below from releasing the old handler under m_.
      // Its release can run foreign code that calls back into this object, and m_ is not
      // recursive.
      old = handler_;
      handler_ = pReadyStateSink;
    }
    return S_OK;  // the old handler is released outside the lock
  }

  // TransferClient
  bool TryAddRef() override {
    // A plain increment could raise 0 to 1 on an object already being deleted. The exchange
    // succeeds only from a nonzero count, and a failed one reloads n, so the loop checks for 0
    // again.
    ULONG n = refs_.load();
    while (n != 0) {
      if (refs_.compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
  }
  void DropRef() override { Release(); }
  void OnReadyStateChange() override {
    CComPtr<IDispatch> handler;
    {
      std::lock_guard<std::mutex> lock(m_);
      // The copy keeps the handler alive through its own call, even if it replaces itself with
      // put_onreadystatechange.
      handler = handler_;
    }
    if (!handler) return;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    CComVariant result;
    // Calls the default member without arguments. The HRESULT is ignored, so a failing handler
    // doesn't disturb the request.
    handler->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result,
                    nullptr, nullptr);
  }

  // For the browser's page loads (FollowRedirectsToAnyOrigin).
  void AllowAnyOriginRedirects() { anyOriginRedirects_ = true; }

  // The thread that sent the request has ended: a request still in flight ends without a word
  // and lets its handler go.
  void EndForGoneThread() {
    std::shared_ptr<Transfer> t = Current();
    // Leaves the handler in place when the current transfer is synchronous, unsent or already
    // reported as complete, for instance after a new open on another thread.
    if (!t || !t->OwesCompletion()) return;
    t->Detach();
    CComPtr<IDispatch> handler;
    {
      std::lock_guard<std::mutex> lock(m_);
      // Moves the reference out without changing its count; the release follows after the lock is
      // gone. This breaks the cycle in which request and handler hold each other.
      handler.Attach(handler_.Detach());
    }
  }

  // The final address of a completed request (ZelGetXmlHttpResponseUrl).
  HRESULT ResponseUrl(std::string* url) {
    std::shared_ptr<Transfer> t = Current();
    return t ? t->ResponseUrl(url) : E_PENDING;
  }

 private:
  ~CXmlHttpRequest() {
    {
      std::lock_guard<std::mutex> lock(sentLock);
      if (auto found = sentOn->find(sentThread_); found != sentOn->end()) found->second.erase(this);
    }
    // No lock: the count is 0, so no other thread holds or can take a reference.
    if (transfer_) transfer_->Detach();
    --liveRequests;
  }

  void SentOnThisThread() {
    const DWORD thread = GetCurrentThreadId();
    WatchThreadEnd();
    std::lock_guard<std::mutex> lock(sentLock);
    // A repeated send on one thread is already listed. If the object was sent on thread 100 and
    // now on 200, it moves to the list of 200, and the end of 100 no longer concerns it.
    if (sentThread_ == thread) return;
    if (auto found = sentOn->find(sentThread_); found != sentOn->end()) found->second.erase(this);
    (*sentOn)[thread].insert(this);
    sentThread_ = thread;
  }
  friend void EndRequestsOfThread(DWORD thread);

  std::shared_ptr<Transfer> Current() {
    std::lock_guard<std::mutex> lock(m_);
    return transfer_;
  }

  HRESULT Body(std::string* body, std::string* type) {
    std::shared_ptr<Transfer> t = Current();
    return t ? t->ResponseBody(body, type) : E_PENDING;
  }

  static HRESULT ArrayBytes(SAFEARRAY* array, std::string* out) {
    if (!array || SafeArrayGetDim(array) != 1) return E_INVALIDARG;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return E_INVALIDARG;
    // Bounds are inclusive: 0 and 4 give 5 bytes. An empty array has upper one below lower and
    // leaves out empty, yet send still counts it as a body.
    if (upper >= lower) out->assign(static_cast<const char*>(data), upper - lower + 1);
    SafeArrayUnaccessData(array);
    return S_OK;
  }

  // Starts at 1, the creator's own reference, which the factory takes over with Attach.
  std::atomic<ULONG> refs_{1};
  std::atomic<bool> anyOriginRedirects_{false};
  DWORD sentThread_ = 0;  // the thread it is listed under in sentOn; guarded by sentLock
  std::mutex m_;
  CComPtr<IDispatch> handler_;          // guarded by m_
  std::shared_ptr<Transfer> transfer_;  // guarded by m_
};

void EndRequestsOfThread(DWORD thread) {
  std::vector<CXmlHttpRequest*> requests;
  {
    std::lock_guard<std::mutex> lock(sentLock);
    auto found = sentOn->find(thread);
    if (found == sentOn->end()) return;
    for (CXmlHttpRequest* request : found->second) {
      // Windows reuses thread ids. Left at the old value, a later send on a new thread with the
      // same id would look already listed and be skipped.
      request->sentThread_ = 0;
      // One whose last reference is going is left to its destructor.
      if (request->TryAddRef()) requests.push_back(request);
    }
    sentOn->erase(found);
  }
  // Done after sentLock is released, because Release may run the destructor, which locks it again.
  // The references taken above keep the objects alive until then.
  for (CXmlHttpRequest* request : requests) {
    request->EndForGoneThread();
    request->Release();
  }
}

zel::com::BuiltinFactory factory([](REFIID riid, void** ppv) {
  CComPtr<IXMLHTTPRequest> request;
  // Attach adds no reference. QueryInterface raises the count from 1 to 2 and the end of the scope
  // brings it back to 1; for an unsupported riid it falls to 0 and the object is deleted.
  request.Attach(new CXmlHttpRequest);
  return request->QueryInterface(riid, ppv);
});

// libcurl is set up before any thread can use it, and the class is there from the start.
[[maybe_unused]] const bool registered = [] {
  curl_global_init(CURL_GLOBAL_ALL);
  // The factory is defined above in the same source, so it is already constructed when its address
  // is registered.
  return SUCCEEDED(ZelRegisterBuiltinClass(CLSID_XMLHTTP30, ZT("Msxml2.XMLHTTP.3.0"), &factory));
}();

}  // namespace

HRESULT FollowRedirectsToAnyOrigin(IXMLHTTPRequest* request) {
  // The cast gives null for a null pointer or for another implementation of the interface, and
  // both end in E_INVALIDARG.
  auto* object = dynamic_cast<CXmlHttpRequest*>(request);
  if (!object) return E_INVALIDARG;
  object->AllowAnyOriginRedirects();
  return S_OK;
}

}  // namespace zel::http

LONG ZelLiveHttpRequestCount() { return zel::http::liveRequests.load(); }

LONG ZelPendingHttpRequests(DWORD threadId) { return zel::http::PendingRequests(threadId); }

HRESULT ZelGetXmlHttpResponseUrl(IXMLHTTPRequest* request, BSTR* url) {
  if (!url) return E_POINTER;
  *url = nullptr;
  auto* object = dynamic_cast<zel::http::CXmlHttpRequest*>(request);
  if (!object) return E_INVALIDARG;
  std::string text;
  // Gives E_PENDING if the object was never opened; url is then still null.
  HRESULT hr = object->ResponseUrl(&text);
  if (FAILED(hr)) return hr;
  return zel::http::Utf8ToBstr(text, url);
}
