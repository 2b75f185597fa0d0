/*
 * Pins down how a CSiteRating is read from JSON, written back as text and turned into a rating
 * class. Most tests send a literal through ParseJsonText and then FromJson, and check which parts
 * of the record were replaced, defaulted or left alone. The rating, flags, phishing and
 * ttl/visited parts convert separately, so a bad one does not spoil the others. Expiry times are
 * set from the clock during the read, which is why they are compared with a one-second tolerance.
 * The last test holds FromJsonText to the same results as the two-step path.
 */
#include <gtest/gtest.h>
#include <zel/text.h>

#include "core/SystemTime.h"
#include "rating/SiteRating.h"
#include "support/Text.h"

namespace {

// A failed parse is reported with the text but does not stop the test, so the caller still gets a
// value back.
Json::Value Parse(const char* text) {
  Json::Value v;
  EXPECT_TRUE(ParseJsonText(std::string_view(text), &v)) << text;
  return v;
}

// Signed distance from now to t in whole seconds, negative once t has passed. FILETIME counts 100
// ns ticks, hence the division by 10,000,000. It truncates, so an expiry set 3600 s ahead and read
// a few milliseconds later gives 3599.
LONGLONG SecondsFromNow(const SYSTEMTIME& t) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME a, b;
  SystemTimeToFileTime(&t, &a);
  SystemTimeToFileTime(&now, &b);
  auto q = [](FILETIME f) {
    // The high half must be widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) |
                                 f.dwLowDateTime);
  };
  return (q(a) - q(b)) / 10000000LL;
}

}  // namespace

TEST(SiteRating, EmptyObjectFallsBackGroupByGroup) {
  CSiteRating r;
  ASSERT_TRUE(FromJson(r, Parse("{}")));
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.weight, -1);
  EXPECT_EQ(r.ttl, -1);
  EXPECT_FALSE(r.visited);
  for (bool f : r.flags) EXPECT_FALSE(f);
  // The default ttl of -1 is added to the current time like any other, so the rating comes out as
  // already expired by one second.
  EXPECT_NEAR(SecondsFromNow(r.ratingExpires), -1, 1);
  // The presence checks matter because a getter returning 0 cannot show whether the default was
  // actually stored.
  EXPECT_TRUE(r.phishing.has_phishing_url() && r.phishing.has_phishing_domain() &&
              r.phishing.has_phishing_ttl());
  EXPECT_EQ(r.phishing.phishing_url(), 0);
  EXPECT_EQ(r.phishing.phishing_domain(), 0);
  EXPECT_EQ(r.phishing.phishing_ttl(), 3600);
  EXPECT_NEAR(SecondsFromNow(r.phishingExpires), 3600, 1);
}

// A value that is not an object makes FromJson return false. By then rating, visited and flags are
// back at their defaults, while ttl, the expiry time and phishing keep what the caller had.
TEST(SiteRating, NonObjectGivesNoRatingAndKeepsTheRest) {
  for (const char* text : {"[1, 2]", "42", "\"x\"", "null"}) {
    CSiteRating r;
    r.value = 80;
    r.weight = 70;
    r.visited = true;
    r.ttl = 99;
    r.flags[kFlagNews] = true;
    // SYSTEMTIME order is year, month, day of week, day, hour, minute, second, millisecond, so
    // this is 2 January 2030, 03:04:05.
    r.ratingExpires = {2030, 1, 0, 2, 3, 4, 5, 0};
    r.phishing.set_phishing_url(5);
    EXPECT_FALSE(FromJson(r, Parse(text))) << text;
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(r.weight, -1);
    EXPECT_FALSE(r.visited);
    EXPECT_FALSE(r.flags[kFlagNews]);
    EXPECT_EQ(r.ttl, 99);
    EXPECT_EQ(r.ratingExpires.wYear, 2030);
    EXPECT_EQ(r.phishing.phishing_url(), 5);
  }
}

