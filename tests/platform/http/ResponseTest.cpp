// What the object gives of a reply: text by charset, headers, status text; and redirects, within
// the origin only.
#include <gtest/gtest.h>
#include <zel/text.h>

#include "platform/http/HttpTestUtil.h"
#include "support/LoopbackServer.h"
#include "support/Wait.h"
#include "support/Wine.h"

namespace zel::test {
namespace {

TEST(Response, TextIsDecodedByItsCharset) {
  // Windows: "It assumes the default encoding is UTF-8, but can decode any type of UCS-2 (big or
  // little endian) or UCS-4 encoding as long as the server sends the appropriate Unicode
  // byte-order mark." The charset of the type is the stand-in's addition.
  enum Where { kEverywhere, kStandInOnly, kNotUnderWine };
  struct Case {
    const char* contentType;
    std::string body;
    zel::OleString text;
    Where where = kEverywhere;
  };
  const Case cases[] = {
      {"", "caf\xC3\xA9", ZT("caf\u00E9")},                  // no type: UTF-8
      {"application/json", "caf\xC3\xA9", ZT("caf\u00E9")},  // no charset: UTF-8
      {"text/html; charset=ISO-8859-1", "caf\xE9 \x80", ZT("caf\u00E9 \u20AC"),
       kStandInOnly},  // as windows-1252
      {"text/plain;charset=\"UTF-16LE\"", std::string("h\0i\0", 4), ZT("hi"), kStandInOnly},
      {"text/plain; charset=koi8-r", "\xF0\xD2\xC9", ZT("\u041F\u0440\u0438"), kStandInOnly},
      {"text/plain; charset=shift_jis", "\x82\xA0\xFF", ZT("\u3042\uFFFD"), kStandInOnly},
      {"text/plain; charset=x-unknown", "ok\xFF", ZT("ok\uFFFD")},  // unknown: UTF-8
      // The BOM decides; whether a UTF-8 one stays in the text Windows does not say (Wine keeps
      // it).
      {"text/plain; charset=iso-8859-1", "\xEF\xBB\xBFwin", ZT("win"), kStandInOnly},
      // UCS-2 big-endian with its BOM: Wine gives nothing.
      {"text/plain", std::string("\xFE\xFF\0A", 4), ZT("A"), kNotUnderWine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    if ((c.where == kStandInOnly && !kStandIn) || (c.where == kNotUnderWine && UnderWine()))
      continue;
    LoopbackServer server(
        [&](const HttpRequest&) { return HttpReply::Text(200, c.body, c.contentType); });
    auto outcome = Issue(ZT("GET"), server.Url());
    ASSERT_TRUE(PumpUntil([&] { return outcome->Done(); }));
    EXPECT_EQ(outcome->text, c.text);
    EXPECT_EQ(outcome->body, c.body) << "responseBody keeps the bytes";
  }
}

TEST(Response, HeadersAndStatusTextOfTheFinalReply) {
  LoopbackServer server([](const HttpRequest&) {
    HttpReply reply = HttpReply::Text(299, "x", "text/plain");
    reply.reason = "Custom Reason";
    reply.headers.emplace_back("X-Rating", "green");
    reply.headers.emplace_back("x-rating", "68");
    return reply;
  });
  CComPtr<IXMLHTTPRequest> request = NewRequest();
  ASSERT_EQ(Open(request, ZT("GET"), server.Url()), S_OK);
  ASSERT_EQ(request->send(CComVariant()), S_OK);
  LONG status = -1;
  CComBSTR text;
  // Before the reply: "valid only after the send method returns successfully", E_PENDING "if
  // the data is unavailable"; the stand-in gives E_PENDING for the status too (Wine S_OK).
  if (kStandIn) {
    EXPECT_EQ(request->get_status(&status), E_PENDING);
  }
  if (!UnderWine()) {  // Wine gives the text before there is any
    EXPECT_EQ(request->get_responseText(&text), E_PENDING);
  }
  ASSERT_TRUE(PumpUntil([&] {
    LONG state = 0;
    request->get_readyState(&state);
    return state == 4;
  }));
  EXPECT_EQ(request->get_status(&status), S_OK);
  EXPECT_EQ(status, 299);
  CComBSTR reason, value, missing, all;
  EXPECT_EQ(request->get_statusText(&reason), S_OK);
  EXPECT_EQ(reason, ZT("Custom Reason"));
  EXPECT_EQ(request->getResponseHeader(CComBSTR(ZT("X-RATING")), &value), S_OK);
  // Repeated headers joined is the stand-in's choice; Windows says nothing (Wine gives the last).
  if (kStandIn) {
    EXPECT_EQ(zel::OleString(value.View()), ZT("green, 68"));
  }
  EXPECT_EQ(request->getResponseHeader(CComBSTR(ZT("X-None")), &missing), S_FALSE);
  EXPECT_EQ(missing.Length(), 0u);
  EXPECT_EQ(request->getAllResponseHeaders(&all), S_OK);
  // Each line ends with CRLF; whether an empty line follows Windows does not say (Wine adds one).
  zel::OleString lines(all.View());
  while (!kStandIn && lines.ends_with(ZT("\r\n\r\n"))) lines.resize(lines.size() - 2);
  EXPECT_EQ(
      lines,
      ZT("Content-Type: text/plain\r\nX-Rating: green\r\nx-rating: 68\r\nContent-Length: 1\r\n"));
}

TEST(Response, RedirectsAreFollowedWithTheBrowsersMethodRules) {
  // Windows documents no redirect rules for the object (Wine makes a redirected PUT a GET and
  // drops the body of a 307).
  ZEL_STAND_IN_ONLY("redirects follow the browsers' method rules");
  // "/r<code>" answers a redirect to "/final"; "/loop" redirects to itself.
  LoopbackServer server([](const HttpRequest& r) {
    if (r.target == "/loop") return HttpReply::Redirect(302, "/loop");
    if (r.target == "/ftp") return HttpReply::Redirect(302, "ftp://127.0.0.1/");
    if (r.target.rfind("/r", 0) == 0)
      return HttpReply::Redirect(std::stoi(r.target.substr(2)), "/final");
    return HttpReply::Text(200, r.method + " " + r.body);
  });
  struct Case {
    const OLECHAR* method;
    std::string target;
    HRESULT statusResult;
    zel::OleString text;  // the final reply: method and body it saw
    bool finalHasContentType;
  };
  const HRESULT tooMany = HRESULT_FROM_WIN32(ERROR_HTTP_REDIRECT_FAILED);
  const HRESULT badScheme = HRESULT_FROM_WIN32(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  const Case cases[] = {
      {ZT("POST"), "/r301", S_OK, ZT("GET "), false},
      {ZT("POST"), "/r302", S_OK, ZT("GET "), false},
      {ZT("PUT"), "/r303", S_OK, ZT("GET "), false},
      {ZT("PUT"), "/r302", S_OK, ZT("PUT body"), true},
      {ZT("POST"), "/r307", S_OK, ZT("POST body"), true},
      {ZT("POST"), "/r308", S_OK, ZT("POST body"), true},
      {ZT("GET"), "/loop", tooMany, ZT(""), false},
      {ZT("GET"), "/ftp", badScheme, ZT(""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const size_t before = server.RequestCount();
    auto outcome = Issue(c.method, server.Url(c.target),
                         {{ZT("Content-Type"), ZT("text/plain")}, {ZT("X-Keep"), ZT("1")}},
                         CComVariant(ZT("body")));
    ASSERT_TRUE(PumpUntil([&] { return outcome->Done(); }));
    EXPECT_EQ(outcome->statusResult, c.statusResult);
    EXPECT_EQ(outcome->text, c.text);
    const auto requests = server.Requests();
    if (c.statusResult == S_OK) {
      ASSERT_EQ(requests.size(), before + 2);
      EXPECT_EQ(requests.back().target, "/final");
      EXPECT_EQ(requests.back().Header("X-Keep"), "1");
      EXPECT_EQ(requests.back().HasHeader("Content-Type"), c.finalHasContentType);
    }
  }
  EXPECT_EQ(server.RequestCount(), 6u * 2 + 11 + 1) << "ten redirects are followed, not more";
}

TEST(Response, ARedirectToAnotherOriginIsRefusedBeforeAnythingGoesThere) {
  // Windows: MSXML may "access data from another site in the zone" only where the zone's "Access
  // data sources across domains" allows it, which the Internet zone does not by default.
  ZEL_SKIP_UNDER_WINE("its XMLHTTP follows a redirect to another site whatever the zone");
  LoopbackServer other([](const HttpRequest&) { return HttpReply::Text(200, "other"); });
  // "/to<code>" sends the request to the other server (another port: another origin), "/same"
  // to this one with the scheme and host written in capitals.
  LoopbackServer server([&](const HttpRequest& r) {
    if (r.target == "/same")
      return HttpReply::Redirect(307,
                                 "HTTP://LocalHost:" + std::to_string(server.Port()) + "/final");
    if (r.target.rfind("/to", 0) == 0)
      return HttpReply::Redirect(std::stoi(r.target.substr(3)), other.Url("/final"));
    return HttpReply::Text(200, r.method + " " + r.body);
  });
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    auto outcome =
        Issue(ZT("POST"), server.Url("/to" + std::to_string(code)), {}, CComVariant(ZT("secret")));
    ASSERT_TRUE(PumpUntil([&] { return outcome->Done(); }));
    EXPECT_EQ(outcome->statusResult, E_ACCESSDENIED);
    EXPECT_EQ(outcome->text, ZT(""));
  }
  EXPECT_EQ(other.RequestCount(), 0u);
  auto same = Issue(ZT("POST"), "http://localhost:" + std::to_string(server.Port()) + "/same", {},
                    CComVariant(ZT("secret")));
  ASSERT_TRUE(PumpUntil([&] { return same->Done(); }));
  EXPECT_EQ(same->statusResult, S_OK);
  EXPECT_EQ(same->text, ZT("POST secret")) << "the same origin, however it is written";

  // Where the zone allows data from across domains, the object follows there too.
  ScopedEnv zone("ZEL_HTTP_CROSS_DOMAIN_DATA", "1");
  auto followed = Issue(ZT("GET"), server.Url("/to302"));
  ASSERT_TRUE(PumpUntil([&] { return followed->Done(); }));
  EXPECT_EQ(followed->text, ZT("other"));
}

TEST(Response, CredentialsOfOpenAnswerTheServersChallenge) {
  LoopbackServer server([](const HttpRequest& r) {
    if (r.Header("Authorization") == "Basic emVsOnNlY3JldA==") return HttpReply::Text(200, "in");
    HttpReply challenge = HttpReply::Text(401, "who?");
    challenge.headers.emplace_back("WWW-Authenticate", "Basic realm=\"zel\"");
    return challenge;
  });
  CComPtr<IXMLHTTPRequest> request = NewRequest();
  CComVariant sync(false), user(ZT("zel")), password(ZT("secret"));
  ASSERT_EQ(request->open(CComBSTR(ZT("GET")), Bstr(server.Url("/account")), sync, user, password),
            S_OK);
  ASSERT_EQ(request->send(CComVariant()), S_OK);
  LONG status = 0;
  EXPECT_EQ(request->get_status(&status), S_OK);
  EXPECT_EQ(status, 200);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].HasHeader("Authorization")) << "sent only when asked for";
}

}  // namespace
}  // namespace zel::test
