// Documents: parsing and serialising, lookups, attributes, text, writing.
#include <gtest/gtest.h>
#include <zel/text.h>

#include "support/Dom.h"

using zel::test::DocumentHtml;
using zel::test::ElementById;
using zel::test::OuterHtml;
using zel::test::ParseHtml;

namespace {

// A row pairs the markup given to the parser with the serialised text of the whole document,
// compared exactly. That text includes the html, head and body elements even where the markup has
// none.
struct SerialiseCase {
  const char* markup;
  const char* html;
};

void PrintTo(const SerialiseCase& c, std::ostream* os) { *os << c.markup; }

class SerialiseTest : public testing::TestWithParam<SerialiseCase> {};

TEST_P(SerialiseTest, ParsesAndSerialisesAsBrowsersDo) {
  auto doc = ParseHtml(GetParam().markup);
  ASSERT_TRUE(doc);
  EXPECT_EQ(DocumentHtml(doc), GetParam().html);
}

// In the attribute row, the entity in the value is decoded when parsed and escaped again when
// written, and the inner double quote becomes an entity because values come out in double quotes.
// In the pre row, the parser drops the newline right after the start tag, so the serialiser has to
// write one more in front of the one that is left.
INSTANTIATE_TEST_SUITE_P(
    Markup, SerialiseTest,
    testing::Values(
        // The parser supplies what a page leaves out.
        SerialiseCase{"hello", "<html><head></head><body>hello</body></html>"},
        SerialiseCase{"<!DOCTYPE html><title>T</title><p>a<p>b",
                      "<!DOCTYPE html><html><head><title>T</title></head><body><p>a</p><p>b</p>"
                      "</body></html>"},
        // Attribute values are quoted and escaped; names come out in lower case.
        SerialiseCase{"<div ID=x Title='a\"b&amp;c'>1 &lt; 2 &amp; 3&nbsp;</div>",
                      "<html><head></head><body><div id=\"x\" title=\"a&quot;b&amp;c\">1 &lt; 2 "
                      "&amp; 3&nbsp;</div></body></html>"},
        // Void elements have no end tag; raw text is not escaped; comments stay.
        SerialiseCase{"<br><img src=a.png><script>if (a < b && c) x();</script><!-- note -->",
                      "<html><head></head><body><br><img src=\"a.png\"><script>if (a < b && c) "
                      "x();</script><!-- note --></body></html>"},
        // Tables get their implied sections; stray end tags vanish.
        SerialiseCase{"<table><tr><td>1</td></tr></table></span>",
                      "<html><head></head><body><table><tbody><tr><td>1</td></tr></tbody>"
                      "</table></body></html>"},
        // A leading newline in pre survives a round trip.
        SerialiseCase{"<pre>\n\nx</pre>",
                      "<html><head></head><body><pre>\n\nx</pre></body></html>"}));

TEST(DocumentTest, ReportsUrlTitleBodyAndRoot) {
  auto doc = ParseHtml("<title>  My   page </title><body class=b><p>x</p></body>");
  CComBSTR url, title, tag, state;
  ASSERT_EQ(doc->get_URL(&url), S_OK);
  // The address a document gets from ParseHtml when the test passes none.
  EXPECT_EQ(Narrow(url.View()), "http://example.com/dir/page.html");
  doc->get_title(&title);
  // Spaces at both ends of the title are dropped and inner runs shrink to one.
  EXPECT_EQ(Narrow(title.View()), "My page");
  CComPtr<IHTMLElement> body;
  ASSERT_EQ(doc->get_body(&body), S_OK);
  ASSERT_TRUE(body);
  body->get_tagName(&tag);
  // tagName gives the name in upper case, while the serialised markup has it in lower case.
  EXPECT_EQ(Narrow(tag.View()), "BODY");
  CComQIPtr<IHTMLDocument3> doc3(doc);
  CComPtr<IHTMLElement> root, parentOfRoot;
  doc3->get_documentElement(&root);
  EXPECT_EQ(OuterHtml(root).substr(0, 6), "<html>");
  // The root element has no parent element: the call succeeds and leaves the pointer null.
  EXPECT_EQ(root->get_parentElement(&parentOfRoot), S_OK);
  EXPECT_FALSE(parentOfRoot);
  doc->get_readyState(&state);
  EXPECT_EQ(Narrow(state.View()), "complete");
}

TEST(DocumentTest, GetElementByIdFindsTheFirstExactMatchAndKeepsIdentity) {
  auto doc = ParseHtml("<p id=a>one</p><p id=A>two</p><p id=a>three</p>");
  auto first = ElementById(doc, ZT("a"));
  ASSERT_TRUE(first);
  EXPECT_EQ(OuterHtml(first), "<p id=\"a\">one</p>");
  EXPECT_EQ(OuterHtml(ElementById(doc, ZT("A"))), "<p id=\"A\">two</p>");
  EXPECT_FALSE(ElementById(doc, ZT("missing")));
  EXPECT_FALSE(ElementById(doc, ZT("")));

  // The same node gives the same object, whichever way it is reached.
  auto again = ElementById(doc, ZT("a"));
  CComPtr<IUnknown> u1, u2;
  first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1));
  again->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2));
  EXPECT_EQ(u1.p, u2.p);
  CComPtr<IHTMLElement> body, parent;
  doc->get_body(&body);
  first->get_parentElement(&parent);
  EXPECT_EQ(parent.p, body.p);
}

