// The handlers as COM objects and their completion: replies applied once, at readyState 4, on the
// issuing thread, and afterwards neither the request object nor the handler is left.
#include <zel/http.h>
#include <zel/text.h>

#include <thread>

#include "net/NetFixture.h"
#include "support/Apartment.h"
#include "support/Wine.h"

namespace zel::test {
namespace {

using ResponseTest = NetTest;

// The calling thread must have entered a COM apartment. The returned pointer holds the sole
// reference, which the tests rely on when they hand the object to a handler and drop their own.
CComPtr<IXMLHTTPRequest> NewRequest() {
  CLSID clsid;
  CComPtr<IXMLHTTPRequest> request;
  EXPECT_EQ(CLSIDFromProgID(ZT("Msxml2.XMLHTTP.3.0"), &clsid), S_OK);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLHTTPRequest,
                             reinterpret_cast<void**>(&request)),
            S_OK);
  return request;
}

HRESULT Open(IXMLHTTPRequest* request, const std::string& url, bool synchronous) {
  // A default CComVariant is empty, which stands for an argument left out: user name and password
  // always, and the async flag unless a synchronous request is wanted, so that the object's
  // default, asynchronous, holds.
  CComVariant async, empty;
  if (synchronous) async = CComVariant(false);
  return request->open(CComBSTR(ZT("GET")), CComBSTR(Widen(url)), async, empty, empty);
}

// Calls the handler the way the request object does on a change of readyState: the default method,
// DISPID_VALUE, without arguments.
HRESULT CallInvoke(IDispatch* handler) {
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  return handler->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none,
                         nullptr, nullptr, nullptr);
}