TEST(SiteRating, ConversionTable) {
  struct Case {
    const char* json;
    int value, weight, ttl;
    bool visited;
    int phUrl, phDomain, phTtl;
  };
  // One unconvertible member drops its whole group: the string ttl "100" also leaves visited
  // false, and 4294967296, one past 32 bits, costs the weight of 1 next to it. A missing member
  // only affects itself, so a lone weight of 50 is taken while value stays -1. Fractions are cut
  // toward zero (80.9 gives 80, -3.7 gives -3), true counts as 1 and null as 0. For visited, an
  // empty string is false, but [0] is true because the array is not empty.
  const Case cases[] = {
      {R"({"rating": {"value": 80, "weight": 60}, "ttl": 100, "visited": true})", 80, 60, 100, true,
       0, 0, 3600},
      {R"({"ttl": "100", "visited": true})", -1, -1, -1, false, 0, 0, 3600},
      {R"({"rating": {"value": "80", "weight": 60}})", -1, -1, -1, false, 0, 0, 3600},
      {R"({"rating": {"value": 80.9, "weight": -3.7}})", 80, -3, -1, false, 0, 0, 3600},
      {R"({"rating": {"value": true, "weight": null}})", 1, 0, -1, false, 0, 0, 3600},
      {R"({"rating": {"value": 4294967296, "weight": 1}})", -1, -1, -1, false, 0, 0, 3600},
      {R"({"rating": {"value": 1e300, "weight": 1}})", -1, -1, -1, false, 0, 0, 3600},
      {R"({"rating": {"weight": 50}})", -1, 50, -1, false, 0, 0, 3600},
      {R"({"rating": 70})", -1, -1, -1, false, 0, 0, 3600},
      {R"({"visited": 2, "ttl": 2147483647})", -1, -1, 2147483647, true, 0, 0, 3600},
      {R"({"visited": "", "ttl": -2147483648})", -1, -1, -2147483647 - 1, false, 0, 0, 3600},
      {R"({"visited": [0]})", -1, -1, -1, true, 0, 0, 3600},
      {R"({"phishing": {"phishing_url": 2, "phishing_domain": 1, "phishing_ttl": 60}})", -1, -1, -1,
       false, 2, 1, 60},
      {R"({"phishing": {"phishing_url": 3}})", -1, -1, -1, false, 3, 0, 3600},
      {R"({"phishing": {"phishing_url": "3", "phishing_ttl": 60}})", -1, -1, -1, false, 0, 0, 3600},
      {R"({"phishing": 7})", -1, -1, -1, false, 0, 0, 3600},
  };
  for (const auto& c : cases) {
    // A new record for each row, since some parts survive a read and would carry over into the
    // next case.
    CSiteRating r;
    EXPECT_TRUE(FromJson(r, Parse(c.json))) << c.json;
    EXPECT_EQ(r.value, c.value) << c.json;
    EXPECT_EQ(r.weight, c.weight) << c.json;
    EXPECT_EQ(r.ttl, c.ttl) << c.json;
    EXPECT_EQ(r.visited, c.visited) << c.json;
    EXPECT_EQ(r.phishing.phishing_url(), c.phUrl) << c.json;
    EXPECT_EQ(r.phishing.phishing_domain(), c.phDomain) << c.json;
    EXPECT_EQ(r.phishing.phishing_ttl(), c.phTtl) << c.json;
  }
}

// When the phishing group fails to convert, its values become the defaults but its expiry time is
// not touched. An absent group, by contrast, sets the expiry 3600 seconds ahead.
TEST(SiteRating, PhishingConversionFailureKeepsExpiry) {
  CSiteRating r;
  r.phishingExpires = {2031, 2, 0, 3, 4, 5, 6, 0};
  ASSERT_TRUE(FromJson(r, Parse(R"({"phishing": {"phishing_ttl": [1]}})")));
  EXPECT_EQ(r.phishingExpires.wYear, 2031);
  EXPECT_EQ(r.phishing.phishing_ttl(), 3600);
}

TEST(SiteRating, FlagsTruthValues) {
  CSiteRating r;
  ASSERT_TRUE(FromJson(r, Parse(R"({"flags": {"shopping": 1, "social": true, "news": "x",
      "it": 0, "corporate": "", "pornography": {}, "violence": [1], "gambling": null,
      "drugs": 0.5, "illegal": false}})")));
  // In flag index order, not the order of some other list: "x", [1] and 0.5 count as true, while
  // 0, "", {}, null and false do not.
  const bool expected[kFlagCount] = {true,  true, true,  false, false,
                                     false, true, false, true,  false};
  for (int i = 0; i < kFlagCount; ++i) EXPECT_EQ(r.flags[i], expected[i]) << kRatingFlagNames[i];
  // Reuses the record with flags still set, to show that a flags member of the wrong type clears
  // them.
  ASSERT_TRUE(FromJson(r, Parse(R"({"flags": 1})")));
  for (bool f : r.flags) EXPECT_FALSE(f);
}

