// Element collections: order, lookups by index and name, tag filters, liveness.
#include <gtest/gtest.h>
#include <zel/text.h>

#include <vector>

#include "support/Dom.h"

using zel::test::ElementById;
using zel::test::OuterHtml;
using zel::test::ParseHtml;

namespace {

// The ids of a collection's elements, in order.
std::vector<std::string> Ids(IHTMLElementCollection* c) {
  // The result has one entry for each index up to the length. An element without an id and an item
  // that is no element both give an empty string, so positions still match the collection.
  std::vector<std::string> out;
  LONG n = 0;
  c->get_length(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IDispatch> d;
    c->item(CComVariant(static_cast<int>(i)), CComVariant(), &d);
    CComQIPtr<IHTMLElement> e(d);
    CComBSTR id;
    if (e) e->get_id(&id);
    out.push_back(Narrow(id.View()));
  }
  return out;
}

// Built so that the lookups differ: a1, a2 and the form share the name n, a2 has no href, and a3
// is written in upper case and lies outside top.
const char kPage[] =
    "<div id=top><a id=a1 href=x name=n>1</a><span id=s><a id=a2 name=n>2</a></span></div>"
    "<A id=a3 href=y>3</A><form id=f name=n><input id=i></form>";

TEST(CollectionTest, AllListsEveryElementInDocumentOrder) {
  auto doc = ParseHtml(kPage);
  CComPtr<IHTMLElementCollection> all;
  ASSERT_EQ(doc->get_all(&all), S_OK);
  // The order is that of the start tags, depth first: a2 comes right after s, which contains it,
  // and before a3.
  EXPECT_EQ(Ids(all), (std::vector<std::string>{"", "", "", "top", "a1", "s", "a2", "a3", "f",
                                                "i"}));  // html, head, body first
}

TEST(CollectionTest, ItemTakesAnIndexOrANameAndTagsFilters) {
  auto doc = ParseHtml(kPage);
  CComPtr<IHTMLElementCollection> all;
  doc->get_all(&all);

  CComPtr<IDispatch> beyond;
  EXPECT_EQ(all->item(CComVariant(99), CComVariant(), &beyond), S_OK);
  EXPECT_FALSE(beyond);

  // One match by id gives the element; several by name give a collection, or one of them.
  CComPtr<IDispatch> one, several, second, none;
  all->item(CComVariant(ZT("s")), CComVariant(), &one);
  EXPECT_EQ(OuterHtml(CComQIPtr<IHTMLElement>(one)).substr(0, 14), "<span id=\"s\"><");
  all->item(CComVariant(ZT("n")), CComVariant(), &several);
  CComQIPtr<IHTMLElementCollection> named(several);
  ASSERT_TRUE(named);
  EXPECT_EQ(Ids(named), (std::vector<std::string>{"a1", "a2", "f"}));
  all->item(CComVariant(ZT("n")), CComVariant(1), &second);
  EXPECT_EQ(OuterHtml(CComQIPtr<IHTMLElement>(second)), "<a id=\"a2\" name=\"n\">2</a>");
  all->item(CComVariant(ZT("nothing")), CComVariant(), &none);
  EXPECT_FALSE(none);

  CComPtr<IDispatch> anchors;
  ASSERT_EQ(all->tags(CComVariant(ZT("A")), &anchors), S_OK);
  EXPECT_EQ(Ids(CComQIPtr<IHTMLElementCollection>(anchors)),
            (std::vector<std::string>{"a1", "a2", "a3"}));

  CComPtr<IHTMLElementCollection> links, forms;
  doc->get_links(&links);
  EXPECT_EQ(Ids(links), (std::vector<std::string>{"a1", "a3"}));
  CComQIPtr<IHTMLDocument3> doc3(doc);
  CComPtr<IHTMLElementCollection> byTag, byName;
  doc3->getElementsByTagName(CComBSTR(ZT("input")), &byTag);
  EXPECT_EQ(Ids(byTag), (std::vector<std::string>{"i"}));
  doc3->getElementsByName(CComBSTR(ZT("n")), &byName);
  EXPECT_EQ(Ids(byName), (std::vector<std::string>{"a1", "a2", "f"}));
}

TEST(CollectionTest, ChildrenAndAllOfAnElementAndLiveness) {
  auto doc = ParseHtml(kPage);
  auto top = ElementById(doc, ZT("top"));
  CComPtr<IDispatch> c, a;
  top->get_children(&c);
  top->get_all(&a);
  CComQIPtr<IHTMLElementCollection> children(c), inside(a);
  EXPECT_EQ(Ids(children), (std::vector<std::string>{"a1", "s"}));
  EXPECT_EQ(Ids(inside), (std::vector<std::string>{"a1", "s", "a2"}));

  // Collections follow later changes of the document.
  CComPtr<IDispatch> t;
  inside->tags(CComVariant(ZT("a")), &t);
  CComQIPtr<IHTMLElementCollection> anchors(t);
  ASSERT_EQ(ElementById(doc, ZT("s"))
                ->insertAdjacentHTML(CComBSTR(ZT("beforeEnd")), CComBSTR(ZT("<a id=a4>4</a>"))),
            S_OK);
  EXPECT_EQ(Ids(children), (std::vector<std::string>{"a1", "s"}));
  EXPECT_EQ(Ids(anchors), (std::vector<std::string>{"a1", "a2", "a4"}));
}

}  // namespace
