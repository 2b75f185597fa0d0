// Outside text escaped for each place it lands in a page.
#include <gtest/gtest.h>
#include <zel/text.h>

#include "core/Escape.h"
#include "support/Text.h"

namespace {

// The same text goes through all four functions, because a character harmless in one place can end
// the string or element in another. A backslash, for instance, passes unchanged into an attribute
// but is escaped for CSS, script and markup.
TEST(Escape, EachPlaceGetsItsOwnEscapes) {
  struct Case {
    zel::OleStringView text;
    zel::OleStringView attribute, css, script, markup;
  };
  // The space after a CSS escape ends it: in "\22 b" the b would otherwise be read as a further
  // hex digit, giving character 22b. "%5C" stays as it is everywhere.
  const Case cases[] = {
      {ZT("res:///opt/zel/m.so"), ZT("res:///opt/zel/m.so"), ZT("res:///opt/zel/m.so"),
       ZT("res:///opt/zel/m.so"), ZT("res:///opt/zel/m.so")},
      {ZT("a\"b'c"), ZT("a&quot;b&#39;c"), ZT("a\\22 b\\27 c"), ZT("a\\\"b\\'c"),
       ZT("a&quot;b&#39;c")},
      {ZT("</x>&"), ZT("&lt;/x&gt;&amp;"), ZT("\\3c /x\\3e \\26 "), ZT("\\u003c/x\\u003e\\u0026"),
       ZT("&lt;/x&gt;&amp;")},
      {ZT("a\\b(c)"), ZT("a\\b(c)"), ZT("a\\5c b\\28 c\\29 "), ZT("a\\\\b(c)"), ZT("a&#92;b(c)")},
      {ZT("\n\r\t\u2028"), ZT("\n\r\t\u2028"), ZT("\\a \\d \\9 \u2028"), ZT("\\n\\r\\u0009\\u2028"),
       ZT("&#10;&#13;&#9;&#8232;")},
      {ZT("%5C\u00e9"), ZT("%5C\u00e9"), ZT("%5C\u00e9"), ZT("%5C\u00e9"), ZT("%5C\u00e9")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeForAttribute(c.text), c.attribute) << Narrow(c.text);
    EXPECT_EQ(EscapeForCss(c.text), c.css) << Narrow(c.text);
    EXPECT_EQ(EscapeForScript(c.text), c.script) << Narrow(c.text);
    EXPECT_EQ(EscapeForMarkup(c.text), c.markup) << Narrow(c.text);
  }
}

}  // namespace
