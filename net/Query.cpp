/*
 * Composes the requests to the rating service and hands them to the request object. An operation
 * puts together the address, the headers and, for all but the single rating, a JSON body written
 * by hand as UTF-16 text. The handler type it gives SendRequest decides how the reply will later
 * be applied, while OpenAndSend does the steps these operations share. The result speaks only of
 * sending: what the service answers reaches the handler, not the caller.
 */
#include "net/Query.h"

#include <objbase.h>
#include <zel/bstr.h>

#include <string>
#include <string_view>

#include "core/LocalState.h"
#include "core/ModuleGlobals.h"
#include "net/Response.h"
#include "net/ServiceUrls.h"
#include "rules/SearchRules.h"

using zel::View;

namespace {

constexpr RequestHeader kAcceptJson{u"Accept", u"application/json"};
constexpr RequestHeader kContentTypeJson{u"Content-Type", u"application/json"};
constexpr RequestHeader kNoCache{u"pragma", u"no-cache"};

// text as the characters of a JSON string, without the quotation marks around it.
void AppendJsonEscaped(std::u16string& out, std::u16string_view text) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  for (char16_t c : text) {
    switch (c) {
      case u'"':
        out += u"\\\"";
        break;
      case u'\\':
        out += u"\\\\";
        break;
      case u'\b':
        out += u"\\b";
        break;
      case u'\f':
        out += u"\\f";
        break;
      case u'\n':
        out += u"\\n";
        break;
      case u'\r':
        out += u"\\r";
        break;
      case u'\t':
        out += u"\\t";
        break;
      default:
        if (c < 0x20) {
          out += u"\\u00";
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
  explicit TextBody(std::u16string_view text) {
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!value.bstrVal) AtlThrow(E_OUTOFMEMORY);
  }
  // Refers to the member, so it is good only as long as the TextBody is: a temporary passed to
  // SendRequest lives until that call has returned, past send.
  operator const VARIANT&() const { return value; }

 private:
  CComVariant value;
};

}  // namespace

CQuery::CQuery() = default;
// The owner pointers are members of the base class, so they are assigned in the body; an
// initializer list here cannot name them.
CQuery::CQuery(ITabOwner* owner) { tabWrapper = owner; }
CQuery::CQuery(IDocumentOwner* owner) { documentWrapper = owner; }
CQuery::CQuery(IToolbarOwner* owner) { toolbar = owner; }

CQuery::~CQuery() {
  // Only the pointers are cleared and the set is left as it is: a handler that ends later finds no
  // issuer and does not touch the set.
  for (CResponse* response : responses) response->issuer = nullptr;
}

CComPtr<IXMLHTTPRequest> CQuery::CreateRequestObject() {
  CLSID clsid;
  CComPtr<IXMLHTTPRequest> request;
  if (FAILED(CLSIDFromProgID(u"Msxml2.XMLHTTP.3.0", &clsid))) return request;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                              IID_IXMLHTTPRequest, reinterpret_cast<void**>(&request))))
    request.Release();
  return request;
}

bool CQuery::OpenAndSend(CResponse* handler, const char16_t* method, BSTR url,
                         std::span<const RequestHeader> headers, bool testModeHeader,
                         const VARIANT& body) {
  // A plain pointer is enough: SendRequest keeps its own reference to the request until this
  // returns, even if the handler lets go of its one.
  IXMLHTTPRequest* request = handler->request;
  CComVariant async, user, password;  // all empty: asynchronous, no credentials
  // On failure the caller's reference to the handler is the last: it goes with the request.
  if (FAILED(request->open(CComBSTR(method), url, async, user, password))) return false;
  for (const RequestHeader& header : headers)
    request->setRequestHeader(CComBSTR(header.name), CComBSTR(header.value));
  if (testModeHeader && testMode)
    request->setRequestHeader(CComBSTR(u"TestZEL"), CComBSTR(u"generate_random_values"));
  // Attached only after open, so a failed open has no handler to detach.
  request->put_onreadystatechange(handler);
  if (SUCCEEDED(request->send(body))) return true;
  // Nothing went out: let the request object drop the handler, so the two do not hold each
  // other for ever and no late callback reaches the handler.
  request->put_onreadystatechange(nullptr);
  return false;
}

bool CQuery::RequestSiteRating(BSTR siteKey) {
  CComBSTR url(RatingQueryUrl() + u"/v2/rating/" + std::u16string(View(siteKey)));
  const RequestHeader headers[] = {kAcceptJson, kNoCache};
  return SendRequest<CSimpleResponse>(u"GET", url, headers, true, CComVariant());
}

void CQuery::ClearSiteKeys() { siteKeys.clear(); }

void CQuery::AddSiteKey(BSTR siteKey) { siteKeys.insert(CComBSTR(View(siteKey))); }

bool CQuery::RequestBatchRatings() {
  if (siteKeys.empty()) return true;
  // The keys a.com and b.com give {"uris":["a.com","b.com"]}; the comma goes before each key but
  // the first.
  std::u16string body = u"{\"uris\":[";
  bool first = true;
  for (const CComBSTR& key : siteKeys) {
    if (!first) body += u',';
    first = false;
    body += u'"';
    AppendJsonEscaped(body, key.View());
    body += u'"';
  }
  body += u"]}";
  CComBSTR url(RatingQueryUrl() + u"/v1/rating");
  const RequestHeader headers[] = {kContentTypeJson, kAcceptJson};
  return SendRequest<CMultiResponse>(u"POST", url, headers, true, TextBody(body));
}

bool CQuery::SendVote(const CSiteRating& vote, BSTR siteKey) {
  std::u16string body = u"{\"uri\":\"";
  AppendJsonEscaped(body, View(siteKey));
  body += u"\", \"vote\":";
  // Goes in unescaped: it must be a complete JSON value, not the characters of a string.
  body += FormatVoteJson(vote);
  body += u'}';
  CComBSTR url(RatingServiceUrl() + u"/v1/vote/uri");
  const RequestHeader headers[] = {kContentTypeJson};
  return SendRequest<CVoteResponse>(u"PUT", url, headers, true, TextBody(body));
}

bool CQuery::RequestUpdate() {
  std::u16string body = u"{\"plugin\": {\"type\": \"ie\", \"version\": \"";
  for (const char* c = kPluginProtocolVersion; *c; ++c) body += static_cast<char16_t>(*c);
  body += u"\"}, \"rules\": {\"version\": \"";
  body += GetRulesStore()->GetVersion();
  body += u"\"}}";
  std::u16string address;
  bool local;
  {
    // Not localLock: that one is held for as long as an exchange with the service lasts.
    std::lock_guard<std::mutex> guard(localAddressLock);
    // Flag and address are read under one lock, so they belong together; the request is built and
    // sent after the lock is released.
    local = localPresent;
    if (local) address = updateUrl;
  }
  if (!local) address = RatingServiceUrl() + u"/v1/update";
  CComBSTR url(address);
  const RequestHeader headers[] = {kContentTypeJson, kAcceptJson};
  return SendRequest<CUpdateResponse>(u"POST", url, headers, true, TextBody(body));
}
