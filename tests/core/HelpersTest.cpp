#include <atlbase.h>
#include <gtest/gtest.h>
#include <zel/text.h>

#include "core/Helpers.h"
#include "support/Text.h"

TEST(GetSiteKey, Table) {
  struct Case {
    const OLECHAR* address;
    const OLECHAR* key;
    bool web;
  };
  const Case cases[] = {
      {ZT("http://www.example.com/path?q=1"), ZT("example.com"), true},
      {ZT("https://mail.example.com:8443/"), ZT("mail.example.com"), true},
      {ZT("http://"), ZT(""), true},
      {ZT("about:blank"), ZT("about"), false},
      {ZT("file:///C:/x.html"), ZT("file"), false},
      {ZT("http://WWW.Example.com/"), ZT("WWW.Example.com"), true},
      {ZT("https://www.example.com"), ZT("example.com"), true},
      {ZT("http://example.com:80/x"), ZT("example.com"), true},
      {ZT("http://example.com?x"), ZT("example.com"), true},
      {ZT("http://example.com#x"), ZT("example.com"), true},
      {ZT("http://example.com&x"), ZT("example.com"), true},
      {ZT("HTTP://example.com/"), ZT("HTTP"), false},
      {ZT("http://www.www.example.com/"), ZT("www.example.com"), true},
      // User information before the authority's last "@" is not the site.
      {ZT("http://user:pw@host.example/"), ZT("host.example"), true},
      {ZT("http://user@host.example/"), ZT("host.example"), true},
      {ZT("http://bank.example:x@evil.example/"), ZT("evil.example"), true},
      {ZT("http://good.example&x@evil.example/"), ZT("evil.example"), true},
      {ZT("https://a@b@www.c.example:8080/"), ZT("c.example"), true},
      {ZT("http://host.example/path@other.example"), ZT("host.example"), true},
      {ZT("http://host.example?q=a@b.example"), ZT("host.example"), true},
      {ZT("ftp://example.com/"), ZT("ftp"), false},
      {ZT(""), ZT(""), false},
      {ZT("http:///x"), ZT(""), true},
  };
  for (const auto& c : cases) {
    CComBSTR address(c.address), key;
    // Starts as the opposite of the expected value, so a call that leaves the flag unwritten fails
    // the row.
    bool web = !c.web;
    ASSERT_EQ(GetSiteKey(address, &web, &key), S_OK) << Narrow(c.address);
    EXPECT_EQ(key.View(), zel::OleStringView(c.key)) << Narrow(c.address);
    EXPECT_EQ(web, c.web) << Narrow(c.address);
  }
}

TEST(GetSiteKey, NullAddressWritesNothingAndCallerStringUnchanged) {
  // A marker that is no real string, only compared and never read. It is held in a plain BSTR
  // because a CComBSTR would try to free it.
  BSTR key = reinterpret_cast<BSTR>(0x1);
  bool web = true;
  EXPECT_EQ(GetSiteKey(nullptr, &web, &key), S_FALSE);
  EXPECT_EQ(key, reinterpret_cast<BSTR>(0x1));
  EXPECT_TRUE(web);

  CComBSTR address(ZT("http://www.a.example/")), out;
  // The web flag is optional: a null pointer for it is accepted and the key is still written.
  EXPECT_EQ(GetSiteKey(address, nullptr, &out), S_OK);
  EXPECT_EQ(address.View(), ZT("http://www.a.example/"));
  EXPECT_EQ(out.View(), ZT("a.example"));
}

