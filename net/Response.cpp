#include "net/Response.h"

#include <atlcom.h>
#include <json/value.h>
#include <json/writer.h>
#include <zel/ascii.h>
#include <zel/atlmodule.h>
#include <zel/bstr.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/ModuleGlobals.h"
#include "core/NoThrow.h"
#include "rating/RatingStorage.h"
#include "rating/SiteRating.h"
#include "rules/SearchRules.h"

using zel::View;

namespace {

std::atomic<LONG> liveResponses{0};

// Names that the rating service has no business writing: the cache keeps phishing verdicts
// and trusted domains under them, and a plain-http reply could otherwise plant either.
// In any letter case, as the registry folds it: a reply's "<|DOMAIN_TRUST|>x" would be the
// user's "<|domain_trust|>x" in the registry copy.
bool IsReservedKey(zel::OleStringView key) {
  for (zel::OleStringView prefix :
       {zel::OleStringView(kPhishingKeyPrefix), zel::OleStringView(kDomainTrustKeyPrefix)}) {
    if (key.size() >= prefix.size() &&
        CompareStringOrdinal(key.data(), static_cast<int>(prefix.size()), prefix.data(),
                             static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL)
      return true;
  }
  return false;
}

// Release notes open in a browser tab: only plain web addresses, never script or file ones.
bool IsWebAddress(zel::OleStringView address) {
  return zel::AsciiStartsWithIgnoreCase(address, ZT("http://")) ||
         zel::AsciiStartsWithIgnoreCase(address, ZT("https://"));
}

}  // namespace

// ---- CResponse ------------------------------------------------------------------------------

CResponse::CResponse(CResponseIssuer* issuer, IXMLHTTPRequest* request)
    : issuer(issuer), request(request) {
  // First the step that can run out of memory: a constructor that throws has nothing to undo.
  if (issuer) issuer->responses.insert(this);
  // The request object calls back into this module until the handler is gone: keep it loaded.
  ZelAtlModuleLock();
  ++liveResponses;
}

CResponse::~CResponse() {
  LeaveIssuer();
  --liveResponses;
  ZelAtlModuleUnlock();
}

// May run twice: CMultiResponse's destructor calls it before this class's destructor does, and the
// second call finds no issuer. The same test covers an issuer that was destroyed earlier and
// cleared the pointer.
void CResponse::LeaveIssuer() {
  if (issuer) issuer->responses.erase(this);
  issuer = nullptr;
}

LONG CResponse::LiveCount() { return liveResponses.load(); }

HRESULT CResponse::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
HRESULT CResponse::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT CResponse::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

// Callbacks also come before the reply is whole; only state 4 means it is all there. The handlers
// let the request go after handling it, so a further callback gets false here and nothing is
// applied twice.
bool CResponse::Completed() {
  LONG state = 0;
  return request && SUCCEEDED(request->get_readyState(&state)) && state == 4;
}

// Call only after Completed gave true, as the request is used untested. A status that cannot be
// read becomes 0, which the handlers treat as a failure.
LONG CResponse::Status() {
  LONG status = 0;
  return SUCCEEDED(request->get_status(&status)) ? status : 0;
}

CComBSTR CResponse::ResponseText() {
  CComBSTR text;
  if (FAILED(request->get_responseText(&text))) text.Empty();
  return text;
}

// ---- Handlers -------------------------------------------------------------------------------

HRESULT CSimpleResponse::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                UINT*) {
  if (!Completed()) return S_OK;
  HRESULT hr = CallNoThrow([&] {
    if (Status() != 200) return E_FAIL;
    if (!StoreRatings(ResponseText(), RatingReply::kSingle)) return E_FAIL;
    // False keeps this check from sending another rating request, so one reply does not lead to
    // the next.
    if (issuer && issuer->tabWrapper) issuer->tabWrapper->CheckSite(false);
    return S_OK;
  });
  request.Release();
  return hr;
}

CMultiResponse::CMultiResponse(CResponseIssuer* issuer, IXMLHTTPRequest* request)
    : CResponse(issuer, request), document(issuer ? issuer->documentWrapper : nullptr) {}

CMultiResponse::~CMultiResponse() {
  // The wrapper may end with this reference, and its issuer with it: leave the issuer first.
  LeaveIssuer();
  document.Release();
}