TEST(SiteRating, FullJsonOfNewRecordAndRoundTrip) {
  // A new record writes ttl 0 and phishing_ttl 0, unlike one read from "{}", which holds -1 and
  // 3600.
  CSiteRating fresh;
  EXPECT_EQ(ToFullJson(fresh),
            ZT("{\"rating\": {\"value\": -1, \"weight\": -1}, \"flags\": {\"shopping\": 0, "
               "\"social\": 0, \"news\": 0, \"it\": 0, \"corporate\": 0, \"pornography\": 0, "
               "\"violence\": 0, \"gambling\": 0, \"drugs\": 0, \"illegal\": 0}, \"ttl\": 0, "
               "\"visited\": 0, \"phishing\": { \"phishing_domain\": 0, \"phishing_url\": 0, "
               "\"phishing_ttl\": 0 }}"));

  CSiteRating r;
  r.value = 12;
  r.weight = 99;
  r.flags[kFlagDrugs] = r.flags[kFlagShopping] = true;
  r.ttl = 7200;
  r.visited = true;
  r.phishing.set_phishing_url(-1);
  r.phishing.set_phishing_domain(2);
  r.phishing.set_phishing_ttl(30);
  Json::Value v;
  ASSERT_TRUE(ParseJsonText(ToFullJson(r), &v));
  CSiteRating back;
  ASSERT_TRUE(FromJson(back, v));
  EXPECT_EQ(back.value, 12);
  EXPECT_EQ(back.weight, 99);
  EXPECT_EQ(back.flags, r.flags);
  EXPECT_EQ(back.ttl, 7200);
  EXPECT_TRUE(back.visited);
  EXPECT_EQ(back.phishing.phishing_url(), -1);
  EXPECT_EQ(back.phishing.phishing_domain(), 2);
  EXPECT_EQ(back.phishing.phishing_ttl(), 30);
  // The expiry is not part of the text; reading derives it again from ttl.
  EXPECT_NEAR(SecondsFromNow(back.ratingExpires), 7200, 1);
}

// Vote text carries rating as a plain number where the reader expects an object, so reading it
// keeps the existing 40 and 50. The flags have the usual shape and are taken over.
TEST(SiteRating, VoteTextLeavesRatingUnchangedWhenRead) {
  CSiteRating r;
  r.value = 90;
  r.flags[kFlagIllegal] = true;
  zel::OleString vote = FormatVoteJson(r);
  EXPECT_EQ(
      vote,
      ZT("{\"rating\": 90, \"flags\": {\"shopping\": 0, \"social\": 0, \"news\": 0, \"it\": 0, "
         "\"corporate\": 0, \"pornography\": 0, \"violence\": 0, \"gambling\": 0, \"drugs\": "
         "0, \"illegal\": 1}}"));
  CSiteRating other;
  other.value = 40;
  other.weight = 50;
  Json::Value v;
  ASSERT_TRUE(ParseJsonText(vote, &v));
  ASSERT_TRUE(FromJson(other, v));
  EXPECT_EQ(other.value, 40);
  EXPECT_EQ(other.weight, 50);
  EXPECT_TRUE(other.flags[kFlagIllegal]);
}

TEST(SiteRating, ClassesAtBandLimits) {
  struct Case {
    int value, weight;
    const OLECHAR* cls;
  };
  // Values and weights are banded in opposite directions: value 0 to 33 is band 3, 34 to 67 band 2
  // and 68 to 100 band 1, while weight 0 to 33 is band 1 and 68 to 100 band 3. Either number
  // outside 0 to 100 gives zel0.
  const Case cases[] = {{33, 68, ZT("zel33")}, {34, 67, ZT("zel22")}, {100, 0, ZT("zel11")},
                        {-1, 50, ZT("zel0")},  {50, -1, ZT("zel0")},  {101, 50, ZT("zel0")},
                        {0, 100, ZT("zel33")}, {68, 33, ZT("zel11")}, {67, 34, ZT("zel22")}};
  for (const auto& c : cases) {
    CSiteRating r;
    r.value = c.value;
    r.weight = c.weight;
    EXPECT_EQ(GetRatingClass(r), c.cls) << c.value << "/" << c.weight;
  }
  EXPECT_EQ(ClassFromBands(2, 3), ZT("zel23"));
  EXPECT_EQ(ClassFromBands(-1, 1), ZT("zel0"));
  EXPECT_EQ(ClassFromBands(1, 4), ZT("zel0"));
}

