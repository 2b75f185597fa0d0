/*
 * Builds and sends the rating, batch, vote and update requests. Each operation prepares its
 * address, headers and body and passes them to SendRequest, which creates the request object and a
 * handler and calls OpenAndSend. A true result means only that send succeeded; the outcome arrives
 * later in the handler, which finds the owner through its issuer pointer until the destructor here
 * clears it. The batch alone keeps state between calls: without ClearSiteKeys before the first
 * AddSiteKey, RequestBatchRatings asks for the previous page's keys again.
 */
#include "net/Query.h"

#include <objbase.h>
#include <zel/bstr.h>
#include <zel/text.h>

#include <string>
#include <string_view>

#include "core/LocalState.h"
#include "core/ModuleGlobals.h"
#include "net/Response.h"
#include "net/ServiceUrls.h"
#include "rules/SearchRules.h"

using zel::View;

namespace {

constexpr RequestHeader kAcceptJson{ZT("Accept"), ZT("application/json")};
constexpr RequestHeader kContentTypeJson{ZT("Content-Type"), ZT("application/json")};
constexpr RequestHeader kNoCache{ZT("pragma"), ZT("no-cache")};

// text as the characters of a JSON string, without the quotation marks around it.
void AppendJsonEscaped(zel::OleString& out, zel::OleStringView text) {
  static constexpr OLECHAR kHex[] = ZT("0123456789abcdef");
  for (OLECHAR c : text) {
    switch (c) {
      case ZT('"'):
        out += ZT("\\\"");
        break;
      case ZT('\\'):
        out += ZT("\\\\");
        break;
      case ZT('\b'):
        out += ZT("\\b");
        break;
      case ZT('\f'):
        out += ZT("\\f");
        break;
      case ZT('\n'):
        out += ZT("\\n");
        break;
      case ZT('\r'):
        out += ZT("\\r");
        break;
      case ZT('\t'):
        out += ZT("\\t");
        break;
      default:
        if (c < 0x20) {
          out += ZT("\\u00");
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
}

// A VT_BSTR variant that owns a copy of text (embedded zeros kept).
class TextBody {
 public:
  explicit TextBody(zel::OleStringView text) {
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // A null BSTR also counts as an empty string, so without this test a failed allocation would
    // pass for an empty body.
    if (!value.bstrVal) AtlThrow(E_OUTOFMEMORY);
  }
  operator const VARIANT&() const { return value; }

 private:
  CComVariant value;
};

}  // namespace

CQuery::CQuery() = default;
CQuery::CQuery(ITabOwner* owner) { tabWrapper = owner; }
CQuery::CQuery(IDocumentOwner* owner) { documentWrapper = owner; }
CQuery::CQuery(IToolbarOwner* owner) { toolbar = owner; }

CQuery::~CQuery() {
  // Only the back-pointers change, not the set, so the loop stays valid. With issuer null, a
  // handler's own LeaveIssuer later skips its erase and does not touch the destroyed set.
  for (CResponse* response : responses) response->issuer = nullptr;
}

CComPtr<IXMLHTTPRequest> CQuery::CreateRequestObject() {
  CLSID clsid;
  CComPtr<IXMLHTTPRequest> request;
  if (FAILED(CLSIDFromProgID(ZT("Msxml2.XMLHTTP.3.0"), &clsid))) return request;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                              IID_IXMLHTTPRequest, reinterpret_cast<void**>(&request))))
    request.Release();
  return request;
}

bool CQuery::OpenAndSend(CResponse* handler, const OLECHAR* method, BSTR url,
                         std::span<const RequestHeader> headers, bool testModeHeader,
                         const VARIANT& body) {
  IXMLHTTPRequest* request = handler->request;
  CComVariant async, user, password;  // all empty: asynchronous, no credentials
  // On failure the caller's reference to the handler is the last: it goes with the request.
  if (FAILED(request->open(CComBSTR(method), url, async, user, password))) return false;
  // Headers can be set only on an opened request, so this follows open.
  for (const RequestHeader& header : headers)
    request->setRequestHeader(CComBSTR(header.name), CComBSTR(header.value));
  if (testModeHeader && testMode)
    request->setRequestHeader(CComBSTR(ZT("TestZEL")), CComBSTR(ZT("generate_random_values")));
  // Attached only now, so the early return after a failed open has no callback to detach.
  request->put_onreadystatechange(handler);
  if (SUCCEEDED(request->send(body))) return true;
  // Nothing went out: let the request object drop the handler, so the two do not hold each
  // other for ever and no late callback reaches the handler.
  request->put_onreadystatechange(nullptr);
  return false;
}

