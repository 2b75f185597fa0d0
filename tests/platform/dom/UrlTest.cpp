// Serialising an address gives a text that parses back to the same address.
#include <gtest/gtest.h>
#include <zel/text.h>

#include "platform/dom/Url.h"
#include "support/Text.h"

namespace {

using zel::dom::ParseUrl;

TEST(UrlTest, SerialisedAddressesParseBackToThemselves) {
  struct Case {
    const OLECHAR* text;
    const OLECHAR* serialised;
  };
  const Case cases[] = {
      // A path of a non-special scheme whose first segment is empty once dots are gone.
      {ZT("o:/.//x"), ZT("o:/.//x")},
      {ZT("o:/..//x/y"), ZT("o:/.//x/y")},
      {ZT("o:/a/..//b?q#f"), ZT("o:/.//b?q#f")},
      {ZT("o:///x"), ZT("o:///x")},
      {ZT("o://h//x"), ZT("o://h//x")},
      {ZT("http://h/.//x"), ZT("http://h//x")},
      {ZT("res:///b/m.so/x.png"), ZT("res:///b/m.so/x.png")},
      {ZT("about:blank"), ZT("about:blank")},
      // User information as written: the name, the ":" before the password, the password.
      {ZT("http://user:pw@host.example/"), ZT("http://user:pw@host.example/")},
      {ZT("ftp://user@host.example/f"), ZT("ftp://user@host.example/f")},
      {ZT("http://:pw@h/"), ZT("http://:pw@h/")},
      {ZT("http://a b:p:w@h/"), ZT("http://a%20b:p%3Aw@h/")},
      {ZT("http://a@b@h/"), ZT("http://a%40b@h/")},
  };
  for (const Case& c : cases) {
    std::optional<zel::dom::Url> url = ParseUrl(c.text);
    ASSERT_TRUE(url) << Narrow(c.text);
    zel::OleString text = url->Serialize();
    EXPECT_EQ(text, c.serialised) << Narrow(c.text);
    std::optional<zel::dom::Url> again = ParseUrl(text);
    ASSERT_TRUE(again) << Narrow(text);
    EXPECT_EQ(again->Serialize(), text);
    EXPECT_EQ(again->hasAuthority, url->hasAuthority) << Narrow(text);
    EXPECT_EQ(again->host, url->host) << Narrow(text);
    EXPECT_EQ(again->userinfo, url->userinfo) << Narrow(text);
    EXPECT_EQ(again->path, url->path) << Narrow(text);
  }
}

}  // namespace
