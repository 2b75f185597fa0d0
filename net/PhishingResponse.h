// The phishing check: the verdict of the maker's phishing service on one full page address. The
// request is a serialized All.Phishing.Request posted to the phishing service's "/P/" and the
// client key (CQuery::CheckPhishing); the reply, an All.Phishing.Response, becomes a verdict
// record in the rating cache under "<|prefix|>" and the address, valid for the reply's
// phishing_ttl seconds. A user name and password in the address are the user's alone: they
// are neither sent nor part of the key. Without a usable reply the verdict is "not a phishing page"
// for an hour, so that a failing service is not asked about the same address again and again.
#pragma once
#include <zel/text.h>

#include "net/Response.h"

class CPhishingResponse final : public CResponse {
 public:
  // url: the address the check is about (without user information), copied.
  CPhishingResponse(CResponseIssuer* issuer, IXMLHTTPRequest* request, BSTR url);

  // Stores the verdict, replacing any earlier one for the address, and re-runs the site check
  // of the issuer's tab (without requests) when the verdict is still valid. A verdict stored
  // already expired tells nobody: the tab's next site check removes it and asks again. When the
  // rating cache no longer exists (the add-on is being torn down) the verdict is dropped.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override;

 private:
  void StoreVerdict();

  CComBSTR url;
};

// "<|prefix|>" followed by the full address as given, less its user name and password
// (WithoutUserInfo).
zel::OleString PhishingKey(zel::OleStringView url);
