// The small COM object through which the page's events reach the add-on.
#pragma once
#include <oaidl.h>
#include <windows.h>

#include "core/RefCounted.h"

// An event handler: an IDispatch whose call (member 0, DISPID_VALUE) goes to a callback with the
// call's result pointer and the user data. Its reference count starts at 0, so the element that
// takes it holds the only reference; it deletes itself at 0.
class CInputEventHandler : public CRefCounted<IDispatch> {
 public:
  using Callback = void (*)(VARIANT* pVarResult, void* userData);

  // userData is not held: the tab that installs the handler outlives its page.
  CInputEventHandler(Callback callback, void* userData);

  // IUnknown and IDispatch (CRefCounted); anything else is E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // S_OK, filling nothing.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return S_OK;
  }
  // Member 0 calls the callback; S_OK, or the failure CallNoThrow gives for what it threw.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

 private:
  ~CInputEventHandler() override = default;

  Callback callback;
  void* userData;
};
