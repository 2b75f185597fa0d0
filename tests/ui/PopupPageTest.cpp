// The popup page built from the module's template: what it shows for a site, every placeholder
// in its order, the account state as it is, and outside texts that stay texts.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <zel/text.h>

#include <string>
#include <vector>

#include "ToolbarFixture.h"
#include "core/LocalState.h"
#include "core/ModuleGlobals.h"
#include "net/AccountState.h"
#include "support/Dom.h"
#include "ui/PopupPage.h"

using namespace toolbartest;
using zel::test::ElementById;
using zel::test::ElementsByTag;
using zel::test::ParseHtml;

namespace {

std::string Attribute(IHTMLElement* e, const OLECHAR* name) {
  CComVariant v;
  if (!e || FAILED(e->getAttribute(CComBSTR(name), 0, &v)) || v.vt != VT_BSTR) return "(none)";
  return Narrow(zel::OleStringView(v.bstrVal, SysStringLen(v.bstrVal)));
}

std::string InnerText(IHTMLElement* e) {
  CComBSTR text;
  if (!e || FAILED(e->get_innerText(&text))) return "(none)";
  return Narrow(text.View());
}

std::string ClassName(IHTMLElement* e) {
  CComBSTR text;
  if (!e || FAILED(e->get_className(&text))) return "(none)";
  return Narrow(text.View());
}

// The texts of the page's script elements.
std::vector<std::string> Scripts(IHTMLDocument2* doc) {
  std::vector<std::string> texts;
  for (const auto& script : ElementsByTag(doc, ZT("script"))) {
    CComBSTR html;
    script->get_innerHTML(&html);
    texts.push_back(Narrow(html.View()));
  }
  return texts;
}

class PopupPageTest : public ToolbarTest {
 protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    ASSERT_TRUE(browser_.MakeBand(band_));
    ASSERT_TRUE(band_.templateText) << "the module's template";
    CComCritSecLock<CComCriticalSection> guard(moduleLock);
    moduleResourceBase = ZT("res:///opt/zel/qndLumvexIE.so");
  }
  void TearDown() override {
    {
      CComCritSecLock<CComCriticalSection> guard(moduleLock);
      moduleResourceBase.clear();
    }
    {
      AccountAccess account;
      account->Clear();
      account->loginError = false;
    }
    vaultexOffer = 0;
    ToolbarTest::TearDown();
  }

  // The page the toolbar builds for key, rating and url, parsed.
  CComPtr<IHTMLDocument2> Build(const OLECHAR* key, const CSiteRating& rating,
                                const OLECHAR* url = ZT("http://x.example/")) {
    // The address as the site check hands it to the toolbar.
    band_.toolbar.ShowSite(CComBSTR(key), CComBSTR(url), true, &rating);
    band_.toolbar.BuildPopupPage(CComBSTR(key), rating);
    page_ = Narrow(band_.popup.page);
    return ParseHtml(page_, ZT("about:blank"));
  }

  // Expected texts come from the loaded string table, so the tests do not depend on the wording.
  static std::string Str(UINT id) { return Narrow(GetLocalizedString(id)); }

  BrowserWindow browser_{100, 100};
  CReflectionWnd band_;
  std::string page_;
};

TEST_F(PopupPageTest, RatingMeterAndSentences) {
  struct Case {
    int value, weight;
    const char* cls;
    UINT score, confidence;
  } cases[] = {
      {50, 80, "zel23", 105, 110}, {-1, -1, "zel0", 103, 107},  {90, 10, "zel11", 104, 108},
      {10, 50, "zel32", 106, 109}, {101, 50, "zel0", 103, 109},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    CSiteRating rating;
    rating.value = c.value;
    rating.weight = c.weight;
    CComPtr<IHTMLDocument2> doc = Build(ZT("x.example"), rating);
    ASSERT_TRUE(doc);
    EXPECT_EQ(ClassName(ElementById(doc, ZT("bigscore"))), c.cls);
    EXPECT_EQ(InnerText(ElementById(doc, ZT("zelScoreText"))), Str(c.score));
    EXPECT_EQ(InnerText(ElementById(doc, ZT("zelWeightText"))), Str(c.confidence));
    EXPECT_EQ(InnerText(ElementById(doc, ZT("zelDomain"))), "x.example");
  }
}

