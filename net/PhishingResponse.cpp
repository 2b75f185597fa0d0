#include "net/PhishingResponse.h"

#include <zel/bstr.h>
#include <zel/text.h>

#include <memory>
#include <string>

#include "core/Helpers.h"
#include "core/ModuleGlobals.h"
#include "core/NoThrow.h"
#include "core/SystemTime.h"
#include "net/Query.h"
#include "net/ServiceUrls.h"
#include "proto/Body.h"
#include "rating/RatingStorage.h"
#include "rating/SiteRating.h"
#include "zel_gpb.pb.h"

using zel::View;

namespace {

using zel_gpb::All;

// The address goes into a zero-filled buffer of 4096 bytes and must leave its last byte free.
constexpr size_t kMaxUrlBytes = 4095;

zel::OleString Decimal(ULONG number) {
  zel::OleString digits;
  for (char c : std::to_string(number)) digits += static_cast<OLECHAR>(c);
  return digits;
}

}  // namespace

zel::OleString PhishingKey(zel::OleStringView url) {
  zel::OleString key(kPhishingKeyPrefix);
  key += WithoutUserInfo(url);
  return key;
}

bool CQuery::CheckPhishing(BSTR page) {
  // The service learns which page, never with whose name and password it was opened.
  CComBSTR url(WithoutUserInfo(View(page)));
  All::Phishing::Request question;
  if (url.View().empty() || !ToUtf8Field(url.View(), kMaxUrlBytes, question.mutable_url()))
    return false;
  CComVariant body;
  const ULONG size = SerializeToBody(question, &body);
  if (size == 0) return false;
  CComBSTR target(PhishingServiceUrl() + ZT("/P/") + PhishingClientKey());

  CComPtr<IXMLHTTPRequest> request = CreateRequestObject();
  if (!request) return false;
  CComPtr<CResponse> handler(new CPhishingResponse(this, request, url));
  // Attached before open, unlike the other requests; until send it can be detached again, and
  // then our reference is the handler's last.
  request->put_onreadystatechange(handler);
  CComVariant async, user, password;  // all empty: asynchronous, no credentials
  if (FAILED(request->open(CComBSTR(ZT("POST")), target, async, user, password))) {
    request->put_onreadystatechange(nullptr);
    return false;
  }
  // No test-mode header: the phishing service makes nothing up.
  request->setRequestHeader(CComBSTR(ZT("Content-Length")), CComBSTR(Decimal(size)));
  request->setRequestHeader(CComBSTR(ZT("Content-Type")), CComBSTR(ZT("application/octet-stream")));
  if (SUCCEEDED(request->send(body))) return true;
  request->put_onreadystatechange(nullptr);
  return false;
}

CPhishingResponse::CPhishingResponse(CResponseIssuer* issuer, IXMLHTTPRequest* request, BSTR url)
    : CResponse(issuer, request), url(View(url)) {}

HRESULT CPhishingResponse::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                  UINT*) {
  if (!Completed()) return S_OK;
  // A failed allocation ends the handling quietly, like any other failure.
  HRESULT hr = CallNoThrow([&] { StoreVerdict(); });
  request.Release();
  return hr;
}

void CPhishingResponse::StoreVerdict() {
  All::Phishing::Response verdict;
  verdict.set_phishing_url(1);
  verdict.set_phishing_domain(1);
  verdict.set_phishing_ttl(3600);
  if (Status() == 200) {
    CComVariant body;
    void* data = nullptr;
    if (SUCCEEDED(request->get_responseBody(&body)) && body.vt == (VT_ARRAY | VT_UI1) &&
        body.parray && SUCCEEDED(SafeArrayAccessData(body.parray, &data))) {
      SafeArrayUnaccessData(body.parray);
      // Whatever came before a fault in the body stands; the rest is cleared.
      if (data) ParseFromBody(body, &verdict);
    }
  }

  auto record = std::make_unique<CSiteRating>();
  record->phishing = verdict;
  SYSTEMTIME now;
  GetSystemTime(&now);
  record->phishingExpires = SystemTimeAfter(now, verdict.phishing_ttl());
  const SYSTEMTIME expires = record->phishingExpires;
  CComBSTR key(PhishingKey(url.View()));
  {
    // Held so that the teardown cannot take the cache away between the test and the use.
    CComCritSecLock<CComCriticalSection> guard(moduleLock);
    CRatingStorage* cache = FindRatingStorage();
    if (!cache) return;
    cache->Remove(key);
    cache->Insert(key, std::move(record));
  }
  GetSystemTime(&now);
  if (issuer && issuer->tabWrapper && CompareSystemTime(now, expires) < 0)
    issuer->tabWrapper->CheckSite(false);
}
