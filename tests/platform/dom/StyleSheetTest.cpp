// Style sheets: the collection of a document's style and link elements, a new sheet in the
// head, its title and text.
#include <gtest/gtest.h>
#include <zel/text.h>

#include <string>

#include "support/Dom.h"

using zel::test::DocumentHtml;
using zel::test::ParseHtml;

namespace {

// Checks which elements of a parsed document count as style sheets, in what order, and how
// createStyleSheet changes the document's markup. SheetAt asks the document for its collection at
// each call, so an index means the position at that moment, after any insertion. It returns null
// when the lookup fails, and Title calls straight through its pointer, so the tests pass it only
// indexes they expect to exist.
CComPtr<IHTMLStyleSheet> SheetAt(IHTMLDocument2* doc, LONG i) {
  CComPtr<IHTMLStyleSheetsCollection> sheets;
  doc->get_styleSheets(&sheets);
  CComVariant index(i), result;
  if (!sheets || FAILED(sheets->item(&index, &result)) || result.vt != VT_DISPATCH) return {};
  return CComQIPtr<IHTMLStyleSheet>(result.pdispVal);
}

std::string Title(IHTMLStyleSheet* sheet) {
  CComBSTR t;
  sheet->get_title(&t);
  return Narrow(t.View());
}

TEST(StyleSheetTest, TheCollectionHoldsStyleAndStylesheetLinksInDocumentOrder) {
  auto doc = ParseHtml(
      "<head><style title=one>p{}</style><link rel=icon href=i.png>"
      "<link rel='alternate STYLESHEET' title=two href=s.css></head>"
      "<body><style title=three></style></body>");
  CComPtr<IHTMLStyleSheetsCollection> sheets;
  ASSERT_EQ(doc->get_styleSheets(&sheets), S_OK);
  LONG n = 0;
  sheets->get_length(&n);
  // Four candidates give three sheets: rel=icon is left out, while "alternate STYLESHEET" counts,
  // as rel is matched by word and without regard to case.
  ASSERT_EQ(n, 3);
  EXPECT_EQ(Title(SheetAt(doc, 0)), "one");
  EXPECT_EQ(Title(SheetAt(doc, 1)), "two");
  EXPECT_EQ(Title(SheetAt(doc, 2)), "three");
  CComBSTR text, href;
  SheetAt(doc, 0)->get_cssText(&text);
  EXPECT_EQ(Narrow(text.View()), "p{}");
  // Written as s.css, the address comes back in full.
  SheetAt(doc, 1)->get_href(&href);
  EXPECT_EQ(Narrow(href.View()), "http://example.com/dir/s.css");
  // With three sheets the valid indexes are 0 to 2, so 3 is just past the end; a title is no key
  // either.
  CComVariant beyond(3), bad(ZT("one")), result;
  EXPECT_EQ(sheets->item(&beyond, &result), E_INVALIDARG);
  EXPECT_EQ(sheets->item(&bad, &result), E_INVALIDARG);

  // Live: a sheet added later is counted.
  CComPtr<IHTMLStyleSheet> added;
  doc->createStyleSheet(nullptr, -1, &added);
  sheets->get_length(&n);
  EXPECT_EQ(n, 4);
}

TEST(StyleSheetTest, ANewSheetIsAStyleOfTheHeadThatSerialisationShows) {
  auto doc = ParseHtml("<head><title>t</title><style title=page></style></head><p>x</p>");
  CComPtr<IHTMLStyleSheet> sheet;
  // -1 appends, so the new sheet follows "page" and has index 1.
  ASSERT_EQ(doc->createStyleSheet(CComBSTR(ZT("")), -1, &sheet), S_OK);
  ASSERT_TRUE(sheet);
  sheet->put_title(CComBSTR(ZT("zel-css")));
  sheet->put_cssText(CComBSTR(ZT(".zel11 { background: url(\"res://m/a.png\"); }")));
  // The quotes inside the style's text stay as they are, not escaped.
  EXPECT_EQ(DocumentHtml(doc),
            "<html><head><title>t</title><style title=\"page\"></style>"
            "<style title=\"zel-css\">.zel11 { background: url(\"res://m/a.png\"); }</style>"
            "</head><body><p>x</p></body></html>");
  EXPECT_EQ(Title(SheetAt(doc, 1)), "zel-css");

  // An index inside the collection goes before that sheet; a link for an address.
  CComPtr<IHTMLStyleSheet> first;
  ASSERT_EQ(doc->createStyleSheet(CComBSTR(ZT("a.css")), 0, &first), S_OK);
  // Inserting at 0 moved "page" from 0 to 1.
  EXPECT_EQ(Title(SheetAt(doc, 1)), "page");
  CComPtr<IHTMLElement> owner;
  first->get_owningElement(&owner);
  EXPECT_EQ(zel::test::OuterHtml(owner), "<link rel=\"stylesheet\" href=\"a.css\">");
  // Unlike the style above, a sheet owned by a link refuses new text.
  EXPECT_EQ(first->put_cssText(CComBSTR(ZT("p{}"))), E_FAIL);
}

}  // namespace