TEST_F(PopupPageTest, TheTemplatesElements) {
  CSiteRating rating;
  CComPtr<IHTMLDocument2> doc = Build(ZT("x.example"), rating);
  ASSERT_TRUE(doc);
  for (const OLECHAR* id : {ZT("zelLoggerTop"),
                            ZT("bigscore"),
                            ZT("smcat_shopping"),
                            ZT("smcat_social"),
                            ZT("smcat_news"),
                            ZT("smcat_it"),
                            ZT("smcat_corporate"),
                            ZT("smcat_pornography"),
                            ZT("smcat_violence"),
                            ZT("smcat_gambling"),
                            ZT("smcat_drugs"),
                            ZT("smcat_illegal"),
                            ZT("zelSwitchToVaultexForm"),
                            ZT("zelSwitchToVaultex"),
                            ZT("zelLogger"),
                            ZT("zelVotingDiv"),
                            ZT("rating1"),
                            ZT("rating2"),
                            ZT("rating3"),
                            ZT("rating4"),
                            ZT("rating5"),
                            ZT("bigcat_shopping"),
                            ZT("bigcat_social"),
                            ZT("bigcat_news"),
                            ZT("bigcat_it"),
                            ZT("bigcat_corporate"),
                            ZT("bigcat_pornography"),
                            ZT("bigcat_violence"),
                            ZT("bigcat_gambling"),
                            ZT("bigcat_drugs"),
                            ZT("bigcat_illegal"),
                            ZT("cat_rating"),
                            ZT("fl_shopping"),
                            ZT("fl_illegal")}) {
    EXPECT_TRUE(ElementById(doc, id)) << Narrow(id);
  }
  EXPECT_EQ(Attribute(ElementById(doc, ZT("rating1")), ZT("onclick")), "vote(5, this)");
  EXPECT_EQ(Attribute(ElementById(doc, ZT("rating5")), ZT("onclick")), "vote(1, this)");
  EXPECT_EQ(Attribute(ElementById(doc, ZT("bigcat_drugs")), ZT("onclick")),
            "toggle('fl_drugs', this)");
  EXPECT_EQ(Attribute(ElementById(doc, ZT("smcat_gambling")), ZT("title")), Str(IDS_GAMBLING));
  EXPECT_EQ(Attribute(ElementById(doc, ZT("zelClose")), ZT("href")), "zel:close");

  // The two GET forms with their fields in order.
  std::vector<std::string> names;
  for (const auto& input : ElementsByTag(doc, ZT("input"))) {
    std::string name = Attribute(input, ZT("name"));
    if (name != "(none)") names.push_back(name);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"username", "password", "service", "domain", "rating",
                                      "shopping", "social", "news", "it", "corporate",
                                      "pornography", "violence", "gambling", "drugs", "illegal"}));
  EXPECT_NE(page_.find("action=\"zel:login\""), std::string::npos);
  EXPECT_NE(page_.find("action=\"zel:vote\""), std::string::npos);
  EXPECT_NE(page_.find("name=\"service\" value=\"lumvex\""), std::string::npos);
  EXPECT_NE(page_.find("src=\"res:///opt/zel/qndLumvexIE.so/logo2.png\""), std::string::npos);
  std::vector<std::string> scripts = Scripts(doc);
  ASSERT_EQ(scripts.size(), 2u);
  for (const char* function : {"function init()", "function convertRatingToMark(rating)",
                               "function initUserSection(response)",
                               "function vote(value, element)", "function toggle(id, element)"})
    EXPECT_NE(scripts[0].find(function), std::string::npos) << function;
  EXPECT_NE(scripts[1].find("initUserSection({\"uri\": \"x.example\", \"vote\": null});"),
            std::string::npos)
      << scripts[1];
}