TEST(DocumentTest, AttributesKeepTheirTypeAndHonourTheCaseFlag) {
  auto doc = ParseHtml("<div id=d data-X=1></div>");
  auto d = ElementById(doc, ZT("d"));
  CComVariant v;
  ASSERT_EQ(d->getAttribute(CComBSTR(ZT("missing")), 0, &v), S_OK);
  EXPECT_EQ(v.vt, VT_NULL);

  // Parsed attributes are texts; names match without regard to case unless flag 1 says so.
  v.Clear();
  d->getAttribute(CComBSTR(ZT("DATA-x")), 0, &v);
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(Narrow(CComBSTR(v.bstrVal).View()), "1");
  v.Clear();
  d->getAttribute(CComBSTR(ZT("DATA-x")), 1, &v);
  EXPECT_EQ(v.vt, VT_NULL);

  // A page's boolean stays a boolean; markup shows it as text.
  ASSERT_EQ(d->setAttribute(CComBSTR(ZT("bTrust")), CComVariant(true), 0), S_OK);
  v.Clear();
  d->getAttribute(CComBSTR(ZT("btrust")), 0, &v);
  ASSERT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);

  // Flag 1 keeps names apart by case; flag 0 replaces the attribute of any case.
  d->setAttribute(CComBSTR(ZT("zel-processed")), CComVariant(ZT("pending")), 1);
  d->setAttribute(CComBSTR(ZT("ZEL-PROCESSED")), CComVariant(ZT("other")), 1);
  d->setAttribute(CComBSTR(ZT("Zel-Processed")), CComVariant(ZT("done")), 0);
  EXPECT_EQ(OuterHtml(d),
            "<div id=\"d\" data-x=\"1\" bTrust=\"true\" zel-processed=\"done\" "
            "ZEL-PROCESSED=\"other\"></div>");

  VARIANT_BOOL removed = VARIANT_FALSE;
  d->removeAttribute(CComBSTR(ZT("btrust")), 0, &removed);
  EXPECT_EQ(removed, VARIANT_TRUE);
  CComBSTR id;
  d->get_id(&id);
  EXPECT_EQ(Narrow(id.View()), "d");
}

