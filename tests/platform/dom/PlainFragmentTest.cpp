// Plain markup read without gumbo: the very nodes gumbo makes of it, and gumbo for anything that
// is not plain.
#include <gtest/gtest.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <string>
#include <vector>

#include "platform/dom/HtmlParser.h"
#include "platform/dom/Node.h"
#include "support/Text.h"

namespace {

using zel::dom::Node;

// The nodes in both serialisations, each root on its own, with the count of nodes: what tells
// two parses apart (a tree of spans and text has no other namespace to tell).
std::string Shape(const std::vector<std::shared_ptr<Node>>& nodes) {
  std::string out;
  size_t count = 0;
  for (const auto& n : nodes) {
    zel::OleString html, legacy;
    zel::dom::SerializeNode(*n, &html);
    zel::dom::SerializeNode(*n, &legacy, zel::dom::SerializeStyle::kLegacy);
    zel::dom::Walk(n.get(), [&](Node*) { return ++count; });
    out += "[" + Narrow(html) + "|" + Narrow(legacy) + "]";
  }
  return out + " nodes " + std::to_string(count);
}

struct Case {
  const char* context;
  zel::OleStringView markup;
  bool plain;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.context << ": " << Narrow(c.markup); }

class PlainFragmentTest : public testing::TestWithParam<Case> {};

TEST_P(PlainFragmentTest, GivesGumbosNodesOrLeavesTheMarkupToGumbo) {
  const Case& c = GetParam();
  const zel::OleString context = zel::Utf16(c.context);
  std::vector<std::shared_ptr<Node>> plain, parsed;
  ASSERT_EQ(zel::dom::ParsePlainFragment(c.markup, context, &plain), c.plain);
  ASSERT_EQ(zel::dom::ParseFragment(zel::Utf8(c.markup), context, &parsed),
            zel::dom::ParseResult::kOk);
  if (c.plain) {
    EXPECT_EQ(Shape(plain), Shape(parsed));
    for (const auto& n : plain) EXPECT_EQ(n->parent, nullptr);
  } else {
    EXPECT_TRUE(plain.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Markup, PlainFragmentTest,
    testing::Values(
        // The result icon, in the places a result link sits.
        Case{"div",
             ZT("<span class=\"zel13\" style=\"padding-right: 16px; width: 16px; height: 16px;\" "
                "onmouseover=\"if(window!=window.top) return false; window.top.ZELShowContent("
                "{'rating': {'value': 92, 'weight': 85}}, this.className); return true;\" "
                "onmouseout=\"cancel = false; window.setTimeout(window.top.ZELHideContent, "
                "1000);\">&nbsp;</span>"),
             true},
        Case{"td", ZT("<span class=\"zel0\">&nbsp;</span>"), true},
        Case{"li", ZT("<span class=\"zel0\">&nbsp;</span>"), true},
        Case{"a", ZT("<span class=\"zel0\">&nbsp;</span>"), true},
        Case{"zel-unknown", ZT("<span class=\"zel0\">&nbsp;</span>"), true},
        // What else is plain: case, blanks, nesting, bare and empty attributes, references,
        // characters inside values, text alone, nothing at all.
        Case{"p",
             ZT("\t<SPAN ID=\"a\"\n\fHidden Title=\"\">x&amp;y &lt;z&gt; &quot;q&quot; "
                "<span>in<span>ner</span></span> tail </SPAN>\n"),
             true},
        Case{"p", ZT("<span data-x=\"a'b<c>d=e\n\u00e9\u4e2d\" v:x.y_z=\"\">&nbsp;&nbsp;</span>"),
             true},
        Case{"p", ZT("plain text > with a quote \" and ' and \u00a0"), true},
        Case{"p", ZT(""), true},
        // Not plain: contexts gumbo reads otherwise, other markup, references and characters
        // the parser changes, anything malformed.
        Case{"table", ZT("<span>x</span>"), false}, Case{"tr", ZT("<span>x</span>"), false},
        Case{"select", ZT("<span>x</span>"), false}, Case{"title", ZT("<span>x</span>"), false},
        Case{"textarea", ZT("<span>x</span>"), false}, Case{"script", ZT("<span>x</span>"), false},
        Case{"html", ZT("<span>x</span>"), false}, Case{"p", ZT("<b>x</b>"), false},
        Case{"p", ZT("<div>x</div>"), false}, Case{"p", ZT("<!-- x -->"), false},
        Case{"p", ZT("<spanx>x</spanx>"), false}, Case{"p", ZT("a &copy; b"), false},
        Case{"p", ZT("a &nbsp b"), false}, Case{"p", ZT("<span title=\"&amp;\">x</span>"), false},
        Case{"p", ZT("<span/>"), false}, Case{"p", ZT("<span>open"), false},
        Case{"p", ZT("x</span>"), false}, Case{"p", ZT("<span>x</span >"), false},
        Case{"p", ZT("<span a=\"1\" A=\"2\">x</span>"), false},
        Case{"p", ZT("<span a='1'>x</span>"), false}, Case{"p", ZT("<span a=1>x</span>"), false},
        Case{"p", ZT("<span a=\"1\"b=\"2\">x</span>"), false},
        Case{"p", ZT("<span a=\"1>x</span>"), false}, Case{"p", ZT("a\rb"), false},
        Case{"p", zel::OleStringView(ZT("a\0b"), 3), false}, Case{"p", ZT("a\x85z"), false},
        Case{"p", ZT("a\uffffz"), false}, Case{"p", ZT("a\xd800z"), false},
        Case{"p", ZT("<span title=\"\x0b\">x</span>"), false}, Case{"p", ZT("a < b"), false}));

TEST(PlainFragmentTest, DeepNestingIsLeftToGumbo) {
  zel::OleString deep;
  for (int i = 0; i < 40; ++i) deep += ZT("<span>");
  for (int i = 0; i < 40; ++i) deep += ZT("</span>");
  std::vector<std::shared_ptr<Node>> nodes;
  EXPECT_FALSE(zel::dom::ParsePlainFragment(deep, ZT("div"), &nodes));
  EXPECT_TRUE(nodes.empty());
}

}  // namespace
