// The page warnings on real documents: the overlay texts as the start-up builds them, which
// overlay a tab's page gets and when, and the trust choice read back from the page.
#include <gtest/gtest.h>
#include <zel/browser.h>

#include <functional>
#include <string>

#include "browser/TabWrapper.h"
#include "core/Strings.h"
#include "decoration/InputGuard.h"
#include "decoration/PageWarnings.h"
#include "rating/RatingStorage.h"
#include "support/BrowserEvents.h"
#include "support/Dom.h"
#include "support/LoopbackServer.h"
#include "support/ScopedEnv.h"
#include "support/TempRegistry.h"
#include "support/TestModules.h"

namespace zel::test {
namespace {

constexpr char16_t kBase[] = u"res:///opt/zel/qndLumvexIE.so";

// The add-on's strings from the packed test resources, and overlay texts built from them.
class PageWarningsTest : public TempRegistryTest {
 protected:
  void SetUp() override {
    ASSERT_NE(resources_.get(), nullptr);
    SetResourceModule(resources_.get());
    LoadAllStrings();
    BuildOverlayTexts(kBase);
  }
  void TearDown() override {
    DestroyRatingStorage();
    FreeAllStrings();
    SetResourceModule(nullptr);
  }

  // A body holding a paragraph and then html, as InjectWarning leaves a page.
  static CComPtr<IHTMLDocument2> PageWith(const std::u16string& html) {
    return ParseHtml("<html><body><p>page</p>" + Narrow(html) + "</body></html>",
                     u"http://phish.example/login?x=1");
  }
  static std::string Attribute(IHTMLElement* e, const char16_t* name) {
    CComVariant v;
    if (!e || FAILED(e->getAttribute(CComBSTR(name), 0, &v)) || v.vt != VT_BSTR) return "(none)";
    return Narrow(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)));
  }
  static std::string Text(IHTMLElement* e) {
    CComBSTR text;
    if (e) e->get_innerText(&text);
    return Narrow(text.View());
  }
  // The elements of a tag in document order, as (attribute, text) pairs.
  static std::vector<std::pair<std::string, std::string>> Tags(IHTMLDocument2* doc,
                                                               const char16_t* tag,
                                                               const char16_t* attribute) {
    std::vector<std::pair<std::string, std::string>> out;
    CComQIPtr<IHTMLDocument3> doc3(doc);
    CComPtr<IHTMLElementCollection> all;
    doc3->getElementsByTagName(CComBSTR(tag), &all);
    LONG n = 0;
    all->get_length(&n);
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IDispatch> d;
      all->item(CComVariant(i), CComVariant(i), &d);
      CComQIPtr<IHTMLElement> e(d);
      out.emplace_back(Attribute(e, attribute), Text(e));
    }
    return out;
  }

  ModuleOwner resources_{LoadLibraryW(TestModulePath("zel_testresources.so").c_str())};
};

std::string Onclick(const char* id, const char* choice) {
  return std::string("onZelWarningButtonClick(document.getElementById('") + id + "'), " + choice +
         ");";
}

