#include "net/AccountResponse.h"

#include <zel/responseurl.h>
#include <zel/text.h>

#include "core/Helpers.h"
#include "core/NoThrow.h"
#include "net/AccountState.h"
#include "net/Query.h"
#include "net/QueryOwners.h"
#include "net/ServiceUrls.h"

namespace {

constexpr RequestHeader kFormContent{ZT("Content-Type"), ZT("application/x-www-form-urlencoded")};

// Whether the final reply of request came from the account service's own origin. A reply of
// anybody else, whoever sent the request there, logs nobody in. Where the platform cannot tell
// (Windows), its request object's own refusal of redirects across domains has to do.
bool FromAccountService(IXMLHTTPRequest* request) {
  CComBSTR url;
  HRESULT hr = ZelGetXmlHttpResponseUrl(request, &url);
  if (hr == E_NOTIMPL) return true;
  if (FAILED(hr)) return false;
  zel::OleString origin = WebOrigin(url.View());
  return !origin.empty() && origin == WebOrigin(AccountServiceUrl());
}

// Shows the popup of the issuer's toolbar again; a failure to build it stays inside.
void ShowPopupAgain(CResponseIssuer* issuer) {
  if (issuer && issuer->toolbar) CallNoThrow([&] { issuer->toolbar->ShowPopup(); });
}

}  // namespace

bool CQuery::RequestLogin(BSTR formText) {
  CComBSTR url(AccountServiceUrl() + ZT("/elogin?service=lumvex"));
  CComVariant body(formText ? formText : ZT(""));
  const RequestHeader headers[] = {kFormContent};
  return SendRequest<CLoginResponse>(ZT("POST"), url, headers, false, body);
}

bool CQuery::RequestLogout() {
  // The user asked to go: the credentials go now, whatever the service answers, or whether it
  // can be reached at all.
  {
    AccountAccess account;
    account->Clear();
    account->loginError = false;
  }
  CComBSTR url(AccountServiceUrl() + ZT("/logout?service=lumvex"));
  const RequestHeader headers[] = {kFormContent};
  return SendRequest<CLogoutResponse>(ZT("POST"), url, headers, false, CComVariant());
}

HRESULT CLoginResponse::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                               UINT*) {
  if (!Completed()) return S_OK;
  LONG status = Status();
  HRESULT hr = CallNoThrow([&] {
    const bool answered = status == 200 && FromAccountService(request);
    CComBSTR text;
    if (answered) text = ResponseText();
    AccountAccess account;
    account->Clear();
    account->loginError = true;
    if (answered) {
      // A login the next start could not keep is refused now, not lost then.
      if (ParseLoginReply(text.View(), *account) && !account->Keepable()) account->Clear();
      account->loginError = !account->loggedIn;
    }
  });
  ShowPopupAgain(issuer);
  request.Release();
  return hr;
}

HRESULT CLogoutResponse::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                UINT*) {
  if (!Completed()) return S_OK;
  ShowPopupAgain(issuer);
  request.Release();
  return S_OK;
}