TEST_F(PopupPageTest, EveryPlaceholderInItsOrder) {
  zel::OleString all;
  const OLECHAR* names[] = {
      ZT("$DOMAIN"),
      ZT("$TEXTSCORE"),
      ZT("$TEXTWEIGHT"),
      ZT("$CAT_RATING"),
      ZT("$FL_SHOPPING"),
      ZT("$FL_SOCIAL"),
      ZT("$FL_NEWS"),
      ZT("$FL_IT"),
      ZT("$FL_CORPORATE"),
      ZT("$FL_PORNOGRAPHY"),
      ZT("$FL_VIOLENCE"),
      ZT("$FL_GAMBLING"),
      ZT("$FL_DRUGS"),
      ZT("$FL_ILLEGAL"),
      ZT("$GETVOTE_RESPONSE"),
      ZT("$DLL"),
      ZT("$SCORECARDSERVER"),
      ZT("$OVERALLRATING"),
      ZT("$CASTVOTE"),
      ZT("$HOWLIKE"),
      ZT("$WHATCONTENT"),
      ZT("$CHECKALLAPPLICABLE"),
      ZT("$SHOPPING"),
      ZT("$SOCIAL"),
      ZT("$NEWS"),
      ZT("$IT"),
      ZT("$CORPORATE"),
      ZT("$PORNOGRAPHY"),
      ZT("$VIOLENCE"),
      ZT("$GAMBLING"),
      ZT("$DRUGS"),
      ZT("$ILLEGAL"),
      ZT("$VOTE"),
      ZT("$SWITCH_TO_VX"),
      ZT("$LOGIN_DESC"),
      ZT("$LOGIN_NAME"),
      ZT("$LOGIN_PSWD"),
      ZT("$LOGIN_FAILED"),
      ZT("$LOGIN_LOGIN"),
      ZT("$LOGIN_LOGOUT"),
      ZT("$LGR_IS_LOGGED"),
      ZT("$LGR_USERNAME"),
      ZT("$LGR_IS_ERROR"),
      ZT("$FL_IS_VAULTEX"),
      ZT("$FL_URL"),
  };
  for (const OLECHAR* name : names) (all += name) += ZT('|');
  all += ZT("$DOMAINX|$1|$");

  CSiteRating rating;
  rating.value = 50;
  rating.weight = 80;
  rating.flags[kFlagNews] = rating.flags[kFlagIllegal] = true;
  rating.userVote = ZT("{\"flags\":{},\"rating\":75}\n");
  {
    AccountAccess account;
    account->loggedIn = true;
    account->loginError = true;
    account->userName = ZT("ann");
    account->uuid = ZT("u-1");
    account->tgt = ZT("T-1");
  }
  vaultexOffer = 1;
  zel::test::ScopedEnv service("ZEL_RATING_SERVICE_URL", "http://rating.test");
  std::string page = Narrow(
      RenderPopupPage(all, CComBSTR(ZT("x.example")), rating, CComBSTR(ZT("http://x.example/a"))));

  std::vector<std::string> expected = {"x.example",
                                       Str(105),
                                       Str(110),
                                       "zel23",
                                       "",
                                       "",
                                       " selected",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       "",
                                       " selected",
                                       "{\"flags\":{},\"rating\":75}\n",
                                       "res:///opt/zel/qndLumvexIE.so",
                                       "http://rating.test"};
  for (UINT id : {112, 113, 114, 115, 116, 118, 119, 120, 121, 122, 123, 124,
                  126, 125, 127, 130, 148, 142, 143, 144, 146, 145, 147})
    expected.push_back(Str(id));
  for (const char* v : {"true", "ann", "true", "block", "http://x.example/a", "x.exampleX", "$1"})
    expected.push_back(v);
  expected.push_back("$");
  std::vector<std::string> got;
  size_t start = 0;
  for (size_t bar; (bar = page.find('|', start)) != std::string::npos; start = bar + 1)
    got.push_back(page.substr(start, bar - start));
  got.push_back(page.substr(start));
  EXPECT_EQ(got, expected);
}