TEST(ResponseObject, AnswersIUnknownAndIDispatchOnly) {
  {
    // Neither owner nor request is needed, as Invoke is not called here. The object starts with a
    // count of 0 and the CComPtr makes it 1, which the counts below build on.
    CComPtr<CResponse> handler(new CVoteResponse(nullptr, nullptr));
    EXPECT_EQ(CResponse::LiveCount(), 1);
    struct Case {
      IID iid;
      HRESULT result;
    };
    const Case cases[] = {{IID_IUnknown, S_OK},
                          {IID_IDispatch, S_OK},
                          {IID_IXMLHTTPRequest, E_NOINTERFACE},
                          {IID_IClassFactory, E_NOINTERFACE}};
    for (const Case& c : cases) {
      // A failed QueryInterface must set the out pointer to null, which could not be seen if it
      // were null beforehand.
      void* out = &handler;  // anything but null
      EXPECT_EQ(handler->QueryInterface(c.iid, &out), c.result);
      if (c.result == S_OK) {
        // Both interfaces must give the same pointer. It also makes the cast to IUnknown below
        // valid, since out is a bare void pointer.
        EXPECT_EQ(out, static_cast<IDispatch*>(handler.p));
        EXPECT_EQ(handler->refCount, 2) << "a reference was added";
        static_cast<IUnknown*>(out)->Release();
      } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(handler->refCount, 1);
      }
    }
    // A null out pointer is E_POINTER, as IUnknown's contract has it.
    EXPECT_EQ(handler->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
    UINT count = 7;
    ITypeInfo* info = nullptr;
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(ZT("x"));
    EXPECT_EQ(handler->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(handler->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(handler->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), E_NOTIMPL);
  }
  EXPECT_EQ(CResponse::LiveCount(), 0) << "the last Release deleted it";
}

TEST_F(ResponseTest, BeforeCompletionInvokeDoesNothing) {
  RecordingTab tab;
  CComPtr<IXMLHTTPRequest> request = NewRequest();
  // Opened but never sent, so readyState stays short of 4 and the server sees no request.
  ASSERT_EQ(Open(request, server_.Url("/v2/rating/x.example"), false), S_OK);
  CComPtr<CResponse> handler(new CSimpleResponse(&tab.query, request));
  // Drops the test's reference, so the one the handler took is what keeps the request object
  // alive.
  request.Release();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CallInvoke(handler), S_OK);
  EXPECT_TRUE(tab.checks.empty());
  EXPECT_NE(handler->request, nullptr) << "still held while the request runs";
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// Each handler on a completed request: its result, its owner told or not, the request let go,
// and nothing more on a later call.
TEST_F(ResponseTest, CompletionAppliesOnceAndLetsTheRequestGo) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    HRESULT result;
    int told;
  };
  // Failing cases carry the same usable body as the good ones, so an empty cache after a 500 or
  // 404 comes from the status and not from the content.
  const std::string rating = "{\"x.example\": " + RatingJson(80, 50) + "}";
  const std::string update =
      R"({"plugin": {"version": "1", "release_notes": "http://n.example/"}})";
  enum Kind { kSimple, kMulti, kVote, kUpdate };
  const struct {
    Kind kind;
    Case c;
  } cases[] = {
      {kSimple, {"single 200", 200, rating, S_OK, 1}},
      {kSimple, {"single 500", 500, rating, E_FAIL, 0}},
      {kMulti, {"batch 200", 200, rating, S_OK, 1}},
      {kMulti, {"batch 404", 404, rating, E_FAIL, 0}},
      {kVote, {"vote 200", 200, "", S_OK, 0}},
      {kVote, {"vote 500", 500, "nope", E_FAIL, 0}},
      {kUpdate, {"update 200", 200, update, S_OK, 1}},
      {kUpdate, {"update 503", 503, update, E_FAIL, 0}},
  };
  for (const auto& [kind, c] : cases) {
    SCOPED_TRACE(c.name);
    Reply(HttpReply::Text(c.status, c.body, "application/json"));
    // Clears what an earlier case cached, so the lookup at the end speaks for this case alone.
    GetRatingStorage()->Remove(CComBSTR(ZT("x.example")));
    // The owners are declared before the handler and so outlive it; the handler is given a plain
    // pointer to a member of one of them.
    RecordingTab tab;
    RecordingToolbar toolbar;
    auto log = std::make_shared<DocumentLog>();
    CComPtr<CDocumentWrapper> document(new RecordingDocument(log));
    CQuery popup;

    CComPtr<IXMLHTTPRequest> request = NewRequest();
    ASSERT_EQ(Open(request, server_.Url("/"), true), S_OK);
    // Synchronous, so the request is complete before the handler exists, and the one call to
    // Invoke below is the completion.
    ASSERT_EQ(request->send(CComVariant()), S_OK) << "a synchronous request completes in send";
    CComPtr<CResponse> handler;
    switch (kind) {
      case kSimple:
        handler = new CSimpleResponse(&tab.query, request);
        break;
      case kMulti:
        handler = new CMultiResponse(&document->ratingRequest, request);
        break;
      case kVote:
        handler = new CVoteResponse(&popup, request);
        break;
      case kUpdate:
        handler = new CUpdateResponse(&toolbar.query, request);
        break;
    }
    // The handler now holds the last reference, so the count of live request objects can reach 0
    // only if Invoke releases it.
    request.Release();
    EXPECT_EQ(CallInvoke(handler), c.result);
    EXPECT_EQ(handler->request, nullptr);
    EXPECT_EQ(ZelLiveHttpRequestCount(), 0) << "releasing it destroyed the request object";
    EXPECT_EQ(CallInvoke(handler), S_OK) << "nothing left to handle";
    // One sum serves all kinds because a handler reaches one owner at most. The vote's owner
    // records nothing, so its count stays 0.
    int told = static_cast<int>(tab.checks.size()) + log->annotations +
               static_cast<int>(toolbar.opened.size());
    EXPECT_EQ(told, c.told);
    // An update tells the toolbar but brings no rating, hence the exception for it.
    EXPECT_EQ(Cached(ZT("x.example")).has_value(), c.told == 1 && kind != kUpdate);
  }
}

