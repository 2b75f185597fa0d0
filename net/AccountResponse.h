// The reply handlers of the account login and logout requests (CQuery::RequestLogin and
// RequestLogout, in AccountResponse.cpp). Both show the issuer's toolbar popup again, so that it
// shows the new account state.
#pragma once
#include "net/Response.h"

// Login: the account state becomes what the reply says; anything but a 200 reply of the account
// service's own origin that logs the user in with texts the registry can keep (Keepable) leaves
// the user logged out with a login error.
class CLoginResponse final : public CResponse {
 public:
  using CResponse::CResponse;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override;
};

// Logout: the account state was cleared when the user asked; the reply changes nothing.
class CLogoutResponse final : public CResponse {
 public:
  using CResponse::CResponse;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override;
};
