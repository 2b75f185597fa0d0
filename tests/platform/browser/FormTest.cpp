// Pages navigate on their own: GET and POST forms submitted, links followed.
#include <exdispid.h>
#include <gtest/gtest.h>
#include <zel/text.h>

#include "support/BrowserEvents.h"
#include "support/LoopbackServer.h"
#include "support/Text.h"

using zel::test::BrowserHarness;
using zel::test::HttpReply;
using zel::test::HttpRequest;
using zel::test::LoopbackServer;

namespace {

// Drives a browser tab against a loopback HTTP server and checks what a page sends when it
// navigates by itself. SetUp loads the form page, so request 0 is that page and request 1 is the
// navigation under test. Tests act on the document through OnPage, which waits for the tab to
// become idle, and then compare the server's requests, the tab's address and the recorded events.
// The form mixes fields that must be sent with fields that must be left out.
const char kForm[] =
    "<form id=f action=\"/search?old=1#frag\" method=get>"
    "<input name=q value=\"x\"><input type=hidden name=lang value=en>"
    "<input type=checkbox name=c checked><input type=checkbox name=off value=no>"
    "<input type=radio name=r value=1><input type=radio name=r value=2 checked>"
    "<select name=s><option>one<option selected value=2>two</select>"
    "<textarea name=t>line1\nline2</textarea>"
    "<input name=disabled disabled value=d><input value=noname>"
    "<input type=submit id=go name=action value=Go><input type=submit name=other value=No>"
    "</form>";

class FormTest : public testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<LoopbackServer>([](const HttpRequest& r) {
      return HttpReply::Text(200, r.target == "/form" ? kForm : "<p>done</p>", "text/html");
    });
    tab = h.OpenTab();
    ASSERT_TRUE(h.Load(tab, Widen(server->Url("/form"))));
  }
  // Runs fn with the document of the tab, on its thread, and waits for the navigation.
  void OnPage(const std::function<void(IHTMLDocument3*)>& fn) {
    // getElementById and getElementsByName belong to IHTMLDocument3, so the document is queried
    // for that interface before fn sees it.
    h.OnDocument(tab, [&](IHTMLDocument2* doc) { fn(CComQIPtr<IHTMLDocument3>(doc)); });
    ASSERT_TRUE(h.window->WaitUntilIdle(tab, 20000));
  }
  // The result stays null when no element has the id. Callers use it without a check, so they must
  // pass an id that the page contains.
  static CComPtr<IHTMLElement> Element(IHTMLDocument3* doc, const OLECHAR* id) {
    CComPtr<IHTMLElement> e;
    doc->getElementById(CComBSTR(id), &e);
    return e;
  }

  BrowserHarness h;
  std::unique_ptr<LoopbackServer> server;
  int tab = 0;
};

TEST_F(FormTest, AGetFormPutsItsFieldsInTheQuery) {
  OnPage([](IHTMLDocument3* doc) {
    CComPtr<IHTMLElementCollection> inputs;
    doc->getElementsByName(CComBSTR(ZT("q")), &inputs);
    CComPtr<IDispatch> first;
    inputs->item(CComVariant(0), CComVariant(), &first);
    CComQIPtr<IHTMLInputElement> typed(first);
    // The value holds characters that need encoding: the space becomes +, & becomes %26, = becomes
    // %3D, and U+00E9 becomes its two UTF-8 bytes, %C3%A9.
    typed->put_value(CComBSTR(ZT("a b&c=\u00E9")));
    CComQIPtr<IHTMLFormElement> form(Element(doc, ZT("f")));
    EXPECT_EQ(form->submit(), S_OK);
  });
  // Ends the test before index 1 is read if the form was never submitted.
  ASSERT_EQ(server->RequestCount(), 2u);
  EXPECT_EQ(server->Requests()[1].method, "GET");
  // The action's own query, old=1, is replaced. The unchecked box, the unselected radio button,
  // the disabled and nameless inputs and both submit buttons are absent. A checked box without a
  // value sends "on", and the line break in the text area becomes %0D%0A.
  EXPECT_EQ(server->Requests()[1].target,
            "/search?q=a+b%26c%3D%C3%A9&lang=en&c=on&r=2&s=2&t=line1%0D%0Aline2");
  // The fragment of the action stays in the tab's address although the server never receives it.
  EXPECT_EQ(Narrow(h.window->LocationUrl(tab).value_or(ZT(""))),
            server->Url("/search?q=a+b%26c%3D%C3%A9&lang=en&c=on&r=2&s=2&t=line1%0D%0Aline2#frag"));
}