TEST(WithoutUserInfo, Table) {
  struct Case {
    const OLECHAR* address;
    const OLECHAR* without;
  };
  const Case cases[] = {
      {ZT("http://user:pw@host.example/x?q#f"), ZT("http://host.example/x?q#f")},
      {ZT("https://user@host.example:8443/"), ZT("https://host.example:8443/")},
      {ZT("HTTP://u:p@host.example"), ZT("HTTP://host.example")},
      {ZT("ftp://u:p@files.example/a"), ZT("ftp://files.example/a")},
      // As the site key reads it: the authority's last "@" ends the user information.
      {ZT("http://a@b:c@evil.example/"), ZT("http://evil.example/")},
      {ZT("http://good.example&x@evil.example/"), ZT("http://evil.example/")},
      // An "@" after the authority is no user information.
      {ZT("http://host.example/path@other.example"), ZT("http://host.example/path@other.example")},
      {ZT("http://host.example?q=a:b@c"), ZT("http://host.example?q=a:b@c")},
      {ZT("http://host.example#a:b@c"), ZT("http://host.example#a:b@c")},
      {ZT("mailto:ann@mail.example"), ZT("mailto:ann@mail.example")},
      {ZT("about:blank"), ZT("about:blank")},
      {ZT("user:pw@host.example"), ZT("user:pw@host.example")},
      {ZT(""), ZT("")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WithoutUserInfo(c.address), zel::OleStringView(c.without)) << Narrow(c.address);
}

TEST(WebOrigin, Table) {
  struct Case {
    const OLECHAR* address;
    const OLECHAR* origin;
  };
  const Case cases[] = {
      {ZT("http://Account.Example/elogin?service=lumvex"), ZT("http://account.example:80")},
      {ZT("HTTPS://account.example"), ZT("https://account.example:443")},
      {ZT("https://account.example:443/x"), ZT("https://account.example:443")},
      {ZT("http://127.0.0.1:8080"), ZT("http://127.0.0.1:8080")},
      {ZT("http://127.0.0.1:08080/"), ZT("http://127.0.0.1:8080")},
      {ZT("http://account.example:/"), ZT("http://account.example:80")},
      {ZT("http://u:p@account.example:81/"), ZT("http://account.example:81")},
      {ZT("http://account.example@evil.example/"), ZT("http://evil.example:80")},
      {ZT("http://[::1]:9/"), ZT("http://[::1]:9")},
      {ZT("http://[::1]/"), ZT("http://[::1]:80")},
      {ZT("ftp://account.example/"), ZT("")},
      {ZT("account.example"), ZT("")},
      {ZT("about:blank"), ZT("")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WebOrigin(c.address), zel::OleStringView(c.origin)) << Narrow(c.address);
}

TEST(ExpandPlaceholders, Table) {
  // The order matters: "$A" stands before "$AB" and is a prefix of it, so "$AB" can never match
  // here. The value of "$DLL" itself contains "$A", which shows whether replaced text is scanned
  // again.
  const OLECHAR* names[] = {ZT("$A"), ZT("$AB"), ZT("$DLL")};
  const OLECHAR* values[] = {ZT("[a]"), ZT("[ab]"), ZT("res://x$A")};
  struct Case {
    const OLECHAR* text;
    const OLECHAR* expected;
  };
  const Case cases[] = {
      {ZT("$AB"), ZT("[a]B")},                          // first name in table order wins
      {ZT("$1 costs $"), ZT("$1 costs $")},             // unmatched "$" copied
      {ZT("$DLL/logo.png"), ZT("res://x$A/logo.png")},  // replacements not rescanned
      {ZT("x$$Ay"), ZT("x$[a]y")},
      {ZT(""), ZT("")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandPlaceholders(c.text, names, values, 3), c.expected) << Narrow(c.text);
  }
  // With a count of 0 the tables are not consulted, and the text comes back unchanged.
  EXPECT_EQ(ExpandPlaceholders(ZT("$A"), names, values, 0), ZT("$A"));
}

// The input has the form of the compiler's __DATE__, which pads a one-digit day with a space; that
// space is kept, so "Mar  7 2012" becomes "201203 7". A month that is not spelled exactly, or a
// part the text is too short for, turns into question marks, which keeps the result at eight
// characters.
TEST(BuildVersion, Formatting) {
  EXPECT_EQ(FormatBuildVersion("Mar  7 2012"), ZT("201203 7"));
  EXPECT_EQ(FormatBuildVersion("Dec 25 2012"), ZT("20121225"));
  EXPECT_EQ(FormatBuildVersion("Xyz 25 2012"), ZT("2012??25"));
  EXPECT_EQ(FormatBuildVersion("mar 25 2012"), ZT("2012??25"));
  EXPECT_EQ(FormatBuildVersion("Jan"), ZT("????01??"));
  zel::OleString v = GetBuildVersion();
  EXPECT_EQ(v.size(), 8u);
}
