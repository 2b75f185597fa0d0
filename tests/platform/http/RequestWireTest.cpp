// Requests exactly as they reach the server.
#include <gtest/gtest.h>
#include <zel/text.h>

#include "platform/http/HttpTestUtil.h"
#include "support/LoopbackServer.h"
#include "support/Wait.h"
#include "support/Wine.h"

namespace zel::test {
namespace {

TEST(RequestWire, TheClassComesFromItsProgId) {
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(ZT("Msxml2.XMLHTTP.3.0"), &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_XMLHTTP30);
  CComPtr<IXMLHTTPRequest> request;
  ASSERT_EQ(request.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER),
            S_OK);
  CComPtr<IDispatch> dispatch;
  EXPECT_EQ(request->QueryInterface(&dispatch), S_OK);
  LONG state = -1;
  EXPECT_EQ(request->get_readyState(&state), S_OK);
  EXPECT_EQ(state, 0);
  CComPtr<IDispatch> xml;
  if (kStandIn) {
    EXPECT_EQ(request->get_responseXML(&xml), E_NOTIMPL);  // it parses no XML
  }
}

struct WireCase {
  const char* name;
  const OLECHAR* method;
  std::string target;
  std::vector<Header> headers;
  CComVariant body;
  // Expected on the wire: method, header lines after Host (in order), body bytes.
  std::string wireMethod;
  std::vector<std::string> lines;
  std::string wireBody;
};

TEST(RequestWire, MethodPathHeadersAndBodyAsSent) {
  const std::string utf8 = "v\xC3\xA9rit\xC3\xA9 \xE2\x9C\x93 \xF0\x9D\x84\x9E";  // "vérité ✓ 𝄞"
  const std::string json = "{\"t\":\"" + utf8 + "\"}";
  const std::string bytes("\x00\x01\xFF\x80zel", 7);
  const WireCase cases[] = {
      {"get with the rating headers",
       ZT("GET"),
       "/v2/rating/example.com",
       {{ZT("Accept"), ZT("application/json")},
        {ZT("pragma"), ZT("no-cache")},
        {ZT("TestZEL"), ZT("generate_random_values")}},
       CComVariant(),
       "GET",
       {"Accept: application/json", "pragma: no-cache", "TestZEL: generate_random_values"},
       ""},
      {"get without headers keeps libcurl's Accept",
       ZT("GET"),
       "/x?q=1&r=%41",
       {},
       CComVariant(),
       "GET",
       {"Accept: */*"},
       ""},
      {"post with a text body in UTF-8",
       ZT("POST"),
       "/v1/rating",
       {{ZT("Content-Type"), ZT("application/json")}},
       CComVariant(Bstr(json)),
       "POST",
       {"Accept: */*", "Content-Type: application/json", "Content-Length: 25"},
       json},
      {"put with bytes, an empty value and the caller's length",
       ZT("PUT"),
       "/v1/vote/uri",
       {{ZT("Content-Length"), ZT("7")},
        {ZT("Content-Type"), ZT("application/octet-stream")},
        {ZT("X-Empty"), ZT("")}},
       Bytes(bytes),
       "PUT",
       {"Accept: */*", "Content-Length: 7", "Content-Type: application/octet-stream", "X-Empty:"},
       bytes},
      // The stand-in's: Windows says nothing of a wrong length (Wine sends it as given, and the
      // server then waits for bytes that never come).
      {"a wrong length of the caller is corrected in its place",
       ZT("POST"),
       "/command",
       {{ZT("Content-Length"), ZT("999")}, {ZT("pragma"), ZT("no-cache")}},
       Bytes("abc"),
       "POST",
       {"Accept: */*", "Content-Length: 3", "pragma: no-cache"},
       "abc"},
      {"post without a body",
       ZT("POST"),
       "/v1/update",
       {},
       CComVariant(),
       "POST",
       {"Accept: */*", "Content-Length: 0"},
       ""},
      // "If another header already exists with this name, it is replaced." (Wine keeps the
      // first, and gives the method without a body a length of 0.)
      {"a custom method, as given, and a header set twice",
       ZT("PROPFIND"),
       "/",
       {{ZT("X-A"), ZT("1")}, {ZT("x-a"), ZT("2")}},
       CComVariant(),
       "PROPFIND",
       {"Accept: */*", "x-a: 2"},
       ""},
  };
  LoopbackServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!kStandIn && std::string_view(c.name).starts_with("a wrong length")) continue;
    if (UnderWine() && std::string_view(c.name).starts_with("a custom method")) continue;
    const size_t before = server.RequestCount();
    auto outcome = Issue(c.method, server.Url(c.target), c.headers, c.body);
    ASSERT_TRUE(PumpUntil([&] { return outcome->Done(); }));
    EXPECT_EQ(outcome->status, 200);
    ASSERT_EQ(server.RequestCount(), before + 1);
    const HttpRequest r = server.Requests().back();
    EXPECT_EQ(r.method, c.wireMethod);
    // The target as given on the stand-in; Windows may write an unreserved character for its
    // percent escape (Wine's "%41" goes as "A"), which RFC 3986 counts the same.
    if (kStandIn) {
      EXPECT_EQ(r.target, c.target);
    }
    EXPECT_EQ(r.version, "HTTP/1.1");
    ASSERT_FALSE(r.headerLines.empty());
    EXPECT_EQ(r.Header("Host"), server.HostPort());
    if (kStandIn) {
      EXPECT_EQ(r.headerLines[0], "Host: " + server.HostPort());
    }
    const std::vector<std::string> afterHost =
        kStandIn ? std::vector<std::string>(r.headerLines.begin() + 1, r.headerLines.end())
                 : r.headerLines;
    EXPECT_EQ(ComparableLines(afterHost), ComparableLines(c.lines));
    EXPECT_EQ(r.body, c.wireBody);
  }
}

