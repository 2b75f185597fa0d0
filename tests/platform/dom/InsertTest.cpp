// insertAdjacentHTML and insertAdjacentText: the four places, parsing in context, errors.
#include <gtest/gtest.h>
#include <zel/text.h>

#include "support/Dom.h"

using zel::test::DocumentHtml;
using zel::test::ElementById;
using zel::test::OuterHtml;
using zel::test::ParseHtml;

namespace {

// Runs insertAdjacentHTML, insertAdjacentText, put_outerHTML and createElement on small parsed
// documents and compares the serialised outcome with exact strings. The place cases feed one
// parameterised test, while the others build their own documents for context parsing, refusals,
// replacement and new elements. Expected strings carry the html, head and body the parser
// supplies, as well as quoted attributes, so a change in parsing or serialising shows up here as
// well as a change in insertion.
struct PlaceCase {
  const OLECHAR* where;
  const char* body;  // the body's content afterwards
};

// gtest finds this by argument-dependent lookup, so a failing case is printed by its place name
// and not as raw bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << Narrow(c.where); }

class InsertPlaceTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(InsertPlaceTest, PutsTheMarkupInItsPlace) {
  auto doc = ParseHtml("<div id=t><i>in</i></div>");
  ASSERT_EQ(ElementById(doc, ZT("t"))
                ->insertAdjacentHTML(CComBSTR(GetParam().where), CComBSTR(ZT("<b>new</b>"))),
            S_OK);
  // The whole body is compared and not the div, since beforeBegin and afterEnd put the markup
  // outside the target.
  CComPtr<IHTMLElement> body;
  doc->get_body(&body);
  CComBSTR inner;
  body->get_innerHTML(&inner);
  EXPECT_EQ(Narrow(inner.View()), GetParam().body);
}

// The place names differ in case on purpose: AFTERBEGIN and afterend must match just as the
// mixed-case ones do.
INSTANTIATE_TEST_SUITE_P(
    Places, InsertPlaceTest,
    testing::Values(PlaceCase{ZT("beforeBegin"), "<b>new</b><div id=\"t\"><i>in</i></div>"},
                    PlaceCase{ZT("AFTERBEGIN"), "<div id=\"t\"><b>new</b><i>in</i></div>"},
                    PlaceCase{ZT("beforeEnd"), "<div id=\"t\"><i>in</i><b>new</b></div>"},
                    PlaceCase{ZT("afterend"), "<div id=\"t\"><i>in</i></div><b>new</b>"}));

TEST(InsertTest, AppendsAfterTheBodysLastChildAsTheDecorationsDo) {
  auto doc = ParseHtml("<body><p>text</p><div id=last>end</div></body>");
  CComPtr<IHTMLElement> body;
  doc->get_body(&body);
  CComPtr<IDispatch> c;
  body->get_children(&c);
  CComQIPtr<IHTMLElementCollection> children(c);
  LONG n = 0;
  children->get_length(&n);
  CComPtr<IDispatch> lastDisp;
  // Items count from zero: the body has two children here, a paragraph and the div, so n is 2 and
  // index 1 gives the div.
  children->item(CComVariant(static_cast<int>(n - 1)), CComVariant(), &lastDisp);
  CComQIPtr<IHTMLElement> last(lastDisp);
  ASSERT_EQ(last->insertAdjacentHTML(
                CComBSTR(ZT("afterEnd")),
                CComBSTR(ZT("&nbsp;<script defer language=\"JavaScript\">function f(){}</script>"
                            "<div id=\"zelhoverdiv\" onmouseover=\"cancel = true;\">x</div>"))),
            S_OK);
  EXPECT_EQ(DocumentHtml(doc),
            "<html><head></head><body><p>text</p><div id=\"last\">end</div>&nbsp;<script "
            "defer=\"\" language=\"JavaScript\">function f(){}</script><div id=\"zelhoverdiv\" "
            "onmouseover=\"cancel = true;\">x</div></body></html>");
  EXPECT_TRUE(ElementById(doc, ZT("zelhoverdiv")));
}

TEST(InsertTest, ParsesInTheContextOfTheReceivingElement) {
  auto doc = ParseHtml("<table><tbody><tr id=r><td>1</td></tr></tbody></table>");
  auto row = ElementById(doc, ZT("r"));
  // A td start tag means something only in the context of a row; parsed as body content both tags
  // would be dropped. The second one also closes the first, so two cells are added.
  ASSERT_EQ(row->insertAdjacentHTML(CComBSTR(ZT("beforeEnd")), CComBSTR(ZT("<td>2<td>3"))), S_OK);
  EXPECT_EQ(OuterHtml(row), "<tr id=\"r\"><td>1</td><td>2</td><td>3</td></tr>");
  // Text is not parsed, so the angle brackets end up as references in the output, and the text
  // stays directly in the row, where the HTML parser would have moved it out of the table.
  ASSERT_EQ(row->insertAdjacentText(CComBSTR(ZT("afterBegin")), CComBSTR(ZT("<raw>"))), S_OK);
  EXPECT_EQ(OuterHtml(row), "<tr id=\"r\">&lt;raw&gt;<td>1</td><td>2</td><td>3</td></tr>");
}

TEST(InsertTest, RefusesBadPlacesAndTargets) {
  auto doc = ParseHtml("<img id=i>");
  CComQIPtr<IHTMLDocument3> doc3(doc);
  CComPtr<IHTMLElement> root;
  doc3->get_documentElement(&root);
  auto img = ElementById(doc, ZT("i"));
  // An unknown place is a bad argument, while a known place the target cannot serve is E_FAIL: the
  // root has no parent element to take a sibling, and an img is a void element that holds no
  // content.
  EXPECT_EQ(img->insertAdjacentHTML(CComBSTR(ZT("inside")), CComBSTR(ZT("x"))), E_INVALIDARG);
  EXPECT_EQ(root->insertAdjacentHTML(CComBSTR(ZT("afterEnd")), CComBSTR(ZT("x"))), E_FAIL);
  EXPECT_EQ(img->insertAdjacentHTML(CComBSTR(ZT("beforeEnd")), CComBSTR(ZT("x"))), E_FAIL);
  // The same img accepts a sibling, and the serialisation below shows that the three refused calls
  // left nothing behind.
  EXPECT_EQ(img->insertAdjacentHTML(CComBSTR(ZT("afterEnd")), CComBSTR(ZT("<i>ok</i>"))), S_OK);
  EXPECT_EQ(DocumentHtml(doc), "<html><head></head><body><img id=\"i\"><i>ok</i></body></html>");
}

TEST(InsertTest, OuterHtmlReplacesTheElementOrRemovesIt) {
  auto doc = ParseHtml("<p id=a>1</p><div id=o><a>t</a></div><p id=z>2</p>");
  // Held in a variable across the replacement, because an id lookup would no longer find the
  // element once it has left the document.
  auto overlay = ElementById(doc, ZT("o"));
  ASSERT_EQ(overlay->put_outerHTML(CComBSTR(ZT(""))), S_OK);
  EXPECT_EQ(DocumentHtml(doc),
            "<html><head></head><body><p id=\"a\">1</p><p id=\"z\">2</p></body></html>");
  // The element held stays usable out of the tree, and can be put nowhere.
  EXPECT_EQ(OuterHtml(overlay), "<div id=\"o\"><a>t</a></div>");
  CComPtr<IHTMLElement> parent;
  overlay->get_parentElement(&parent);
  EXPECT_FALSE(parent);
  EXPECT_EQ(overlay->put_outerHTML(CComBSTR(ZT("<b>x</b>"))), E_FAIL);

  // One element gives way to three nodes, an element, a text and another element, which must take
  // its place in that order ahead of the remaining paragraph.
  ASSERT_EQ(ElementById(doc, ZT("a"))->put_outerHTML(CComBSTR(ZT("<b>x</b>y<i>z</i>"))), S_OK);
  EXPECT_EQ(DocumentHtml(doc),
            "<html><head></head><body><b>x</b>y<i>z</i><p id=\"z\">2</p></body></html>");
  CComQIPtr<IHTMLDocument3> doc3(doc);
  CComPtr<IHTMLElement> root;
  doc3->get_documentElement(&root);
  EXPECT_EQ(root->put_outerHTML(CComBSTR(ZT(""))), E_FAIL);
}

TEST(InsertTest, ElementsMadeByTheDocumentCanBeFilled) {
  auto doc = ParseHtml("");
  CComPtr<IHTMLElement> e;
  // The name is given in capitals and serialised in lower case below.
  ASSERT_EQ(doc->createElement(CComBSTR(ZT("DIV")), &e), S_OK);
  e->put_innerHTML(CComBSTR(ZT("<span>a</span>")));
  EXPECT_EQ(OuterHtml(e), "<div><span>a</span></div>");
  CComPtr<IHTMLElement> bad;
  // createElement takes a tag name and not markup, so angle brackets make the argument invalid.
  EXPECT_EQ(doc->createElement(CComBSTR(ZT("<div>")), &bad), E_INVALIDARG);
}

}  // namespace
