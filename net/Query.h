// The request issuer. Every request to the maker's services goes out through a CQuery: it makes a
// fresh "Msxml2.XMLHTTP.3.0" request object, attaches a new CResponse handler as its
// onreadystatechange callback, sends and returns at once. From then on the request object and
// the handler hold each other; the handler applies the reply and lets the request go, and both
// are destroyed (see net/Response.h).
//
// Threads. An issuer belongs to the user-interface thread of its owner. Every operation is called
// there, and the request object calls the handlers there, from that thread's message loop, so
// the issuer takes no lock.
//
// Owners. An issuer is a member of the object that uses it (tab wrapper, document wrapper,
// toolbar, or the popup's site, which gives it no owner) and lives exactly as long as that
// object. At most one back-reference is set; the handlers read it to know whom to tell.
//
// An owner that goes while its requests are in flight. Requests are never cancelled. Instead the
// issuer keeps the set of its live handlers and, in its destructor, clears their back-pointer to
// it: a late reply is still applied to the process-wide stores (rating cache, rules store) but
// tells nobody, and no handler ever reaches a destroyed owner. We detach rather than keep owners
// alive because a tab wrapper and a toolbar are not reference-counted: they end with their
// add-on object. The document wrapper is the exception: every batch request holds one COM
// reference to it until its handler has finished (or the send failed), so a batch reply that
// arrives after the tab dropped the wrapper is still applied to its page.
#pragma once
#include <atlbase.h>
#include <msxml2.h>
#include <oleauto.h>
#include <zel/text.h>

#include <algorithm>
#include <set>
#include <span>
#include <utility>

#include "net/QueryOwners.h"
#include "net/Response.h"
#include "rating/RatingStorage.h"
#include "rating/SiteRating.h"

// A request header, name and value exactly as they go on the wire.
struct RequestHeader {
  const OLECHAR* name;
  const OLECHAR* value;
};

class CQuery : public CResponseIssuer {
 public:
  CQuery();  // no owner: the popup's site, which only sends votes
  explicit CQuery(ITabOwner* owner);
  explicit CQuery(IDocumentOwner* owner);
  explicit CQuery(IToolbarOwner* owner);
  // Detaches the handlers still in flight (see above).
  virtual ~CQuery();
  CQuery(const CQuery&) = delete;
  CQuery& operator=(const CQuery&) = delete;

  // Each operation gives true when the request was handed to the network (send succeeded).
  // Text arguments are copied; the caller keeps its BSTRs. Building a request whose text cannot
  // be allocated throws CAtlException(E_OUTOFMEMORY).

  // GET of one site's rating and the user's own vote on it; the reply reaches tabWrapper.
  bool RequestSiteRating(BSTR siteKey);
  // The batch of a search-result page: empty the set, add keys, then send it. Sending keeps the
  // set; an empty set sends nothing and gives true. The reply reaches documentWrapper.
  // A batch asks for at most kMaxBatchSites sites, as many as one reply may rate (a longer reply
  // is refused whole): AddSiteKey gives false, and adds nothing, for another key once the set is
  // full, and true for a key that is in the set afterwards.
  // The JSON values (as ParseJsonText counts them) of one site's entry in a reply, in the fullest
  // form a record has (rating, ten flags, ttl, visited and the phishing fields), with its name
  // and the comma before it.
  static constexpr size_t kValuesPerReplySite = 42;
  // Within kMaxReplySites entries, and within kMaxJsonValues (less the reply's own few) when
  // every entry has the fullest form.
  static constexpr size_t kMaxBatchSites =
      std::min(kMaxReplySites, (kMaxJsonValues - 8) / kValuesPerReplySite);
  void ClearSiteKeys();
  bool AddSiteKey(BSTR siteKey);
  bool RequestBatchRatings();
  // The user's vote on a site; the reply is only checked for its status.
  bool SendVote(const CSiteRating& vote, BSTR siteKey);
  // The update check, to the local service while it is present, else to the rating service;
  // the reply may reach toolbar.
  bool RequestUpdate();
  // The phishing check of a tab's full address, less any user name and password (UTF-8 of 1 to
  // 4095 bytes, else false and nothing sent); the verdict goes into the rating cache and may
  // reach tabWrapper. In net/PhishingResponse.cpp.
  bool CheckPhishing(BSTR url);
  // The account login with the login form's query text (URL-encoded "username", "password" and
  // "service", sent as it is and never kept), and the logout, which clears the account state at
  // once. Both replies show toolbar's popup again. Only a reply of the account service's own
  // origin logs the user in (the request object follows no redirect elsewhere, and the handler
  // checks where the reply came from). In net/AccountResponse.cpp.
  bool RequestLogin(BSTR formText);
  bool RequestLogout();

  // Keys for the next batch, in VarBstrCmp order; equal keys are kept once.
  std::set<CComBSTR, BstrLess> siteKeys;
  // The owner the replies reach (documentWrapper, tabWrapper or toolbar) is the
  // CResponseIssuer part.

 protected:
  // A new request object, or null when the class is not available.
  static CComPtr<IXMLHTTPRequest> CreateRequestObject();

  // The common procedure of every operation: makes the request object and a Handler for it
  // (constructed as Handler(this, request, handlerArgs...)), opens method and url
  // asynchronously, sets the headers in order, then "TestZEL" when testModeHeader is true and
  // the test mode is on, attaches the handler and sends body (VT_EMPTY, VT_BSTR or
  // VT_ARRAY|VT_UI1). True when send succeeded. When open fails the handler and the request
  // object are destroyed at once; when send fails the handler is detached from the request
  // object, so both are destroyed too and no callback follows.
  template <class Handler, class... Args>
  bool SendRequest(const OLECHAR* method, BSTR url, std::span<const RequestHeader> headers,
                   bool testModeHeader, const VARIANT& body, Args&&... handlerArgs) {
    CComPtr<IXMLHTTPRequest> request = CreateRequestObject();
    if (!request) return false;
    CComPtr<CResponse> handler(new Handler(this, request, std::forward<Args>(handlerArgs)...));
    return OpenAndSend(handler, method, url, headers, testModeHeader, body);
  }

 private:
  // Steps from open to send of SendRequest, for a handler that holds its request.
  bool OpenAndSend(CResponse* handler, const OLECHAR* method, BSTR url,
                   std::span<const RequestHeader> headers, bool testModeHeader,
                   const VARIANT& body);
};