HRESULT CMultiResponse::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                               UINT*) {
  if (!Completed()) return S_OK;
  HRESULT hr = CallNoThrow([&] {
    if (Status() != 200) return E_FAIL;
    if (!StoreRatings(ResponseText(), RatingReply::kBatch)) return E_FAIL;
    if (issuer && issuer->documentWrapper) issuer->documentWrapper->AnnotateFromCache();
    return S_OK;
  });
  request.Release();
  // Last: this may destroy the wrapper and with it the issuer.
  document.Release();
  return hr;
}

HRESULT CVoteResponse::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                              UINT*) {
  if (!Completed()) return S_OK;
  HRESULT hr = CallNoThrow([&] {
    if (Status() == 200) return S_OK;
    ResponseText();  // read and dropped: a failed vote is never reported
    return E_FAIL;
  });
  request.Release();
  return hr;
}

HRESULT CUpdateResponse::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                UINT*) {
  if (!Completed()) return S_OK;
  HRESULT hr = CallNoThrow([&] {
    if (Status() != 200) return E_FAIL;
    // Without an issuer the toolbar is null: new rules are still applied, but no release notes
    // open.
    ApplyUpdateReply(ResponseText(), issuer ? issuer->toolbar : nullptr);
    return S_OK;
  });
  request.Release();
  return hr;
}

// ---- Replies --------------------------------------------------------------------------------

bool StoreRatings(BSTR replyText, RatingReply kind) {
  CRatingStorage* cache = GetRatingStorage();
  Json::Value parsed;
  bool tooLarge = false;
  if (!ParseJsonText(View(replyText), &parsed, &tooLarge) || !parsed.isObject()) return !tooLarge;
  const Json::Value& reply = parsed;
  const Json::Value& ratings = reply["ratings"];
  const Json::Value& entries = ratings.isObject() ? ratings : reply;
  if (entries.size() > kMaxReplySites) return false;

  const bool single = kind == RatingReply::kSingle;
  std::unique_ptr<CSiteRating> current;
  CComBSTR key;
  bool voteSeen = false, ratingSeen = false, stored = false;
  auto store = [&] {
    cache->Remove(key);
    cache->Insert(key, std::move(current));
    stored = true;
  };
  // Members come in ascending byte order of their names.
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (!it->isObject()) continue;
    std::string name = it.name();
    zel::OleString wideName = zel::FromCodePage(name, CP_THREAD_ACP);
    if (IsReservedKey(wideName)) continue;
    if (!current) current = std::make_unique<CSiteRating>();
    if (single && name == "vote") {
      std::string vote = Json::FastWriter().write(*it);
      current->userVote = CComBSTR(zel::FromCodePage(vote, CP_THREAD_ACP));
      voteSeen = true;
      if (ratingSeen) store();
    } else {
      key = CComBSTR(wideName);
      FromJson(*current, *it);
      if (single) {
        current->visited = true;
        ratingSeen = true;
        if (voteSeen) store();
      } else {
        store();
      }
    }
  }
  if (single && !stored && ratingSeen) store();
  return true;
}

CSearchRules* GetRulesStore() {
  // The lock covers only getting the store; callers use the pointer after it is released.
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  return GetSearchRules(moduleResourceBase);
}

void ApplyUpdateReply(BSTR replyText, IToolbarOwner* toolbar) {
  Json::Value parsed;
  if (!ParseJsonText(View(replyText), &parsed) || !parsed.isObject()) return;
  const Json::Value& reply = parsed;
  const Json::Value& plugin = reply["plugin"];
  if (plugin.isObject()) {
    const Json::Value& version = plugin["version"];
    const Json::Value& notes = plugin["release_notes"];
    if (version.isString() && version.asString() != kPluginProtocolVersion && notes.isString() &&
        toolbar) {
      zel::OleString address = zel::FromCodePage(notes.asString(), CP_THREAD_ACP);
      if (IsWebAddress(address)) toolbar->OpenInNewTab(CComBSTR(address));
    }
  }
  const Json::Value& rules = reply["rules"];
  if (rules.isObject()) {
    CSearchRules* store = GetRulesStore();
    if (store->ApplyUpdate(rules)) {
      store->Save();
      store->Load();
    }
  }
}