TEST_F(PageWarningsTest, TheTwoWarningOverlaysCarryTheirTextsAndChoices) {
  const std::string line = Narrow(kBase) + "/line-dark-horizontal.png";
  const std::string icon = Narrow(kBase) + "/icon_incorrect.png";
  struct Case {
    const std::u16string* html;
    const char* id;
    const char* style;
    const char* textId;
    const char* text;
  };
  const OverlayTexts& texts = GetOverlayTexts();
  const Case cases[] = {
      {&texts.phishing, "zelphishingdiv", "(none)", "phishing_text",
       "This site has been marked as a phishing site."},
      {&texts.sensitiveInput, "zelccarddiv", "display: none;", "poor_rating_text",
       "It seems that you are trying to type a password or credit card number on a site with a "
       "poor reputation. Please double-check that the site is genuine. Entering your personal "
       "information on an untrusted site may pose a security risk."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    CComPtr<IHTMLDocument2> doc = PageWith(*c.html);
    ASSERT_TRUE(doc);
    CComPtr<IHTMLElement> overlay = ElementById(doc, Widen(c.id).c_str());
    ASSERT_TRUE(overlay);
    EXPECT_EQ(Attribute(overlay, u"class"), "zel_whole_window");
    EXPECT_EQ(Attribute(overlay, u"style"), c.style);
    EXPECT_EQ(Text(ElementById(doc, Widen(c.textId).c_str())), c.text);
    EXPECT_EQ(Tags(doc, u"img", u"src"), (std::vector<std::pair<std::string, std::string>>{
                                             {line, ""}, {line, ""}, {icon, ""}, {line, ""}}));
    EXPECT_EQ(Tags(doc, u"a", u"onClick"), (std::vector<std::pair<std::string, std::string>>{
                                               {Onclick(c.id, "true"), "Trust this domain"},
                                               {Onclick(c.id, "false"), "Ignore the warning"}}));
    std::vector<std::pair<std::string, std::string>> buttons;
    for (auto& [onclick, text] : Tags(doc, u"div", u"onClick")) {
      if (onclick != "(none)") buttons.emplace_back(onclick, text);
    }
    EXPECT_EQ(buttons, (std::vector<std::pair<std::string, std::string>>{
                           {Onclick(c.id, "null"), "Get me out of here"}}));
  }
  // The phishing overlay's main button holds its text in an inner div, the other one directly.
  EXPECT_NE(texts.phishing.find(u"\"><div>Get me out of here</div></div>"), std::u16string::npos);
  EXPECT_NE(texts.sensitiveInput.find(u"\">Get me out of here</div>"), std::u16string::npos);
}

TEST_F(PageWarningsTest, TheVaultexOfferHasItsFourChoicesInOrder) {
  CComPtr<IHTMLDocument2> doc = PageWith(GetOverlayTexts().vaultex);
  ASSERT_TRUE(doc);
  CComPtr<IHTMLElement> overlay = ElementById(doc, u"zelvaultxdiv");
  ASSERT_TRUE(overlay);
  EXPECT_EQ(Attribute(overlay, u"class"), "zel_whole_window");
  EXPECT_NE(Text(overlay).find("You have entered an online banking site."), std::string::npos);
  EXPECT_EQ(Tags(doc, u"a", u"onClick"), (std::vector<std::pair<std::string, std::string>>{
                                             {"onVaultx('yes');", "Yes"},
                                             {"onVaultx('always');", "Yes, always"},
                                             {"onVaultx('no');", "No"},
                                             {"onVaultx('never');", "Never"}}));
}

// A module path may hold any character; it must stay the text of its attribute.
TEST_F(PageWarningsTest, AResourceBaseWithMarkupInItStaysAnAddress) {
  const std::u16string base = u"res:///tmp/a\"b'c<img src=x onerror=alert(1)>&amp;/m.so";
  BuildOverlayTexts(base);
  for (const std::u16string* html :
       {&GetOverlayTexts().phishing, &GetOverlayTexts().sensitiveInput}) {
    CComPtr<IHTMLDocument2> doc = PageWith(*html);
    ASSERT_TRUE(doc);
    auto images = Tags(doc, u"img", u"src");
    ASSERT_EQ(images.size(), 4u) << Narrow(*html);
    EXPECT_EQ(images[2].first, Narrow(base) + "/icon_incorrect.png");
  }
}

TEST_F(PageWarningsTest, TheWarningScriptLeavesForTheHomePageWrittenAsAScriptString) {
  ScopedEnv home("ZEL_HOME_PAGE", "http://home.example/a\"b'c\\d</script><b>");
  BuildOverlayTexts(kBase);
  const std::u16string& script = GetOverlayTexts().warningScript;
  EXPECT_TRUE(script.starts_with(u"&nbsp;<script defer language=\"JavaScript\">"))
      << Narrow(script);
  EXPECT_EQ(script.find(u"</script>"), script.size() - 9) << Narrow(script);
  EXPECT_NE(script.find(u"document.location.href = \"http://home.example/a\\\"b\\'c\\\\d\\u003c/"
                        u"script\\u003e\\u003cb\\u003e\";"),
            std::u16string::npos)
      << Narrow(script);
}

// A tab wrapper on a real tab showing a page, its flags set as the site check would set them.
class ShowPageWarningsTest : public PageWarningsTest {
 protected:
  void SetUp() override {
    PageWarningsTest::SetUp();
    tab_ = harness_.OpenTab();
    ASSERT_TRUE(harness_.Load(tab_, Widen(pages_.Url("/login"))));
  }

  // Runs fn with a tab wrapper of the tab, on the tab's thread.
  void WithTab(const std::function<void(CTabWrapper&)>& fn) {
    harness_.window->RunOnTab(tab_, [&](Tab& t) {
      CTabWrapper wrapper;
      wrapper.browser = t.Browser();
      wrapper.url = CComBSTR(Widen(pages_.Url("/login")).c_str());
      fn(wrapper);
    });
  }
  int Count(const std::string& what) {
    std::string html = harness_.Html(tab_);
    int n = 0;
    for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
    return n;
  }

  LoopbackServer pages_{[](const HttpRequest&) {
    return HttpReply::Text(200, "<html><body><p>login</p><input type=text></body></html>",
                           "text/html");
  }};
  BrowserHarness harness_;
  int tab_ = 0;
};

TEST_F(ShowPageWarningsTest, AtMostOneWarningPerPageChosenByTheTabsFlags) {
  struct Case {
    const char* name;
    bool phishing, trusted, vaultex;
    int level;
    WarningMoment moment;
    const char* shown;  // the overlay's id, or "" for none
  };
  const WarningMoment kDoc = WarningMoment::kDocumentComplete;
  const WarningMoment kDown = WarningMoment::kDownloadComplete;
  const Case cases[] = {
      {"phishing", true, false, false, 1, kDoc, "zelphishingdiv"},
      {"phishing on a red site", true, false, true, 3, kDoc, "zelphishingdiv"},
      {"trusted phishing", true, true, false, 1, kDoc, ""},
      {"trusted phishing, later download", true, true, false, 1, kDown, ""},
      {"vaultex offer", false, false, true, 3, kDoc, "zelvaultxdiv"},
      {"vaultex offer, later download", false, false, true, 3, kDown, "zelvaultxdiv"},
      {"red", false, false, false, 3, kDoc, "zelccarddiv"},
      {"red, later download", false, false, false, 3, kDown, "zelccarddiv"},
      {"red trusted", false, true, false, 3, kDoc, ""},
      {"yellow", false, false, false, 2, kDoc, ""},
      {"green", false, false, false, 1, kDown, ""},
      {"unrated", false, false, false, 0, kDoc, ""},
      {"unknown", false, false, false, -1, kDown, ""},
  };
  const char* ids[] = {"zelphishingdiv", "zelvaultxdiv", "zelccarddiv"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(harness_.Load(tab_, Widen(pages_.Url("/login"))));
    WithTab([&](CTabWrapper& tab) {
      tab.phishingFlag = c.phishing;
      tab.trustedFlag = c.trusted;
      tab.vaultexOfferFlag = c.vaultex;
      tab.ratingLevel = c.level;
      ShowPageWarnings(tab, c.moment);
      EXPECT_EQ(tab.overlayShown, *c.shown != 0);
      // Later events of the same page try again and find the flag set.
      ShowPageWarnings(tab, kDown);
      ShowPageWarnings(tab, kDoc);
      if (tab.overlayShown) InjectPhishingWarning(tab);
    });
    for (const char* id : ids) {
      EXPECT_EQ(Count(std::string("id=\"") + id + "\""), std::string(id) == c.shown ? 1 : 0) << id;
    }
  }
}

TEST_F(ShowPageWarningsTest, ALateDownloadGuardsNoRedSiteWhoseDomainIsInTheCacheAsTrusted) {
  WithTab([&](CTabWrapper& tab) {
    CComBSTR key(kDomainTrustKeyPrefix);
    key += u"127.0.0.1";
    GetRatingStorage()->Insert(key, std::make_unique<CSiteRating>());
    tab.ratingLevel = 3;
    ShowPageWarnings(tab, WarningMoment::kDownloadComplete);
    EXPECT_FALSE(tab.overlayShown);
    // A page that is no web page is not guarded either.
    GetRatingStorage()->Remove(key);
    tab.url = CComBSTR(u"about:blank");
    ShowPageWarnings(tab, WarningMoment::kDownloadComplete);
    EXPECT_FALSE(tab.overlayShown);
  });
  EXPECT_EQ(Count("zelccarddiv"), 0);
}

TEST_F(ShowPageWarningsTest, APageWithoutABodyOrChildElementGetsNothingButCountsAsWarned) {
  LoopbackServer bare([](const HttpRequest& r) {
    return HttpReply::Text(200, r.target == "/empty" ? "<html><body></body></html>" : "",
                           "text/html");
  });
  for (const char* path : {"/empty", "/nothing"}) {
    ASSERT_TRUE(harness_.Load(tab_, Widen(bare.Url(path))));
    WithTab([&](CTabWrapper& tab) {
      tab.phishingFlag = true;
      ShowPageWarnings(tab, WarningMoment::kDocumentComplete);
      EXPECT_TRUE(tab.overlayShown);
    });
    EXPECT_EQ(Count("zelphishingdiv"), 0) << path;
  }
}

TEST_F(ShowPageWarningsTest, TheInputGuardPutsItsOverlayAndBothScriptsInThePage) {
  WithTab([&](CTabWrapper& tab) {
    tab.ratingLevel = 3;
    InstallInputGuard(tab);
    EXPECT_TRUE(tab.overlayShown);
    InstallInputGuard(tab);
  });
  std::string html = harness_.Html(tab_);
  size_t overlay = html.find("id=\"zelccarddiv\"");
  size_t check = html.find("function onInputBlur(input)");
  size_t warning = html.find("function onZelWarningButtonClick(el, bTrust)");
  ASSERT_NE(overlay, std::string::npos) << html;
  ASSERT_NE(check, std::string::npos) << html;
  ASSERT_NE(warning, std::string::npos) << html;
  EXPECT_LT(overlay, check);
  EXPECT_LT(check, warning);
  EXPECT_EQ(Count("function onInputBlur"), 1);
}

}  // namespace
}  // namespace zel::test