// As the browser's legacy getAttribute, an input's "type" is its type property, in every case and
// for every flag that does not keep the name's case apart; other elements keep the attribute.
TEST(DocumentTest, AnInputsTypeAttributeIsItsTypeProperty) {
  auto doc = ParseHtml(
      "<input id=none><input id=caps type=PASSWORD><input id=mixed type=Text>"
      "<input id=odd type=bogus><input id=search type=search><button id=b type=SUBMIT>");
  struct Case {
    const OLECHAR* id;
    const OLECHAR* name;
    LONG flags;
    const char* type;  // nullptr: VT_NULL
  };
  const Case cases[] = {
      {ZT("none"), ZT("type"), 0, "text"},     {ZT("none"), ZT("TYPE"), 0, "text"},
      {ZT("caps"), ZT("type"), 0, "password"}, {ZT("caps"), ZT("type"), 2, "password"},
      {ZT("caps"), ZT("type"), 1, "password"}, {ZT("caps"), ZT("TYPE"), 1, nullptr},
      {ZT("mixed"), ZT("Type"), 0, "text"},    {ZT("odd"), ZT("type"), 0, "text"},
      {ZT("search"), ZT("type"), 0, "search"}, {ZT("b"), ZT("type"), 0, "SUBMIT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.id) + " " + Narrow(c.name) + " " + std::to_string(c.flags));
    CComVariant v;
    ASSERT_EQ(ElementById(doc, c.id)->getAttribute(CComBSTR(c.name), c.flags, &v), S_OK);
    if (!c.type) {
      EXPECT_EQ(v.vt, VT_NULL);
      continue;
    }
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(Narrow(CComBSTR(v.bstrVal).View()), c.type);
  }
  // A type set later is read the same way.
  auto none = ElementById(doc, ZT("none"));
  none->setAttribute(CComBSTR(ZT("type")), CComVariant(ZT("PASSWORD")), 0);
  CComVariant v;
  none->getAttribute(CComBSTR(ZT("type")), 0, &v);
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(Narrow(CComBSTR(v.bstrVal).View()), "password");
}

// A row pairs the content of a body with its expected text, in which lines end in a carriage
// return and a line feed.
struct TextCase {
  const char* body;
  const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.body; }

class InnerTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(InnerTextTest, GivesTheRenderedText) {
  // The explicit body tag matters for rows that start with a script or style: without it the
  // parser would put those into the head, and the test wouldn't show that the body's text leaves
  // them out.
  auto doc = ParseHtml(std::string("<body>") + GetParam().body);
  CComPtr<IHTMLElement> body;
  doc->get_body(&body);
  CComBSTR text;
  ASSERT_EQ(body->get_innerText(&text), S_OK);
  EXPECT_EQ(Narrow(text.View()), GetParam().text);
}

// Runs of white space shrink to one space, except in pre. Neighbouring paragraphs are one line
// break apart, each br adds one, so two in a row leave an empty line, and table cells are divided
// by tabs and rows by line breaks.
INSTANTIATE_TEST_SUITE_P(
    Bodies, InnerTextTest,
    testing::Values(
        TextCase{"  a \n  b  <b>c</b>d ", "a b cd"}, TextCase{"<p>one</p><p>two</p>", "one\r\ntwo"},
        TextCase{"x<br>y<br><br>z", "x\r\ny\r\n\r\nz"},
        TextCase{"<script>var s;</script><style>p{}</style>shown<!-- hidden -->", "shown"},
        TextCase{"<pre>a  b\n c</pre>", "a  b\r\n c"},
        TextCase{"<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>", "1\t2\r\n3"}));

TEST(DocumentTest, InnerHtmlReplacesContentParsedInContext) {
  auto doc = ParseHtml("<table><tbody id=t><tr><td>old</td></tr></tbody></table>");
  auto t = ElementById(doc, ZT("t"));
  ASSERT_EQ(t->put_innerHTML(CComBSTR(ZT("<tr><td>a<td>b"))), S_OK);
  CComBSTR inner;
  t->get_innerHTML(&inner);
  EXPECT_EQ(Narrow(inner.View()), "<tr><td>a</td><td>b</td></tr>");
  ASSERT_EQ(t->put_innerText(CComBSTR(ZT("<plain> & text"))), S_OK);
  inner.Empty();
  t->get_innerHTML(&inner);
  EXPECT_EQ(Narrow(inner.View()), "&lt;plain&gt; &amp; text");
}

// Parsed nodes share their memory and their texts: whatever part is still held keeps them,
// after its document, and after the markup that made it was replaced.
TEST(DocumentTest, HeldElementsKeepTheirParsedContentAfterTheRestIsGone) {
  CComPtr<IHTMLElement> list, item;
  {
    std::string many;  // enough nodes that they take large blocks
    for (int i = 0; i < 5000; ++i) many += "<i>z</i>";
    auto doc = ParseHtml(
        "<p id=keep title='caf\xC3\xA9 \xE2\x82\xAC'>first <b>bold</b> text</p>"
        "<div id=host>x</div>" +
        many);
    list = ElementById(doc, ZT("keep"));
    auto host = ElementById(doc, ZT("host"));
    ASSERT_EQ(host->put_innerHTML(CComBSTR(ZT("<ul><li id=li class=c>one item</li></ul>"))), S_OK);
    item = ElementById(doc, ZT("li"));
    ASSERT_EQ(host->put_innerHTML(CComBSTR(ZT("<i>new</i>"))), S_OK);
  }
  EXPECT_EQ(OuterHtml(list),
            "<p id=\"keep\" title=\"caf\xC3\xA9 \xE2\x82\xAC\">first <b>bold</b> text</p>");
  EXPECT_EQ(OuterHtml(item), "<li id=\"li\" class=\"c\">one item</li>");
  list.Release();
  EXPECT_EQ(OuterHtml(item), "<li id=\"li\" class=\"c\">one item</li>");
}

TEST(DocumentTest, WriteAndCloseReplaceTheDocument) {
  auto doc = ParseHtml("<p>old</p>", ZT("about:blank"));
  SAFEARRAY* parts = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  LONG i = 0;
  CComVariant a(ZT("<p id=n>new ")), b(ZT("page</p>"));
  SafeArrayPutElement(parts, &i, &a);
  i = 1;
  SafeArrayPutElement(parts, &i, &b);
  ASSERT_EQ(doc->write(parts), S_OK);
  ASSERT_EQ(doc->close(), S_OK);
  SafeArrayDestroy(parts);
  EXPECT_EQ(DocumentHtml(doc), "<html><head></head><body><p id=\"n\">new page</p></body></html>");
}

TEST(DocumentTest, DecodesTheDeclaredCharsetAndReplacesInvalidBytes) {
  // windows-1252 by meta; invalid UTF-8 in a page without one.
  auto latin = ParseHtml("<meta charset=windows-1252><p id=p>caf\xE9 \x80</p>");
  CComBSTR text;
  ElementById(latin, ZT("p"))->get_innerText(&text);
  EXPECT_EQ(Narrow(text.View()), "caf\xC3\xA9 \xE2\x82\xAC");
  static const char kBroken[] = "<p id=p>a\xFF\xC3(b\0c</p>";
  auto broken = ParseHtml(std::string(kBroken, sizeof kBroken - 1));
  text.Empty();
  ElementById(broken, ZT("p"))->get_innerText(&text);
  EXPECT_EQ(Narrow(text.View()), "a\xEF\xBF\xBD\xEF\xBF\xBD(bc");
}

}  // namespace
