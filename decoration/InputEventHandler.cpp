/*
 * Wraps a plain callback as a COM event handler: the page's call arrives at Invoke, which passes
 * on the result pointer and the stored user data.
 */
#include "decoration/InputEventHandler.h"

#include "core/NoThrow.h"

CInputEventHandler::CInputEventHandler(Callback callback, void* userData)
    : callback(callback), userData(userData) {}

HRESULT CInputEventHandler::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch) {
    *ppvObject = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

ULONG CInputEventHandler::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount)); }

ULONG CInputEventHandler::Release() {
  LONG left = InterlockedDecrement(&refCount);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CInputEventHandler::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS*,
                                   VARIANT* pVarResult, EXCEPINFO*, UINT*) {
  // An event handler is called as the object's default member, so calls to other members are
  // ignored, as is a null callback; both report success to the page.
  if (dispIdMember != DISPID_VALUE || !callback) return S_OK;
  return CallNoThrow([&] { callback(pVarResult, userData); });
}
