// The hover card's own script in the script host: pointing at a result icon shows the card with
// that site's rating where the pointer is, and leaving the icon hides it a second later.
#include <zel/script.h>
#include <zel/text.h>

#include "AnnotationFixture.h"

using zel::test::AnnotationTest;

namespace {

std::string Attribute(IHTMLElement* e, const OLECHAR* name) {
  CComVariant v;
  if (e) e->getAttribute(CComBSTR(name), 2, &v);
  return v.vt == VT_BSTR ? Narrow(zel::OleStringView(v.bstrVal, SysStringLen(v.bstrVal))) : "";
}

TEST_F(AnnotationTest, PointingAtAnIconShowsTheCardOfItsSiteAndLeavingHidesIt) {
  Start();
  searchPage =
      "<html><body><h1 id=top>Results</h1><div><a href=\"http://good.example/\">Good</a></div>"
      "<div><a href=\"http://bad.example/\">Bad</a></div></body></html>";
  ASSERT_TRUE(Load(PageUrl("/search?q=lumvex")));
  auto element = [](IHTMLDocument2* doc, const OLECHAR* id) {
    CComPtr<IHTMLElement> e;
    CComQIPtr<IHTMLDocument3>(doc)->getElementById(CComBSTR(id), &e);
    return e;
  };
  WithDocument([&](IHTMLDocument2* doc) {
    // The second icon: bad.example, rated zel33.
    CComPtr<IHTMLElementCollection> all;
    doc->get_all(&all);
    CComPtr<IDispatch> spans;
    all->tags(CComVariant(ZT("span")), &spans);
    CComPtr<IDispatch> second;
    CComQIPtr<IHTMLElementCollection>(spans)->item(CComVariant(1), CComVariant(1), &second);
    CComQIPtr<IHTMLElement> icon(second);
    ASSERT_EQ(Attribute(icon, ZT("class")), "zel33");
    ASSERT_EQ(ZelUserHover(icon), S_OK);
    CComPtr<IHTMLElement> card = element(doc, ZT("zelhoverdiv"));
    EXPECT_NE(Attribute(card, ZT("style")).find("display: block"), std::string::npos)
        << Attribute(card, ZT("style"));
    EXPECT_EQ(Attribute(element(doc, ZT("zel_bigscore")), ZT("class")), "zel33");
    CComBSTR text;
    element(doc, ZT("zel_txtrating"))->get_innerHTML(&text);
    EXPECT_EQ(Narrow(text.View()), "This site has a bad rating (based on many votes)");
    // The card sits 10 pixels right of and below the pointer, which rests on the icon's centre
    // (after the three letters of "Bad", 8 pixels each; on the second line of 20 pixels; the icon
    // 16 by 16): its style sheet's 210 pixels leave room for it in the view.
    EXPECT_NE(Attribute(card, ZT("style")).find("left: 42px; top: 58px"), std::string::npos)
        << Attribute(card, ZT("style"));
    EXPECT_EQ(ZelGetScriptErrors(doc, nullptr), 0);
    // Away from the icon: the card goes a second later.
    ASSERT_EQ(ZelUserHover(element(doc, ZT("top"))), S_OK);
    EXPECT_NE(Attribute(card, ZT("style")).find("display: block"), std::string::npos);
  });
  bool hidden = false;
  ASSERT_TRUE(zel::test::WaitUntil([&] {
    WithDocument([&](IHTMLDocument2* doc) {
      hidden = Attribute(element(doc, ZT("zelhoverdiv")), ZT("style")).find("display: none") !=
               std::string::npos;
    });
    return hidden;
  }));
}

}  // namespace
