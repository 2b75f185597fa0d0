/*
 * Checks the text helpers that turn an address into a site key, fill placeholders into a text and
 * format a compiler date as a version. The first two run tables of input and expected output, with
 * the failing input printed by Narrow. The tests share no state, so their order does not matter.
 */
#include <atlbase.h>
#include <gtest/gtest.h>

#include "core/Helpers.h"
#include "support/Text.h"

TEST(GetSiteKey, Table) {
  struct Case {
    const char16_t* address;
    const char16_t* key;
    bool web;
  };
  const Case cases[] = {
      {u"http://www.example.com/path?q=1", u"example.com", true},
      {u"https://mail.example.com:8443/", u"mail.example.com", true},
      {u"http://", u"", true},
      {u"about:blank", u"about", false},
      {u"file:///C:/x.html", u"file", false},
      {u"http://WWW.Example.com/", u"WWW.Example.com", true},
      {u"https://www.example.com", u"example.com", true},
      {u"http://example.com:80/x", u"example.com", true},
      {u"http://example.com?x", u"example.com", true},
      {u"http://example.com#x", u"example.com", true},
      {u"http://example.com&x", u"example.com", true},
      {u"HTTP://example.com/", u"HTTP", false},
      {u"http://www.www.example.com/", u"www.example.com", true},
      // User information before the authority's last "@" is not the site.
      {u"http://user:pw@host.example/", u"host.example", true},
      {u"http://user@host.example/", u"host.example", true},
      {u"http://bank.example:x@evil.example/", u"evil.example", true},
      {u"http://good.example&x@evil.example/", u"evil.example", true},
      {u"https://a@b@www.c.example:8080/", u"c.example", true},
      {u"http://host.example/path@other.example", u"host.example", true},
      {u"http://host.example?q=a@b.example", u"host.example", true},
      {u"ftp://example.com/", u"ftp", false},
      {u"", u"", false},
      {u"http:///x", u"", true},
  };
  for (const auto& c : cases) {
    CComBSTR address(c.address), key;
    // Starts as the opposite of the expected value, so a call that leaves it unwritten fails.
    bool web = !c.web;
    ASSERT_EQ(GetSiteKey(address, &web, &key), S_OK) << Narrow(c.address);
    EXPECT_EQ(key.View(), std::u16string_view(c.key)) << Narrow(c.address);
    EXPECT_EQ(web, c.web) << Narrow(c.address);
  }
}

TEST(GetSiteKey, NullAddressWritesNothingAndCallerStringUnchanged) {
  // A marker that is compared but never dereferenced or freed; it shows that the output was left
  // alone.
  BSTR key = reinterpret_cast<BSTR>(0x1);
  bool web = true;
  EXPECT_EQ(GetSiteKey(nullptr, &web, &key), S_FALSE);
  EXPECT_EQ(key, reinterpret_cast<BSTR>(0x1));
  EXPECT_TRUE(web);

  CComBSTR address(u"http://www.a.example/"), out;
  EXPECT_EQ(GetSiteKey(address, nullptr, &out), S_OK);
  EXPECT_EQ(address.View(), u"http://www.a.example/");
  EXPECT_EQ(out.View(), u"a.example");
}

TEST(ExpandPlaceholders, Table) {
  const char16_t* names[] = {u"$A", u"$AB", u"$DLL"};
  const char16_t* values[] = {u"[a]", u"[ab]", u"res://x$A"};
  struct Case {
    const char16_t* text;
    const char16_t* expected;
  };
  // In x$$Ay the first "$" starts no name and is copied, then $A matches at the second.
  const Case cases[] = {
      {u"$AB", u"[a]B"},                          // first name in table order wins
      {u"$1 costs $", u"$1 costs $"},             // unmatched "$" copied
      {u"$DLL/logo.png", u"res://x$A/logo.png"},  // replacements not rescanned
      {u"x$$Ay", u"x$[a]y"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandPlaceholders(c.text, names, values, 3), c.expected) << Narrow(c.text);
  }
  // The count limits the search, not the arrays: with 0, even a listed name stays.
  EXPECT_EQ(ExpandPlaceholders(u"$A", names, values, 0), u"$A");
}

TEST(BuildVersion, Formatting) {
  // The input has the layout of __DATE__, which pads a one-digit day with a space, and that space
  // is kept. An unknown month or missing characters become "?", so the result keeps its eight
  // characters.
  EXPECT_EQ(FormatBuildVersion("Mar  7 2012"), u"201203 7");
  EXPECT_EQ(FormatBuildVersion("Dec 25 2012"), u"20121225");
  EXPECT_EQ(FormatBuildVersion("Xyz 25 2012"), u"2012??25");
  EXPECT_EQ(FormatBuildVersion("mar 25 2012"), u"2012??25");
  EXPECT_EQ(FormatBuildVersion("Jan"), u"????01??");
  std::u16string v = GetBuildVersion();
  EXPECT_EQ(v.size(), 8u);
}
