// Outside text escaped for each place it lands in a page.
#include <gtest/gtest.h>

#include "core/Escape.h"
#include "support/Text.h"

namespace {

TEST(Escape, EachPlaceGetsItsOwnEscapes) {
  struct Case {
    std::u16string_view text;
    std::u16string_view attribute, css, script;
  };
  const Case cases[] = {
      {u"res:///opt/zel/m.so", u"res:///opt/zel/m.so", u"res:///opt/zel/m.so",
       u"res:///opt/zel/m.so"},
      {u"a\"b'c", u"a&quot;b&#39;c", u"a\\22 b\\27 c", u"a\\\"b\\'c"},
      {u"</x>&", u"&lt;/x&gt;&amp;", u"\\3c /x\\3e \\26 ", u"\\u003c/x\\u003e\\u0026"},
      {u"a\\b(c)", u"a\\b(c)", u"a\\5c b\\28 c\\29 ", u"a\\\\b(c)"},
      {u"\n\r\t\u2028", u"\n\r\t\u2028", u"\\a \\d \\9 \u2028", u"\\n\\r\\u0009\\u2028"},
      {u"%5C\u00e9", u"%5C\u00e9", u"%5C\u00e9", u"%5C\u00e9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeForAttribute(c.text), c.attribute) << Narrow(c.text);
    EXPECT_EQ(EscapeForCss(c.text), c.css) << Narrow(c.text);
    EXPECT_EQ(EscapeForScript(c.text), c.script) << Narrow(c.text);
  }
}

}  // namespace
