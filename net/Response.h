// The reply handlers. A CResponse is the onreadystatechange callback of one request: the request
// object holds it (from put_onreadystatechange until the request object is destroyed) and the
// handler owns the request object's creation reference. When the request has completed
// (readyState 4, with a reply or a network failure) the handler applies the reply, tells the
// issuer's owner and releases the request object; that destroys the request object, which
// releases the handler, which then deletes itself. Nothing else keeps either alive.
//
// Threads: handlers are made, called and destroyed on the issuing thread (the request object
// calls Invoke from that thread's message loop and is released there).
#pragma once
#include <atlbase.h>
#include <msxml2.h>
#include <oleauto.h>
#include <windows.h>

#include <set>

#include "core/RefCounted.h"
#include "net/QueryOwners.h"

class CResponse;
class CSearchRules;

// What a handler knows of the one who issued its request (a CQuery): the owner to tell, at most
// one of the three, and the set of live handlers that the issuer detaches when it ends.
class CResponseIssuer {
 public:
  IDocumentOwner* documentWrapper = nullptr;
  ITabOwner* tabWrapper = nullptr;
  IToolbarOwner* toolbar = nullptr;

 protected:
  CResponseIssuer() = default;
  ~CResponseIssuer() = default;

  // The handlers of this issuer still alive; they add and remove themselves.
  std::set<CResponse*> responses;

 private:
  friend class CResponse;
};

// The add-on's fixed protocol version, sent in the update request and compared with the reply's.
inline constexpr char kPluginProtocolVersion[] = "20110826";

// IUnknown and IDispatch only (CRefCounted); at 0 the handler lets its request go and deletes
// itself.
class CResponse : public CRefCounted<IDispatch> {
 public:
  // refCount starts at 0; the handler registers with issuer (when there is one) and takes
  // over a reference to request.
  CResponse(CResponseIssuer* issuer, IXMLHTTPRequest* request);

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                          DISPID* rgDispId) override;
  // Every call, whatever its arguments, reports a change of the request's state. S_OK while it
  // runs and after a handled reply; E_FAIL after a failure status.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override = 0;

  // Handlers alive in this process, of every class.
  static LONG LiveCount();

  using CRefCounted::refCount;
  // The issuer, or null once the issuer was destroyed (then there is no owner to tell).
  CResponseIssuer* issuer;
  CComPtr<IXMLHTTPRequest> request;

 protected:
  ~CResponse() override;
  void FinalRelease() override { request.Release(); }

  // True once, when the request has completed; false while it runs and after it was handled.
  bool Completed();
  // The reply's HTTP status, 0 when it cannot be read (a network failure).
  LONG Status();
  // The reply text; empty when there is none.
  CComBSTR ResponseText();
  // Unregisters from the issuer, which then has no more to say to this handler.
  void LeaveIssuer();
};

// Single-site rating: stores the reply, then re-runs the tab's site check without new requests.
class CSimpleResponse final : public CResponse {
 public:
  using CResponse::CResponse;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override;
};

// Batch rating: stores the reply, then has the document annotate its links from the cache. Holds
// a reference to the issuer's document wrapper until it has finished.
class CMultiResponse final : public CResponse {
 public:
  CMultiResponse(CResponseIssuer* issuer, IXMLHTTPRequest* request);
  ~CMultiResponse() override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override;

 private:
  CComPtr<IDocumentOwner> document;
};

// Vote: only the status matters; the cache already holds the vote.
class CVoteResponse final : public CResponse {
 public:
  using CResponse::CResponse;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override;
};

// Update check: release notes of another protocol version, new search rules.
class CUpdateResponse final : public CResponse {
 public:
  using CResponse::CResponse;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override;
};

// The most site entries one rating reply may bring into the cache. A batch reply rates the
// links of one page, a few hundred at most; a hostile one must not fill the cache and the tab's
// memory with millions of records.
inline constexpr size_t kMaxReplySites = 10000;

enum class RatingReply { kSingle, kBatch };

// Stores the site entries of a rating reply in the process's rating cache (created when
// missing). A single-site reply's "vote" entry is the user's own vote and goes into the site's
// record, which is marked visited; batch entries are stored as they come. Entries whose value is
// not an object, and entries named like the cache's phishing-verdict and trusted-domain keys,
// are skipped. A reply that is not a JSON object stores nothing.
// A reply past kMaxJsonValues, or with more site entries than kMaxReplySites, is a failed reply:
// nothing is stored and the result is false (true otherwise, also when nothing could be read).
bool StoreRatings(BSTR replyText, RatingReply kind);

// Applies an update reply: opens the release notes in a new tab of toolbar (when given) if the
// reply names another protocol version and the notes are an http or https address, and hands
// new search rules to the rules store, saving and reloading it when it took them.
void ApplyUpdateReply(BSTR replyText, IToolbarOwner* toolbar);

// The process's search rules store, created (and loaded) on first use with the module resource
// base.
CSearchRules* GetRulesStore();