// The whole road through CQuery, issued and pumped on a thread of its own, for every handler
// class and every kind of ending.
TEST_F(ResponseTest, RepliesArriveOnTheIssuingThreadOnceAtTheEnd) {
  ZEL_SKIP_UNDER_WINE(
      "its asynchronous send returns only once the reply is in, where Windows says \"the call "
      "returns immediately\"");
  LoopbackServer closed;
  // The server is started for its address and then stopped, so connections to that port find
  // nobody listening.
  const std::string refused = closed.Url("");
  closed.Stop();
  const std::string rating = "{\"x.example\": " + RatingJson(80, 50) + "}";
  const std::string update =
      R"({"plugin": {"version": "1", "release_notes": "http://n.example/"}})";
  struct Ending {
    const char* name;
    bool refused;
    int status;
    bool applied;
  };
  const Ending endings[] = {
      {"200", false, 200, true}, {"500", false, 500, false}, {"refused", true, 0, false}};
  enum Kind { kSingle, kBatch, kVote, kUpdate };
  for (Kind kind : {kSingle, kBatch, kVote, kUpdate}) {
    for (const Ending& e : endings) {
      SCOPED_TRACE(std::to_string(kind) + " " + e.name);
      Reply(HttpReply::Text(e.status, kind == kUpdate ? update : rating, "application/json"));
      // Optional, so that the overrides are set for the refused ending alone and last until this
      // round is over.
      std::optional<ScopedEnv> a, b;
      if (e.refused) {
        a.emplace("ZEL_RATING_QUERY_URL", refused);
        b.emplace("ZEL_RATING_SERVICE_URL", refused);
      }
      // The store is shared by the whole process, so a record from the round before would spoil
      // both cache checks.
      GetRatingStorage()->Remove(CComBSTR(ZT("x.example")));
      DWORD issuing = 0;
      std::vector<DWORD> toldOn;
      // Both start at the value that fails, so the checks after the join pass only if the thread
      // got as far as setting them. The join also makes it sound to read them here.
      bool quietBeforePumping = false, cachedBeforePumping = true;
      std::thread tab([&] {
        // Declared first so that it is left last, after the COM pointers and owners of this thread
        // are gone.
        ScopedApartment apartment;
        issuing = GetCurrentThreadId();
        RecordingTab tab;
        RecordingToolbar toolbar;
        auto log = std::make_shared<DocumentLog>();
        CComPtr<CDocumentWrapper> document(new RecordingDocument(log));
        CQuery popup;
        bool sent = false;
        switch (kind) {
          case kSingle:
            sent = tab.query.RequestSiteRating(CComBSTR(ZT("x.example")));
            break;
          case kBatch:
            document->ratingRequest.AddSiteKey(CComBSTR(ZT("x.example")));
            sent = document->ratingRequest.RequestBatchRatings();
            break;
          case kVote:
            sent = popup.SendVote(CSiteRating(), CComBSTR(ZT("x.example")));
            break;
          case kUpdate:
            sent = toolbar.query.RequestUpdate();
            break;
        }
        // True for the refused ending too: a connection that fails is reported later through the
        // handler, not by the send.
        EXPECT_TRUE(sent);
        quietBeforePumping = tab.checks.empty() && log->annotations == 0 && toolbar.opened.empty();
        cachedBeforePumping = Cached(ZT("x.example")).has_value();
        // Has to run on this thread, since the completions are delivered through the message loop
        // of the apartment that issued the request.
        EXPECT_TRUE(PumpUntilAllGone());
        // Gathered before the owners end with the thread. Just one list can have entries, as each
        // round uses one of them.
        for (auto* threads : {&tab.threads, &log->threads, &toolbar.threads})
          toldOn.insert(toldOn.end(), threads->begin(), threads->end());
      });
      tab.join();
      EXPECT_TRUE(quietBeforePumping) << "replies come from the loop, never from send";
      EXPECT_FALSE(cachedBeforePumping);
      const bool tells = e.applied && kind != kVote;
      // Compares the whole list, so a second call, or one on another thread, fails as well as a
      // missing one.
      EXPECT_EQ(toldOn, tells ? std::vector<DWORD>{issuing} : std::vector<DWORD>{});
      // The vote's 200 reply carries a rating body too, and still nothing may be cached from it.
      EXPECT_EQ(Cached(ZT("x.example")).has_value(),
                e.applied && (kind == kSingle || kind == kBatch));
      EXPECT_TRUE(NothingInFlight());
    }
  }
}

}  // namespace
}  // namespace zel::test
