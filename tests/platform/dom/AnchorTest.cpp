// Links: href resolved against the document's address or its base element, and its parts.
#include <gtest/gtest.h>
#include <zel/text.h>

#include "support/Dom.h"

using zel::test::ElementById;
using zel::test::ParseHtml;

namespace {

// One row of the table below. documentUrl and resolved are narrow UTF-8 strings, and resolved is
// compared with the result character for character, so case, escapes and trailing slashes all
// count.
struct HrefCase {
  const char* documentUrl;
  const char* head;  // markup before the link, such as a base element
  // Pasted unescaped between double quotes in the markup, so a double quote in it would end the
  // attribute early and an ampersand could start a character reference.
  const char* href;
  const char* resolved;
};

// googletest finds this through argument-dependent lookup, so it has to stay in the namespace of
// HrefCase. A failing row then prints its two addresses instead of raw bytes.
void PrintTo(const HrefCase& c, std::ostream* os) { *os << c.href << " against " << c.documentUrl; }

class HrefTest : public testing::TestWithParam<HrefCase> {};

TEST_P(HrefTest, ResolvesAgainstTheBase) {
  const HrefCase& c = GetParam();
  std::string markup = std::string(c.head) + "<a id=l href=\"" + c.href + "\">x</a>";
  zel::OleString url = Widen(c.documentUrl);
  auto doc = ParseHtml(markup, url.c_str());
  CComQIPtr<IHTMLAnchorElement> a(ElementById(doc, ZT("l")));
  ASSERT_TRUE(a);
  CComBSTR href;
  ASSERT_EQ(a->get_href(&href), S_OK);
  EXPECT_EQ(Narrow(href.View()), c.resolved);
}

// For "../d?q=1#f" against /a/b/c.html, the last segment drops to leave /a/b/, the two dots go up
// to /a/, and the result is /a/d?q=1#f. A lone query replaces the old one, while a lone fragment
// keeps it. Port 80 vanishes as the default of http, but 8443 stays. The two UTF-8 bytes of the
// accented letter are escaped one by one, and backslashes count as slashes.
INSTANTIATE_TEST_SUITE_P(
    References, HrefTest,
    testing::Values(
        HrefCase{"http://example.com/a/b/c.html", "", "d.html", "http://example.com/a/b/d.html"},
        HrefCase{"http://example.com/a/b/c.html", "", "../d?q=1#f", "http://example.com/a/d?q=1#f"},
        HrefCase{"http://example.com/a/b/c.html", "", "/x/./y/../z", "http://example.com/x/z"},
        HrefCase{"http://example.com/a/b/c.html?old", "", "?new",
                 "http://example.com/a/b/c.html?new"},
        HrefCase{"http://example.com/a/b/c.html?q", "", "#top",
                 "http://example.com/a/b/c.html?q#top"},
        HrefCase{"https://example.com/a/", "", "//cdn.example.net/lib.js",
                 "https://cdn.example.net/lib.js"},
        HrefCase{"http://example.com/", "", "HTTP://WWW.Example.COM:80/Path",
                 "http://www.example.com/Path"},
        HrefCase{"http://example.com/", "", "https://example.com:8443",
                 "https://example.com:8443/"},
        HrefCase{"http://example.com/a/", "", "b c/\xC3\xA9.html",
                 "http://example.com/a/b%20c/%C3%A9.html"},
        HrefCase{"http://example.com/a/", "", "..\\b\\c", "http://example.com/b/c"},
        HrefCase{"http://example.com/a/", "", "  mailto:someone@example.com ",
                 "mailto:someone@example.com"},
        HrefCase{"http://example.com/a/b", "<base href=\"http://other.example/x/\">", "y",
                 "http://other.example/x/y"},
        HrefCase{"http://example.com/a/b", "<base href=\"/root/\">", "y",
                 "http://example.com/root/y"},
        // Nothing to resolve against: the attribute as written.
        HrefCase{"about:blank", "", "page.html", "page.html"},
        HrefCase{"http://example.com/", "", "http://exa mple.com/", "http://exa mple.com/"},
        HrefCase{"file:///home/user/page.html", "", "img/a.png", "file:///home/user/img/a.png"},
        HrefCase{"res:///opt/zel/qndLumvexIE.so/popup.html", "", "logo.png",
                 "res:///opt/zel/qndLumvexIE.so/logo.png"}));

TEST(AnchorTest, GivesThePartsOfTheResolvedAddress) {
  auto doc = ParseHtml(
      "<a id=l href='//Sub.Example.com:8080/p/q.html?x=1&y=2#frag' "
      "target=_blank name=n rel=next>x</a><a id=none>y</a>",
      ZT("https://example.com/"));
  CComQIPtr<IHTMLAnchorElement> a(ElementById(doc, ZT("l")));
  auto text = [&](HRESULT (STDMETHODCALLTYPE IHTMLAnchorElement::*get)(BSTR*)) {
    CComBSTR s;
    EXPECT_EQ((a.p->*get)(&s), S_OK);
    return Narrow(s.View());
  };
  EXPECT_EQ(text(&IHTMLAnchorElement::get_protocol), "https:");
  EXPECT_EQ(text(&IHTMLAnchorElement::get_host), "sub.example.com:8080");
  EXPECT_EQ(text(&IHTMLAnchorElement::get_hostname), "sub.example.com");
  EXPECT_EQ(text(&IHTMLAnchorElement::get_port), "8080");
  EXPECT_EQ(text(&IHTMLAnchorElement::get_pathname), "/p/q.html");
  EXPECT_EQ(text(&IHTMLAnchorElement::get_search), "?x=1&y=2");
  EXPECT_EQ(text(&IHTMLAnchorElement::get_hash), "#frag");
  EXPECT_EQ(text(&IHTMLAnchorElement::get_target), "_blank");
  EXPECT_EQ(text(&IHTMLAnchorElement::get_name), "n");
  EXPECT_EQ(text(&IHTMLAnchorElement::get_rel), "next");

  // Only anchors answer the anchor interface; an anchor without href gives an empty one.
  CComQIPtr<IHTMLAnchorElement> body;
  CComPtr<IHTMLElement> b;
  doc->get_body(&b);
  body = b;
  EXPECT_FALSE(body);
  CComQIPtr<IHTMLAnchorElement> none(ElementById(doc, ZT("none")));
  CComBSTR href;
  none->get_href(&href);
  EXPECT_EQ(href.Length(), 0u);
}

}  // namespace
