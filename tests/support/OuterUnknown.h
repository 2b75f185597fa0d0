// An outer object for tests of aggregation: it owns the inner object's non-delegating unknown
// and passes every interface but IUnknown on to it. It lives on the stack, so its count only
// shows how many references the interfaces it hands out hold.
#pragma once
#include <atlbase.h>

struct OuterUnknown : IUnknown {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
    if (iid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(iid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

  CComPtr<IUnknown> inner;
  LONG refs = 1;
};