TEST_F(FormTest, ClickingTheSubmitButtonSendsItsName) {
  OnPage([](IHTMLDocument3* doc) { Element(doc, ZT("go"))->click(); });
  ASSERT_EQ(server->RequestCount(), 2u);
  // A click names its button, so action=Go joins the fields; submit() in the test above adds no
  // button, and the other button stays out here too.
  EXPECT_EQ(server->Requests()[1].target,
            "/search?q=x&lang=en&c=on&r=2&s=2&t=line1%0D%0Aline2&action=Go");
  auto before = h.Events(tab)->Of(DISPID_BEFORENAVIGATE2);
  EXPECT_EQ(before.back().url, server->Url(server->Requests()[1].target + "#frag"));
}

TEST_F(FormTest, APostFormSendsABodyThatBeforeNavigate2Shows) {
  OnPage([](IHTMLDocument3* doc) {
    CComQIPtr<IHTMLFormElement> form(Element(doc, ZT("f")));
    form->put_method(CComBSTR(ZT("POST")));
    form->put_action(CComBSTR(ZT("/post")));
    form->submit();
  });
  ASSERT_EQ(server->RequestCount(), 2u);
  const std::vector<HttpRequest> requests = server->Requests();
  const HttpRequest& r = requests[1];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/post");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.body, "q=x&lang=en&c=on&r=2&s=2&t=line1%0D%0Aline2");
  auto before = h.Events(tab)->Of(DISPID_BEFORENAVIGATE2).back();
  // Param(4) is the post data, which arrives as a byte array; Param(5) holds the extra headers,
  // ended by a line break.
  ASSERT_EQ(before.Param(4).vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(Narrow(CComBSTR(before.Param(5).bstrVal).View()),
            "Content-Type: application/x-www-form-urlencoded\r\n");
}

TEST_F(FormTest, ALinkToANewWindowAsksNewWindow3AndOpensATab) {
  OnPage([](IHTMLDocument3* doc) {
    CComPtr<IHTMLElement> body;
    CComQIPtr<IHTMLDocument2>(doc)->get_body(&body);
    body->insertAdjacentHTML(CComBSTR(ZT("beforeEnd")),
                             CComBSTR(ZT("<a id=out href=/elsewhere target=_blank>out</a>")));
  });
  OnPage([](IHTMLDocument3* doc) { Element(doc, ZT("out"))->click(); });
  ASSERT_EQ(h.window->Tabs().size(), 2u);
  int opened = h.window->Tabs().back();
  EXPECT_EQ(h.window->SelectedTab(), opened);
  // The new tab loads separately, so the wait inside OnPage, which is for the first tab, does not
  // cover it.
  ASSERT_TRUE(h.window->WaitUntilIdle(opened, 20000));
  EXPECT_EQ(Narrow(h.window->LocationUrl(opened).value_or(ZT(""))), server->Url("/elsewhere"));
  // The request for a new window is recorded on the tab that holds the link, not on the one that
  // opens.
  auto asked = h.Events(tab)->Of(DISPID_NEWWINDOW3);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(Narrow(CComBSTR(asked[0].Param(4).bstrVal).View()), server->Url("/elsewhere"));
}

}  // namespace