TEST(SiteRating, CopyIsDeepAndResetKeepsVoteAndPhishing) {
  CSiteRating r;
  r.value = 5;
  r.userVote = ZT("{\"rating\": 5}");
  r.phishing.set_phishing_url(3);
  CSiteRating copy = r;
  // Compares the buffer addresses; the next check compares the contents. Both are needed to prove
  // a separate copy.
  EXPECT_NE(copy.userVote.m_str, r.userVote.m_str);
  EXPECT_EQ(copy.userVote.View(), r.userVote.View());
  r.Reset();
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.userVote.View(), ZT("{\"rating\": 5}"));
  EXPECT_EQ(r.phishing.phishing_url(), 3);
  EXPECT_EQ(copy.value, 5);
}

TEST(SiteRating, HostileJsonText) {
  // Nesting this deep must be refused with a false result instead of exhausting the stack.
  std::string deep(100000, '[');
  Json::Value v;
  EXPECT_FALSE(ParseJsonText(std::string_view(deep), &v));
  EXPECT_TRUE(v.isNull());
  std::string bad = "{\"rating\": {\"value\": 5, \"weight\": 6}, \"x\": \"\xff\xfe\"}";
  CSiteRating r;
  // The bytes ff fe are not valid UTF-8. The parser may accept or refuse them, but if it accepts,
  // the rating beside them must still be read.
  if (ParseJsonText(std::string_view(bad), &v)) {
    EXPECT_TRUE(FromJson(r, v));
    EXPECT_EQ(r.value, 5);
  }
  EXPECT_FALSE(ParseJsonText(std::string_view("{\"a\": "), &v));
  EXPECT_TRUE(ParseJsonText(std::string_view("// note\n{\"ttl\": 5 /* c */}"), &v));
  EXPECT_FALSE(ParseJsonText(zel::OleStringView(), &v));
}

TEST(SiteRating, TextReadingMatchesTheJsonReader) {
  CSiteRating wide;
  // Written as a subtraction because 2147483648 does not fit in an int, so its negation would not
  // be an int constant.
  wide.value = -2147483647 - 1;
  wide.weight = 2147483647;
  wide.flags.fill(true);
  wide.ttl = -5;
  wide.visited = true;
  wide.phishing.set_phishing_url(2);
  wide.phishing.set_phishing_domain(-1);
  wide.phishing.set_phishing_ttl(90);
  // Mixes text in the exact layout ToFullJson writes with near misses: a leading zero, other
  // spacing, missing members, a number too large for int, a trailing space, and text that is no
  // JSON at all.
  const zel::OleString texts[] = {
      ToFullJson(CSiteRating()),
      ToFullJson(wide),
      ZT("{\"rating\": {\"value\": 01, \"weight\": 2}}"),
      ZT("{\"rating\":{\"value\": 5, \"weight\": 6}, \"ttl\": 7}"),
      ZT("{\"rating\": {\"value\": 99999999999, \"weight\": 1}, \"flags\": {\"shopping\": 0, "
         "\"social\": 0, \"news\": 0, \"it\": 0, \"corporate\": 0, \"pornography\": 0, "
         "\"violence\": 0, \"gambling\": 0, \"drugs\": 0, \"illegal\": 0}, \"ttl\": 0, "
         "\"visited\": 0, \"phishing\": { \"phishing_domain\": 0, \"phishing_url\": 0, "
         "\"phishing_ttl\": 0 }}"),
      ToFullJson(wide) + ZT(" "),
      ZT("not json"),
      ZT(""),
  };
  for (const auto& text : texts) {
    CSiteRating direct, viaReader;
    Json::Value v;
    // The result is ignored on purpose: a failed parse leaves v null, FromJson then returns false,
    // and FromJsonText has to agree.
    ParseJsonText(text, &v);
    EXPECT_EQ(FromJsonText(direct, text), FromJson(viaReader, v)) << Narrow(text);
    EXPECT_EQ(ToFullJson(direct), ToFullJson(viaReader)) << Narrow(text);
    // Checked separately because an unset ttl and a stored 0 would look alike in the written text.
    EXPECT_EQ(direct.phishing.has_phishing_ttl(), viaReader.phishing.has_phishing_ttl());
  }
}
