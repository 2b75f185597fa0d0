// Helpers of the request-object tests: making requests the way the add-on does, and a handler
// that records what it is told.
#pragma once
#include <atlbase.h>
#include <gtest/gtest.h>
#include <msxml2.h>
#include <windows.h>
#include <zel/text.h>
#include <zel/utf.h>
#if defined(_WIN32)
#include <wininet.h>  // the request errors, which the stand-in's winerror.h holds
// mingw-w64's msxml2.h names no identifier for CComPtr to find.
__CRT_UUID_DECL(IXMLHTTPRequest, 0xED8C108D, 0x4349, 0x11D2, 0x91, 0xA4, 0x00, 0xC0, 0x4F, 0x79,
                0x69, 0xE8)
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/WireLines.h"

namespace zel::test {

inline CComPtr<IXMLHTTPRequest> NewRequest() {
  CLSID clsid;
  CComPtr<IXMLHTTPRequest> request;
  EXPECT_EQ(CLSIDFromProgID(ZT("Msxml2.XMLHTTP.3.0"), &clsid), S_OK);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                             IID_IXMLHTTPRequest, reinterpret_cast<void**>(&request)),
            S_OK);
  return request;
}

inline CComBSTR Bstr(const std::string& utf8) {
  return CComBSTR(zel::OleStringView(zel::Utf16(utf8)));
}

// open with the optional arguments empty (asynchronous), as the add-on calls it; or with the
// asynchronous flag VT_BOOL false.
inline HRESULT Open(IXMLHTTPRequest* request, const OLECHAR* method, const std::string& url,
                    bool synchronous = false) {
  CComVariant async, empty;
  if (synchronous) async = CComVariant(false);
  return request->open(CComBSTR(method), Bstr(url), async, empty, empty);
}

// A VT_ARRAY | VT_UI1 variant with the bytes.
inline CComVariant Bytes(const std::string& bytes) {
  CComVariant v;
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!bytes.empty()) std::memcpy(v.parray->pvData, bytes.data(), bytes.size());
  return v;
}

inline std::string BodyBytes(const VARIANT& v) {
  if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray) return "<not bytes>";
  return std::string(static_cast<const char*>(v.parray->pvData), v.parray->rgsabound[0].cElements);
}

// What a handler saw of its request.
struct Outcome {
  std::vector<std::pair<LONG, DWORD>> calls;  // readyState and calling thread, per Invoke
  HRESULT statusResult = E_PENDING;           // of get_status at readyState 4
  LONG status = 0;
  zel::OleString text;
  std::string body;
  int Completions() const {
    int n = 0;
    for (const auto& c : calls) n += c.first == 4;
    return n;
  }
  bool Done() const { return Completions() > 0; }
  std::vector<LONG> States() const {
    std::vector<LONG> s;
    for (const auto& c : calls) s.push_back(c.first);
    return s;
  }
};

// The COM part of a readyState handler: reference counted, IUnknown and IDispatch only; a
// derived class says what a state change does.
class HandlerBase : public IDispatch {
 public:
  // Owns the request's creation reference, as the add-on's handlers do.
  CComPtr<IXMLHTTPRequest> request;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT*, EXCEPINFO*, UINT*) override {
    EXPECT_EQ(id, DISPID_VALUE);
    EXPECT_EQ(flags, DISPATCH_METHOD);
    EXPECT_EQ(params->cArgs, 0u);
    if (!request) return S_OK;
    LONG state = -1;
    request->get_readyState(&state);
    OnState(state);
    // At readyState 4 the handler lets its request go, which destroys the request object and,
    // with it, this handler.
    if (state == 4) request.Release();
    return S_OK;
  }

 protected:
  virtual ~HandlerBase() = default;
  virtual void OnState(LONG state) = 0;

 private:
  std::atomic<ULONG> refs_{0};
};

// Records every call and, at readyState 4, the reply.
class RecordingHandler final : public HandlerBase {
 public:
  static inline std::atomic<int> live{0};
  explicit RecordingHandler(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {
    ++live;
  }

 private:
  ~RecordingHandler() override { --live; }
  void OnState(LONG state) override {
    outcome_->calls.emplace_back(state, GetCurrentThreadId());
    if (state != 4) return;
    outcome_->statusResult = request->get_status(&outcome_->status);
    CComBSTR text;
    if (SUCCEEDED(request->get_responseText(&text))) outcome_->text = text.View();
    CComVariant body;
    if (SUCCEEDED(request->get_responseBody(&body))) outcome_->body = BodyBytes(body);
  }
  std::shared_ptr<Outcome> outcome_;
};

struct Header {
  const OLECHAR* name;
  const OLECHAR* value;
};

// Issues one asynchronous request as the add-on does (open, headers, handler, send) and keeps
// no reference to it: the request and its handler hold each other until completion.
inline std::shared_ptr<Outcome> Issue(const OLECHAR* method, const std::string& url,
                                      const std::vector<Header>& headers = {},
                                      const VARIANT& body = CComVariant()) {
  auto outcome = std::make_shared<Outcome>();
  CComPtr<IXMLHTTPRequest> request = NewRequest();
  if (!request) return outcome;
  auto* handler = new RecordingHandler(outcome);
  CComPtr<IDispatch> keepHandler(handler);
  EXPECT_EQ(Open(request, method, url), S_OK);
  for (const auto& h : headers)
    EXPECT_EQ(request->setRequestHeader(CComBSTR(h.name), CComBSTR(h.value)), S_OK);
  handler->request = request;
  EXPECT_EQ(request->put_onreadystatechange(handler), S_OK);
  EXPECT_EQ(request->send(body), S_OK);
  return outcome;
}

// Sets an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace zel::test