TEST_F(PopupPageTest, TheLoginLastsAcrossBuilds) {
  {
    AccountAccess account;
    account->loggedIn = true;
    account->userName = ZT("ann");
    account->uuid = ZT("u-1");
    account->tgt = ZT("T-1");
  }
  CSiteRating rating;
  for (int build = 0; build < 2; ++build) {
    CComPtr<IHTMLDocument2> doc = Build(ZT("x.example"), rating);
    EXPECT_NE(page_.find("initAccount(true, false);"), std::string::npos);
    EXPECT_EQ(InnerText(ElementById(doc, ZT("zelLoggerTop"))).find("ann"), 0u);
  }
  {
    AccountAccess account;
    EXPECT_TRUE(account->loggedIn) << "a build reads the state as it is";
    EXPECT_EQ(Narrow(account->tgt.View()), "T-1");
    // After a failed attempt: logged out with the error.
    account->Clear();
    account->loginError = true;
  }
  CComPtr<IHTMLDocument2> doc = Build(ZT("x.example"), rating);
  EXPECT_NE(page_.find("initAccount(false, true);"), std::string::npos);
  EXPECT_EQ(InnerText(ElementById(doc, ZT("zelLoggerTop"))).find("ann"), std::string::npos);
}

TEST_F(PopupPageTest, OutsideTextsStayTexts) {
  const OLECHAR* key = ZT("a\"b'c<i>d&e\\f\u2028g");
  const OLECHAR* url = ZT("http://x.example/?q=\"');alert(1)//</script>\u2029\n<b>");
  CSiteRating rating;
  // A vote whose strings would end the script, or the line, if written raw.
  rating.userVote = ZT("{\"note\":\"</script><script>alert(1)</script>\u2028\u2029<!--\"}");
  {
    AccountAccess account;
    account->loggedIn = true;
    account->userName = ZT("<img src=x onerror=alert(1)>&amp;");
    account->uuid = ZT("u");
    account->tgt = ZT("t");
  }
  {
    CComCritSecLock<CComCriticalSection> guard(moduleLock);
    moduleResourceBase = ZT("res:///tmp/a b\"c)'<x>/m\u00e9.so");
  }
  CComPtr<IHTMLDocument2> doc = Build(key, rating, url);
  ASSERT_TRUE(doc);

  EXPECT_EQ(InnerText(ElementById(doc, ZT("zelDomain"))), Narrow(key)) << "shown as it is";
  CComQIPtr<IHTMLDocument3> doc3(doc);
  CComPtr<IHTMLElementCollection> domains;
  doc3->getElementsByName(CComBSTR(ZT("domain")), &domains);
  CComPtr<IDispatch> field;
  domains->item(CComVariant(0), CComVariant(), &field);
  EXPECT_EQ(Attribute(CComQIPtr<IHTMLElement>(field), ZT("value")), Narrow(key))
      << "voted as it is";
  EXPECT_EQ(
      InnerText(ElementById(doc, ZT("zelLoggerTop"))).find("<img src=x onerror=alert(1)>&amp;"),
      0u);

  // No markup of theirs: the page's own two scripts and images only.
  std::vector<std::string> scripts = Scripts(doc);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(ElementsByTag(doc, ZT("img")).size(), 6u);
  for (const std::string& script : scripts) {
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
    EXPECT_EQ(script.find('\n' + std::string("<b>")), std::string::npos);
  }
  EXPECT_NE(scripts[0].find("\"zel:switch_to_vaultex:http://x.example/?q=%22%27);alert(1)//"
                            "%3C/script%3E%E2%80%A9%0A%3Cb%3E\""),
            std::string::npos);
  EXPECT_NE(page_.find("src=\"res:///tmp/a%20b%22c%29%27%3Cx%3E/m%C3%A9.so/close.png\""),
            std::string::npos);

  // The vote is still the same script value.
  const std::string before = "\"vote\": ", after = "});";
  size_t from = scripts[1].find(before), to = scripts[1].rfind(after);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  Json::Value written, original;
  Json::Reader reader;
  ASSERT_TRUE(
      reader.parse(scripts[1].substr(from + before.size(), to - from - before.size()), written));
  ASSERT_TRUE(reader.parse(Narrow(rating.userVote.View()), original));
  EXPECT_EQ(written, original);
}

TEST_F(PopupPageTest, NoTemplateGivesAnEmptyPage) {
  band_.toolbar.templateText = nullptr;
  band_.popup.SetPage(ZT("<p>old</p>"));
  band_.toolbar.BuildPopupPage(CComBSTR(ZT("x.example")), CSiteRating());
  EXPECT_EQ(band_.popup.page, ZT(""));
}

}  // namespace
