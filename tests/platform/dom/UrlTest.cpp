// Serialising an address gives a text that parses back to the same address.
#include <gtest/gtest.h>

#include "platform/dom/Url.h"
#include "support/Text.h"

namespace {

using zel::dom::ParseUrl;

TEST(UrlTest, SerialisedAddressesParseBackToThemselves) {
  struct Case {
    const char16_t* text;
    const char16_t* serialised;
  };
  const Case cases[] = {
      // A path of a non-special scheme whose first segment is empty once dots are gone.
      {u"o:/.//x", u"o:/.//x"},
      {u"o:/..//x/y", u"o:/.//x/y"},
      {u"o:/a/..//b?q#f", u"o:/.//b?q#f"},
      {u"o:///x", u"o:///x"},
      {u"o://h//x", u"o://h//x"},
      {u"http://h/.//x", u"http://h//x"},
      {u"res:///b/m.so/x.png", u"res:///b/m.so/x.png"},
      {u"about:blank", u"about:blank"},
  };
  for (const Case& c : cases) {
    std::optional<zel::dom::Url> url = ParseUrl(c.text);
    ASSERT_TRUE(url) << Narrow(c.text);
    std::u16string text = url->Serialize();
    EXPECT_EQ(text, c.serialised) << Narrow(c.text);
    std::optional<zel::dom::Url> again = ParseUrl(text);
    ASSERT_TRUE(again) << Narrow(text);
    EXPECT_EQ(again->Serialize(), text);
    EXPECT_EQ(again->hasAuthority, url->hasAuthority) << Narrow(text);
    EXPECT_EQ(again->host, url->host) << Narrow(text);
    EXPECT_EQ(again->path, url->path) << Narrow(text);
  }
}

}  // namespace
