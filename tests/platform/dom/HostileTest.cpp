// Hostile documents: deep nesting, pathological markup, huge input. No crash, no hang; the
// document is parsed within its limits or refused.
#include <gtest/gtest.h>
#include <zel/text.h>

#include <string>

#include "support/Dom.h"

using zel::test::DocumentHtml;
using zel::test::ElementById;
using zel::test::ParseHtml;

namespace {

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

LONG CountTags(IHTMLDocument2* doc, const OLECHAR* tag) {
  CComQIPtr<IHTMLDocument3> doc3(doc);
  CComPtr<IHTMLElementCollection> c;
  doc3->getElementsByTagName(CComBSTR(tag), &c);
  LONG n = 0;
  c->get_length(&n);
  return n;
}

// How many elements lie above e.
int Depth(IHTMLElement* e) {
  int depth = 0;
  CComPtr<IHTMLElement> cur(e);
  while (true) {
    CComPtr<IHTMLElement> parent;
    cur->get_parentElement(&parent);
    if (!parent) return depth;
    ++depth;
    cur = parent;
  }
}

TEST(HostileTest, DeepNestingIsFlattenedAndKeepsEveryElement) {
  const size_t kDepth = 5000;
  auto doc = ParseHtml(Repeat("<div>", kDepth) + "<span id=deep>bottom</span>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(CountTags(doc, ZT("div")), static_cast<LONG>(kDepth));
  auto deep = ElementById(doc, ZT("deep"));
  ASSERT_TRUE(deep);
  EXPECT_LE(Depth(deep), 512);
  // Content past the limit follows its last allowed ancestor; serialising and tearing down the
  // whole tree is safe.
  std::string html = DocumentHtml(doc);
  EXPECT_NE(html.find("<span id=\"deep\"></span>bottom"), std::string::npos);
}

TEST(HostileTest, MarkupInsertedDeepStaysWithinTheDepthLimit) {
  auto doc = ParseHtml(Repeat("<div>", 600) + "<p id=p></p>");
  auto p = ElementById(doc, ZT("p"));
  ASSERT_EQ(p->insertAdjacentHTML(CComBSTR(ZT("beforeEnd")),
                                  CComBSTR(zel::OleString(ZT("<b>")) + ZT("<i id=i>x</i></b>"))),
            S_OK);
  auto i = ElementById(doc, ZT("i"));
  ASSERT_TRUE(i);
  EXPECT_LE(Depth(i), 512);
}

TEST(HostileTest, AParserTrapIsRefusedWithinItsTimeLimit) {
  // Nesting this deep costs the parser time that grows with the square of the depth.
  auto doc = ParseHtml(Repeat("<div>", 100000));
  EXPECT_FALSE(doc);
}

TEST(HostileTest, ManyFormattingElementsAndBrokenTablesParse) {
  std::string markup = Repeat("<b><i><u><font>", 3000) + Repeat("<p>x", 2000) +
                       Repeat("<table><tr><td><table>", 200) + Repeat("</div></b>", 1000) +
                       Repeat("<a href=x><a href=y>", 1000);
  auto doc = ParseHtml(markup);
  ASSERT_TRUE(doc);
  EXPECT_EQ(CountTags(doc, ZT("p")), 2000);
  EXPECT_FALSE(DocumentHtml(doc).empty());
}

TEST(HostileTest, MarkupAboveTheSizeLimitIsRefused) {
  std::string huge((size_t{64} << 20) + 1, 'x');
  EXPECT_FALSE(ParseHtml(huge));
}

}  // namespace