bool CQuery::RequestSiteRating(BSTR siteKey) {
  CComBSTR url(RatingQueryUrl() + ZT("/v2/rating/") + zel::OleString(View(siteKey)));
  const RequestHeader headers[] = {kAcceptJson, kNoCache};
  return SendRequest<CSimpleResponse>(ZT("GET"), url, headers, true, CComVariant());
}

void CQuery::ClearSiteKeys() { siteKeys.clear(); }

bool CQuery::AddSiteKey(BSTR siteKey) {
  CComBSTR key(View(siteKey));
  // A full set still accepts a key it already holds, because that site is in the batch anyway;
  // only a new key is refused. Below the limit, a duplicate insert changes nothing and also gives
  // true.
  if (siteKeys.size() >= kMaxBatchSites) return siteKeys.count(key) > 0;
  siteKeys.insert(std::move(key));
  return true;
}

bool CQuery::RequestBatchRatings() {
  if (siteKeys.empty()) return true;
  // Keys a.com and b.com give {"uris":["a.com","b.com"]}; the flag first keeps a comma from
  // preceding the first key.
  zel::OleString body = ZT("{\"uris\":[");
  bool first = true;
  for (const CComBSTR& key : siteKeys) {
    if (!first) body += ZT(',');
    first = false;
    body += ZT('"');
    AppendJsonEscaped(body, key.View());
    body += ZT('"');
  }
  body += ZT("]}");
  CComBSTR url(RatingQueryUrl() + ZT("/v1/rating"));
  const RequestHeader headers[] = {kContentTypeJson, kAcceptJson};
  // The temporary TextBody lives until SendRequest returns, so the body stays valid throughout
  // send.
  return SendRequest<CMultiResponse>(ZT("POST"), url, headers, true, TextBody(body));
}

bool CQuery::SendVote(const CSiteRating& vote, BSTR siteKey) {
  zel::OleString body = ZT("{\"uri\":\"");
  AppendJsonEscaped(body, View(siteKey));
  body += ZT("\", \"vote\":");
  // Inserted without quotation marks or escaping, so the text must be a complete JSON value by
  // itself.
  body += FormatVoteJson(vote);
  body += ZT('}');
  CComBSTR url(RatingServiceUrl() + ZT("/v1/vote/uri"));
  const RequestHeader headers[] = {kContentTypeJson};
  return SendRequest<CVoteResponse>(ZT("PUT"), url, headers, true, TextBody(body));
}

bool CQuery::RequestUpdate() {
  zel::OleString body = ZT("{\"plugin\": {\"type\": \"ie\", \"version\": \"");
  for (const char* c = kPluginProtocolVersion; *c; ++c) body += static_cast<OLECHAR>(*c);
  body += ZT("\"}, \"rules\": {\"version\": \"");
  body += GetRulesStore()->GetVersion();
  body += ZT("\"}}");
  zel::OleString address;
  bool local;
  {
    // Not localLock: that one is held for as long as an exchange with the service lasts.
    zel::MutexLock guard(localAddressLock);
    // The flag and the address are read under one lock so that they belong together; the copy lets
    // the lock go before the request is sent.
    local = localPresent;
    if (local) address = updateUrl;
  }
  if (!local) address = RatingServiceUrl() + ZT("/v1/update");
  CComBSTR url(address);
  const RequestHeader headers[] = {kContentTypeJson, kAcceptJson};
  return SendRequest<CUpdateResponse>(ZT("POST"), url, headers, true, TextBody(body));
}
