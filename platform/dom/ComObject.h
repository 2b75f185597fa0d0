// Small helpers for the platform's own COM classes: reference counting, the IDispatch side of
// interfaces that are not scriptable yet, and reaching the C++ object behind an interface.
// Internal to the platform.
#pragma once
#include <atlbase.h>
#include <zel/bstr.h>
#include <zel/text.h>

#include <atomic>
#include <string_view>

namespace zel::dom {

using zel::View;

// A new BSTR for an out parameter.
inline HRESULT ReturnBstr(zel::OleStringView text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// An interface for an out parameter (null allowed), with a reference for the caller.
template <class I, class T>
HRESULT ReturnInterface(T* object, I** out) {
  if (!out) return E_POINTER;
  *out = object;
  if (object) object->AddRef();
  return S_OK;
}

// Counts references; the object deletes itself at zero. Objects start at 0: the first
// reference is taken by whoever receives them (CComPtr, or an out parameter).
template <class Derived>
class RefCounted {
 protected:
  ULONG AddRefImpl() { return ++refs_; }
  ULONG ReleaseImpl() {
    ULONG r = --refs_;
    if (r == 0) delete static_cast<Derived*>(this);
    return r;
  }

 private:
  std::atomic<ULONG> refs_{0};
};

// The C++ object behind an interface of one of our classes (each names a private IID as
// kImplIid and answers it in QueryInterface), or null for anyone else's object. No reference
// is taken: the caller holds the interface.
template <class T>
T* ImplOf(IUnknown* unk) {
  if (!unk) return nullptr;
  void* p = nullptr;
  if (FAILED(unk->QueryInterface(T::kImplIid, &p)) || !p) return nullptr;
  T* impl = static_cast<T*>(p);
  impl->Release();
  return impl;
}

}  // namespace zel::dom

// AddRef and Release over RefCounted, for classes with several interface bases.
#define ZEL_REFCOUNTED_IUNKNOWN                                            \
  ULONG STDMETHODCALLTYPE AddRef() override { return this->AddRefImpl(); } \
  ULONG STDMETHODCALLTYPE Release() override { return this->ReleaseImpl(); }

// The IDispatch methods of an interface that offers no names to scripts yet.
#define ZEL_NO_DISPATCH_NAMES                                                                     \
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {                            \
    if (!pctinfo) return E_POINTER;                                                               \
    *pctinfo = 0;                                                                                 \
    return S_OK;                                                                                  \
  }                                                                                               \
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {               \
    if (ppTInfo) *ppTInfo = nullptr;                                                              \
    return E_NOTIMPL;                                                                             \
  }                                                                                               \
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID, DISPID* rgDispId) \
      override {                                                                                  \
    for (UINT i = 0; rgDispId && i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;                   \
    return DISP_E_UNKNOWNNAME;                                                                    \
  }                                                                                               \
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, \
                                   UINT*) override {                                              \
    return DISP_E_MEMBERNOTFOUND;                                                                 \
  }