TEST(RequestWire, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  // Windows documents E_INVALIDARG for null arguments only, and refuses none of these (Wine
  // takes another scheme, CR and LF in a header value and a number as the body, and sends).
  ZEL_STAND_IN_ONLY("a scheme, method, header or body that cannot be sent is refused");
  LoopbackServer server;
  CComPtr<IXMLHTTPRequest> request = NewRequest();
  EXPECT_EQ(request->setRequestHeader(CComBSTR(ZT("A")), CComBSTR(ZT("b"))), E_UNEXPECTED);
  EXPECT_EQ(request->send(CComVariant()), E_UNEXPECTED);
  EXPECT_EQ(Open(request, ZT("GET"), "ftp://127.0.0.1/"), E_INVALIDARG);
  EXPECT_EQ(Open(request, ZT("GET"), "/relative"), E_INVALIDARG);
  EXPECT_EQ(Open(request, ZT("G ET"), server.Url()), E_INVALIDARG);
  ASSERT_EQ(Open(request, ZT("GET"), server.Url()), S_OK);
  EXPECT_EQ(request->setRequestHeader(CComBSTR(ZT("X-Bad")), CComBSTR(ZT("a\r\nInjected: 1"))),
            E_INVALIDARG);
  EXPECT_EQ(request->setRequestHeader(CComBSTR(ZT("Bad Name")), CComBSTR(ZT("v"))), E_INVALIDARG);
  CComVariant number(5);
  EXPECT_EQ(request->send(number), E_INVALIDARG);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(RequestWire, NoCookiesAreKeptBetweenRequests) {
  // On Windows the object sends the user's cookies of the system's store, as the browser does.
  ZEL_STAND_IN_ONLY("no cookies are kept");
  LoopbackServer server([](const HttpRequest&) {
    HttpReply reply = HttpReply::Text(200, "ok");
    reply.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
    return reply;
  });
  for (int i = 0; i < 2; ++i) {
    auto outcome = Issue(ZT("GET"), server.Url("/"));
    ASSERT_TRUE(PumpUntil([&] { return outcome->Done(); }));
  }
  for (const auto& r : server.Requests()) EXPECT_FALSE(r.HasHeader("Cookie"));
}

}  // namespace
}  // namespace zel::test
