#include "decoration/InputEventHandler.h"

#include "core/NoThrow.h"

CInputEventHandler::CInputEventHandler(Callback callback, void* userData)
    : callback(callback), userData(userData) {}

HRESULT CInputEventHandler::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS*,
                                   VARIANT* pVarResult, EXCEPINFO*, UINT*) {
  // An event handler is called as the object's default member, so calls to other members are
  // ignored, as is a null callback; both report success to the page.
  if (dispIdMember != DISPID_VALUE || !callback) return S_OK;
  return CallNoThrow([&] { callback(pVarResult, userData); });
}
