// The page warnings on real documents: the overlay texts as the start-up builds them, which
// overlay a tab's page gets and when, and the trust choice read back from the page.
#include <gtest/gtest.h>
#include <zel/browser.h>
#include <zel/script.h>
#include <zel/text.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "browser/TabWrapper.h"
#include "core/Strings.h"
#include "core/SystemTime.h"
#include "decoration/DecorationTexts.h"
#include "decoration/Overlays.h"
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

constexpr OLECHAR kBase[] = ZT("res:///opt/zel/qndLumvexIE.so");

// The add-on's strings from the packed test resources, and overlay texts built from them.
class PageWarningsTest : public TempRegistryTest {
 protected:
  // The order counts: the resource module is set before the strings are read from it, and the
  // overlay texts are built from those strings.
  void SetUp() override {
    ASSERT_NE(resources_.get(), nullptr);
    SetResourceModule(resources_.get());
    LoadAllStrings();
    BuildOverlayTexts(kBase);
  }
  // Clears the process-wide state so that no trust entry or string reaches the next test. The
  // module is still loaded here, because resources_ is a member and is destroyed only after
  // TearDown.
  void TearDown() override {
    DestroyRatingStorage();
    FreeAllStrings();
    SetResourceModule(nullptr);
  }

  // A body holding a paragraph and then html, as InjectWarning leaves a page.
  static CComPtr<IHTMLDocument2> PageWith(const zel::OleString& html) {
    return ParseHtml("<html><body><p>page</p>" + Narrow(html) + "</body></html>",
                     ZT("http://phish.example/login?x=1"));
  }
  static std::string Attribute(IHTMLElement* e, const OLECHAR* name) {
    CComVariant v;
    if (!e || FAILED(e->getAttribute(CComBSTR(name), 0, &v)) || v.vt != VT_BSTR) return "(none)";
    return Narrow(zel::OleStringView(v.bstrVal, SysStringLen(v.bstrVal)));
  }
  static std::string Text(IHTMLElement* e) {
    CComBSTR text;
    if (e) e->get_innerText(&text);
    return Narrow(text.View());
  }
  // The elements of a tag in document order, as (attribute, text) pairs.
  static std::vector<std::pair<std::string, std::string>> Tags(IHTMLDocument2* doc,
                                                               const OLECHAR* tag,
                                                               const OLECHAR* attribute) {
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

// Builds the exact handler text a control must carry: "zelccarddiv" and "true" give
// onZelWarningButtonClick(document.getElementById('zelccarddiv'), true); including the semicolon.
std::string Onclick(const char* id, const char* choice) {
  return std::string("onZelWarningButtonClick(document.getElementById('") + id + "'), " + choice +
         ");";
}

TEST_F(PageWarningsTest, TheTwoWarningOverlaysCarryTheirTextsAndChoices) {
  const std::string line = Narrow(kBase) + "/line-dark-horizontal.png";
  const std::string icon = Narrow(kBase) + "/icon_incorrect.png";
  struct Case {
    const zel::OleString* html;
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
    EXPECT_EQ(Attribute(overlay, ZT("class")), "zel_whole_window");
    EXPECT_EQ(Attribute(overlay, ZT("style")), c.style);
    EXPECT_EQ(Text(ElementById(doc, Widen(c.textId).c_str())), c.text);
    EXPECT_EQ(Tags(doc, ZT("img"), ZT("src")),
              (std::vector<std::pair<std::string, std::string>>{
                  {line, ""}, {line, ""}, {icon, ""}, {line, ""}}));
    EXPECT_EQ(Tags(doc, ZT("a"), ZT("onClick")),
              (std::vector<std::pair<std::string, std::string>>{
                  {Onclick(c.id, "true"), "Trust this domain"},
                  {Onclick(c.id, "false"), "Ignore the warning"}}));
    std::vector<std::pair<std::string, std::string>> buttons;
    for (auto& [onclick, text] : Tags(doc, ZT("div"), ZT("onClick"))) {
      if (onclick != "(none)") buttons.emplace_back(onclick, text);
    }
    EXPECT_EQ(buttons, (std::vector<std::pair<std::string, std::string>>{
                           {Onclick(c.id, "null"), "Get me out of here"}}));
  }
  // The phishing overlay's main button holds its text in an inner div, the other one directly.
  EXPECT_NE(texts.phishing.find(ZT("\"><div>Get me out of here</div></div>")),
            zel::OleString::npos);
  EXPECT_NE(texts.sensitiveInput.find(ZT("\">Get me out of here</div>")), zel::OleString::npos);
}

TEST_F(PageWarningsTest, TheVaultexOfferHasItsFourChoicesInOrder) {
  CComPtr<IHTMLDocument2> doc = PageWith(GetOverlayTexts().vaultex);
  ASSERT_TRUE(doc);
  CComPtr<IHTMLElement> overlay = ElementById(doc, ZT("zelvaultxdiv"));
  ASSERT_TRUE(overlay);
  EXPECT_EQ(Attribute(overlay, ZT("class")), "zel_whole_window");
  EXPECT_NE(Text(overlay).find("You have entered an online banking site."), std::string::npos);
  EXPECT_EQ(Tags(doc, ZT("a"), ZT("onClick")), (std::vector<std::pair<std::string, std::string>>{
                                                   {"onVaultx('yes');", "Yes"},
                                                   {"onVaultx('always');", "Yes, always"},
                                                   {"onVaultx('no');", "No"},
                                                   {"onVaultx('never');", "Never"}}));
}

// A module path may hold any character; it must stay the text of its attribute.
TEST_F(PageWarningsTest, AResourceBaseWithMarkupInItStaysAnAddress) {
  const zel::OleString base = ZT("res:///tmp/a\"b'c<img src=x onerror=alert(1)>&amp;/m.so");
  BuildOverlayTexts(base);
  for (const zel::OleString* html :
       {&GetOverlayTexts().phishing, &GetOverlayTexts().sensitiveInput}) {
    CComPtr<IHTMLDocument2> doc = PageWith(*html);
    ASSERT_TRUE(doc);
    auto images = Tags(doc, ZT("img"), ZT("src"));
    ASSERT_EQ(images.size(), 4u) << Narrow(*html);
    EXPECT_EQ(images[2].first, Narrow(base) + "/icon_incorrect.png");
  }
}

// The same base in the hover card's markup, its script and the style sheet: each escaped for
// where it lands, so that none of them ends early.
TEST_F(PageWarningsTest, TheHoverCardAndTheStyleSheetKeepAHostileResourceBaseInItsPlace) {
  const zel::OleString base = ZT("res:///tmp/a\"b'c)<x>\\&/m.so");
  CComPtr<IHTMLDocument2> doc = PageWith(HoverCardMarkup(base));
  ASSERT_TRUE(doc);
  auto images = Tags(doc, ZT("img"), ZT("src"));
  ASSERT_FALSE(images.empty());
  EXPECT_EQ(images[0].first, Narrow(base) + "/line-dark-horizontal.png");
  zel::OleString script = HoverScript(base);
  EXPECT_EQ(script.find(ZT("</script>")), script.size() - 9) << Narrow(script);
  EXPECT_EQ(script.find(ZT("a\"b")), zel::OleString::npos);
  zel::OleString sheet = BuildStyleSheet(ZT(""), base);
  EXPECT_EQ(sheet.find(ZT("a\"b")), zel::OleString::npos);
  EXPECT_EQ(sheet.find(ZT("c)")), zel::OleString::npos);
  EXPECT_NE(
      sheet.find(ZT("url(\"res:///tmp/a\\22 b\\27 c\\29 \\3c x\\3e \\5c \\26 /m.so/logo.png\")")),
      zel::OleString::npos)
      << Narrow(sheet);
}

TEST_F(PageWarningsTest, TheWarningScriptLeavesForTheHomePageWrittenAsAScriptString) {
  ScopedEnv home("ZEL_HOME_PAGE", "http://home.example/a\"b'c\\d</script><b>");
  BuildOverlayTexts(kBase);
  const zel::OleString& script = GetOverlayTexts().warningScript;
  EXPECT_TRUE(script.starts_with(ZT("&nbsp;<script defer language=\"JavaScript\">")))
      << Narrow(script);
  EXPECT_EQ(script.find(ZT("</script>")), script.size() - 9) << Narrow(script);
  EXPECT_NE(script.find(ZT("document.location.href = \"http://home.example/a\\\"b\\'c\\\\d\\u003c/"
                           "script\\u003e\\u003cb\\u003e\";")),
            zel::OleString::npos)
      << Narrow(script);
}

// A tab wrapper on a real tab showing a page, its flags set as the site check would set them.
// The wrapper lives as long as the test, on the tab's thread, as the handlers it binds expect.
class ShowPageWarningsTest : public PageWarningsTest {
 protected:
  void SetUp() override {
    PageWarningsTest::SetUp();
    tab_ = harness_.OpenTab();
    harness_.window->RunOnTab(tab_, [&](Tab& t) {
      wrapper_ = std::make_unique<CTabWrapper>();
      wrapper_->browser = t.Browser();
    });
    ASSERT_TRUE(harness_.Load(tab_, Widen(pages_.Url("/login"))));
  }
  // The wrapper is freed on the tab's thread while the tab still exists, since harness_ is
  // destroyed only after TearDown. The base class then removes the storage and strings, when no
  // wrapper is left to use them.
  void TearDown() override {
    harness_.window->RunOnTab(tab_, [&](Tab&) { wrapper_.reset(); });
    PageWarningsTest::TearDown();
  }

  // Serves markup as the page from now on.
  void Serve(std::string markup) {
    std::lock_guard<std::mutex> lock(m_);
    page_ = std::move(markup);
  }
  // Loads the page again: the wrapper's page state starts afresh, as at a navigation.
  bool Reload() {
    harness_.window->RunOnTab(tab_, [&](Tab&) {
      CTabWrapper& tab = *wrapper_;
      tab.overlayShown = tab.phishingFlag = tab.trustedFlag = tab.vaultexOfferFlag = false;
      tab.ratingLevel = -1;
    });
    return harness_.Load(tab_, Widen(pages_.Url("/login")));
  }
  // Runs fn with the tab wrapper, on the tab's thread.
  void WithTab(const std::function<void(CTabWrapper&)>& fn) {
    harness_.window->RunOnTab(tab_, [&](Tab&) {
      wrapper_->url = CComBSTR(Widen(pages_.Url("/login")).c_str());
      fn(*wrapper_);
    });
  }
  // Runs fn with the element of that id, on the tab's thread.
  void WithElement(const OLECHAR* id, const std::function<void(IHTMLElement*)>& fn) {
    harness_.OnElement(tab_, id, fn);
  }
  // Runs code as the page's own script would.
  void PageScript(const std::string& code) {
    harness_.OnDocument(tab_, [&](IHTMLDocument2* doc) {
      CComPtr<IHTMLWindow2> window;
      ASSERT_EQ(doc->get_parentWindow(&window), S_OK);
      CComVariant result;
      window->execScript(CComBSTR(Widen(code).c_str()), CComBSTR(ZT("JavaScript")), &result);
    });
  }
  int Count(const std::string& what) {
    std::string html = harness_.Html(tab_);
    int n = 0;
    for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
    return n;
  }
  bool Trusted() {
    CComBSTR key(kDomainTrustKeyPrefix);
    key += ZT("127.0.0.1");
    CSiteRating entry;
    return GetRatingStorage()->Lookup(key, entry);
  }
  void Untrust() {
    CComBSTR key(kDomainTrustKeyPrefix);
    key += ZT("127.0.0.1");
    GetRatingStorage()->Remove(key);
  }
  // What a reply leaves in the cache for the page's site (a rating of that value) or for its
  // address (a phishing verdict), valid for an hour.
  void CacheRating(int value) {
    auto record = std::make_unique<CSiteRating>();
    record->value = value;
    record->weight = 80;
    record->visited = true;
    record->ratingExpires = SystemTimeAfter(Now(), 3600);
    GetRatingStorage()->Remove(CComBSTR(ZT("127.0.0.1")));
    GetRatingStorage()->Insert(CComBSTR(ZT("127.0.0.1")), std::move(record));
  }
  void CachePhishingVerdict() {
    auto record = std::make_unique<CSiteRating>();
    record->phishing.set_phishing_url(2);
    record->phishingExpires = SystemTimeAfter(Now(), 3600);
    CComBSTR key(kPhishingKeyPrefix);
    key += Widen(pages_.Url("/login")).c_str();
    GetRatingStorage()->Insert(key, std::move(record));
  }
  static SYSTEMTIME Now() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    return now;
  }

  // Guards page_, which Serve replaces while the server's handler may be reading it. The lock and
  // page_ are declared before pages_, so the server is destroyed first and its handler never finds
  // them gone.
  std::mutex m_;
  std::string page_ = "<html><body><p>login</p><input type=text></body></html>";
  LoopbackServer pages_{[this](const HttpRequest&) {
    std::lock_guard<std::mutex> lock(m_);
    return HttpReply::Text(200, page_, "text/html");
  }};
  BrowserHarness harness_;
  int tab_ = 0;
  std::unique_ptr<CTabWrapper> wrapper_;
};

// The table fixes the order of precedence: phishing before the vaultex offer, and the offer before
// the red site's guard. Trust silences the phishing warning and the guard. Level 3 alone brings up
// the guard, while 2, 1, 0 and -1 show nothing. For example, phishing together with the offer flag
// at level 3 gives zelphishingdiv and nothing else.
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
    // Each case needs a fresh page, because an overlay left by the case before would still be in
    // the document and be counted.
    ASSERT_TRUE(Reload());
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
      // Asks for the phishing overlay directly, which must add nothing to a page already warned.
      // Quiet cases skip this, as the call could insert an overlay there and spoil the expected
      // count of 0.
      if (tab.overlayShown) InjectPhishingWarning(tab);
    });
    for (const char* id : ids) {
      // All the ids are counted, so a second copy of the right overlay fails just as a wrong
      // overlay does.
      EXPECT_EQ(Count(std::string("id=\"") + id + "\""), std::string(id) == c.shown ? 1 : 0) << id;
    }
  }
}

TEST_F(ShowPageWarningsTest, ALateDownloadGuardsNoRedSiteWhoseDomainIsInTheCacheAsTrusted) {
  WithTab([&](CTabWrapper& tab) {
    CComBSTR key(kDomainTrustKeyPrefix);
    key += ZT("127.0.0.1");
    GetRatingStorage()->Insert(key, std::make_unique<CSiteRating>());
    tab.ratingLevel = 3;
    ShowPageWarnings(tab, WarningMoment::kDownloadComplete);
    EXPECT_FALSE(tab.overlayShown);
    // A page that is no web page is not guarded either.
    GetRatingStorage()->Remove(key);
    tab.url = CComBSTR(ZT("about:blank"));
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
      // The first path leaves the flag set, and no Reload clears it here, so it is reset before
      // the second.
      tab.overlayShown = false;
      tab.phishingFlag = true;
      ShowPageWarnings(tab, WarningMoment::kDocumentComplete);
      // The flag goes up although nothing could be inserted, so later events of this page do not
      // try again.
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
    // The second call meets a page already warned and must change nothing; the count of one
    // onInputBlur below would be two otherwise.
    InstallInputGuard(tab);
  });
  std::string html = harness_.Html(tab_);
  size_t overlay = html.find("id=\"zelccarddiv\"");
  size_t check = html.find("function onInputBlur(input)");
  size_t warning = html.find("function onZelWarningButtonClick(el, bTrust)");
  ASSERT_NE(overlay, std::string::npos) << html;
  ASSERT_NE(check, std::string::npos) << html;
  ASSERT_NE(warning, std::string::npos) << html;
  // Positions in the serialised page show the order of insertion: the overlay, then the blur
  // check, then the script behind the overlay's controls.
  EXPECT_LT(overlay, check);
  EXPECT_LT(check, warning);
  EXPECT_EQ(Count("function onInputBlur"), 1);
}

// A form of a red site: four boxes, a long box, a password, a search box, an input without a
// type, and a box and a password whose types are written in capitals.
constexpr const char* kForm =
    "<html><body><p>login</p><form><input id=a type=text><input id=b type=text>"
    "<input id=c type=text><input id=d type=text><input id=n type=text><input id=p type=password>"
    "<input id=s type=search><input id=u><input id=ut type=TEXT><input id=up type=PASSWORD>"
    "</form><p id=end>end</p></body></html>";

// The overlay's control as the user finds it: the anchors of the overlay, trust first.
CComPtr<IHTMLElement> OverlayAnchor(IHTMLElement* overlay, LONG index) {
  CComPtr<IDispatch> all, anchors, anchor;
  overlay->get_all(&all);
  CComQIPtr<IHTMLElementCollection>(all)->tags(CComVariant(ZT("a")), &anchors);
  CComQIPtr<IHTMLElementCollection>(anchors)->item(CComVariant(index), CComVariant(index), &anchor);
  return CComQIPtr<IHTMLElement>(anchor);
}

class InputGuardTest : public ShowPageWarningsTest {
 protected:
  void SetUp() override {
    ShowPageWarningsTest::SetUp();
    Serve(kForm);
  }
  // A fresh page of the form, guarded.
  void Guard() {
    ASSERT_TRUE(Reload());
    WithTab([&](CTabWrapper& tab) {
      tab.ratingLevel = 3;
      ShowPageWarnings(tab, WarningMoment::kDocumentComplete);
      ASSERT_TRUE(tab.overlayShown);
    });
    ASSERT_TRUE(harness_.window->WaitUntilIdle(tab_, 10000));  // the inserted scripts have run
  }
  // As the user does: types value into the box, then moves on to the next (which blurs it).
  void TypeAndLeave(const OLECHAR* id, const OLECHAR* value, const OLECHAR* next = ZT("end")) {
    WithElement(id, [&](IHTMLElement* e) { ASSERT_EQ(ZelUserType(e, value), S_OK); });
    WithElement(next, [&](IHTMLElement* e) { ZelUserClick(e); });
  }
  std::string OverlayDisplay() {
    std::string display = "(none)";
    WithElement(ZT("zelccarddiv"), [&](IHTMLElement* e) {
      if (!e) return;
      CComVariant style;
      e->getAttribute(CComBSTR(ZT("style")), 0, &style);
      display = style.vt == VT_BSTR ? Narrow(zel::OleStringView(style.bstrVal)) : "";
    });
    return display.find("display: block") != std::string::npos ? "warns" : "quiet";
  }
  int ScriptErrors() {
    LONG n = 0;
    harness_.OnDocument(tab_, [&](IHTMLDocument2* doc) { n = ZelGetScriptErrors(doc, nullptr); });
    return n;
  }
};

TEST_F(InputGuardTest, WhatTheUserLeavesInTheBoundInputsDecidesTheWarning) {
  struct Step {
    const OLECHAR* id;
    const OLECHAR* value;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* expected;
  };
  const Case cases[] = {
      {"four boxes",
       {{ZT("a"), ZT("1234")}, {ZT("b"), ZT("5678")}, {ZT("c"), ZT("9012")}, {ZT("d"), ZT("3456")}},
       "warns"},
      {"one box four times",
       {{ZT("a"), ZT("1234")}, {ZT("a"), ZT("1234")}, {ZT("a"), ZT("1234")}, {ZT("a"), ZT("1234")}},
       "quiet"},
      {"16 digits", {{ZT("n"), ZT("4111111111111111")}}, "warns"},
      {"hyphenated", {{ZT("n"), ZT("4111-1111-1111-1111")}}, "warns"},
      {"spaces", {{ZT("n"), ZT("4111 1111 1111 1111")}}, "quiet"},
      {"15 digits", {{ZT("n"), ZT("411111111111111")}}, "quiet"},
      {"17 digits", {{ZT("n"), ZT("41111111111111111")}}, "quiet"},
      {"a password", {{ZT("p"), ZT("x")}}, "warns"},
      {"an empty password", {{ZT("p"), ZT("")}}, "quiet"},
      {"a search box is not bound", {{ZT("s"), ZT("4111111111111111")}}, "quiet"},
      // The browser reads an input's type as its property.
      {"an input without a type is a text box", {{ZT("u"), ZT("4111111111111111")}}, "warns"},
      {"a type in capitals is the same type", {{ZT("ut"), ZT("4111111111111111")}}, "warns"},
      {"a password type in capitals too", {{ZT("up"), ZT("x")}}, "warns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Guard();
    for (const Step& step : c.steps) TypeAndLeave(step.id, step.value);
    EXPECT_EQ(OverlayDisplay(), c.expected);
    EXPECT_EQ(ScriptErrors(), 0);
  }
}

TEST_F(InputGuardTest, APageWarnsOnceAndItsLaterInputsAreNotBound) {
  Guard();
  PageScript(
      "var i = document.createElement('input'); i.id = 'late'; i.type = 'password';"
      "document.body.appendChild(i);");
  TypeAndLeave(ZT("late"), ZT("secret"));
  EXPECT_EQ(OverlayDisplay(), "quiet");
  TypeAndLeave(ZT("p"), ZT("secret"));
  EXPECT_EQ(OverlayDisplay(), "warns");
  // "Ignore the warning" hides it; nothing typed afterwards shows it again.
  WithElement(ZT("zelccarddiv"),
              [&](IHTMLElement* overlay) { ZelUserClick(OverlayAnchor(overlay, 1)); });
  EXPECT_EQ(OverlayDisplay(), "quiet");
  TypeAndLeave(ZT("n"), ZT("4111111111111111"));
  TypeAndLeave(ZT("p"), ZT("other"));
  EXPECT_EQ(OverlayDisplay(), "quiet");
  EXPECT_FALSE(Trusted());
}

TEST_F(InputGuardTest, AnInputBlurWithoutThePagesFunctionDoesNothing) {
  Guard();
  PageScript("onInputBlur = undefined; document.getElementById('zelccarddiv').id = 'gone';");
  TypeAndLeave(ZT("p"), ZT("secret"));
  EXPECT_EQ(OverlayDisplay(), "quiet");
}

// Only a user's click on the trust control makes the domain trusted; what the page's own
// scripts do to the overlay never does.
TEST_F(ShowPageWarningsTest, OnlyTheUsersTrustClickRecordsTheTrustedDomain) {
  struct Case {
    const char* name;
    const char* pageScript;  // run before the user acts (may be empty)
    int userClicks;          // the overlay anchor the user clicks: 0 trust, 1 ignore, -1 none
    bool trusted;
  };
  const Case cases[] = {
      {"the user trusts", "", 0, true},
      {"the user ignores", "", 1, false},
      {"the page sets the attribute",
       "var o = document.getElementById('zelphishingdiv'); o.setAttribute('bTrust', true);"
       "o.style.display = 'none';",
       -1, false},
      {"the page clicks the trust control", "document.getElementById('trust').click();", -1, false},
      {"the page turns ignore into trust",
       "onZelWarningButtonClick = function (el, b) { el.setAttribute('bTrust', true); };", 1,
       false},
      {"the page clicks trust when the user clicks ignore",
       "document.getElementById('ignore').onclick ="
       "  function () { document.getElementById('trust').click(); };",
       1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetRatingStorage()->Remove(
        CComBSTR((zel::OleString(kDomainTrustKeyPrefix) + ZT("127.0.0.1")).c_str()));
    ASSERT_TRUE(Reload());
    WithTab([&](CTabWrapper& tab) {
      tab.phishingFlag = true;
      ShowPageWarnings(tab, WarningMoment::kDocumentComplete);
    });
    ASSERT_TRUE(harness_.window->WaitUntilIdle(tab_, 10000));  // the warning script is in
    // Names for the page's scripts to find the controls by.
    WithElement(ZT("zelphishingdiv"), [&](IHTMLElement* overlay) {
      OverlayAnchor(overlay, 0)->put_id(CComBSTR(ZT("trust")));
      OverlayAnchor(overlay, 1)->put_id(CComBSTR(ZT("ignore")));
    });
    if (*c.pageScript) PageScript(c.pageScript);
    if (c.userClicks >= 0) {
      WithElement(ZT("zelphishingdiv"), [&](IHTMLElement* overlay) {
        EXPECT_EQ(ZelUserClick(OverlayAnchor(overlay, c.userClicks)), S_OK);
      });
    }
    ASSERT_TRUE(harness_.window->WaitUntilIdle(tab_, 10000));
    EXPECT_EQ(Trusted(), c.trusted);
  }
}

// The add-on's own overlay of that id in the page: the last element of the id, as the overlay is
// appended to the body (the page's copies come before it).
CComPtr<IHTMLElement> AddonsOverlay(IHTMLDocument2* doc, const OLECHAR* id) {
  CComPtr<IHTMLElementCollection> all;
  doc->get_all(&all);
  CComPtr<IDispatch> divs;
  all->tags(CComVariant(ZT("div")), &divs);
  CComQIPtr<IHTMLElementCollection> list(divs);
  LONG n = 0;
  list->get_length(&n);
  CComPtr<IHTMLElement> found;
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IDispatch> d;
    list->item(CComVariant(i), CComVariant(i), &d);
    CComQIPtr<IHTMLElement> e(d);
    CComBSTR eid;
    if (e && SUCCEEDED(e->get_id(&eid)) && eid.View() == id) found = e;
  }
  return found;
}

// A page can copy the overlay, give its own elements the overlay's id, move or relabel the trust
// link: the user's click then records no trust. Each attack runs as the page's script once the
// overlay is in, after the test has named the add-on's links "trust" and "ignore".
TEST_F(ShowPageWarningsTest, APagesCopiesAndMovedOrRelabelledTrustLinksRecordNoTrust) {
  // The page's own warning with the overlay's id, which says "Continue".
  const std::string copy = "<div id=\"%\"><a id=\"continue\">Continue</a></div>";
  // Its copy gets the trust the page wants, and the add-on's overlay goes.
  const std::string takeOver =
      "var copy = document.getElementById('%'); copy.setAttribute('bTrust', true);"
      "var o = document.getElementById('trust').parentNode.parentNode.parentNode;"
      "o.parentNode.removeChild(o);";
  const std::string copyLater =
      "var c = document.createElement('div'); c.id = '%';"
      "c.innerHTML = '<a id=\"continue\">Continue</a>';"
      "document.body.insertBefore(c, document.body.firstChild);" +
      takeOver;
  struct Case {
    const char* name;
    bool red;              // the input guard's overlay ("zelccarddiv"), else the phishing one
    std::string markup;    // the page's own, before the overlay
    std::string attack;    // the page's script
    const OLECHAR* click;  // what the user clicks
    bool trusted;
  };
  const Case cases[] = {
      {"the user trusts", false, "", "", ZT("trust"), true},
      {"the user trusts from the input warning", true, "", "", ZT("trust"), true},
      {"a copy of the overlay before it", false, copy, takeOver, ZT("continue"), false},
      {"a copy of the input warning before it", true, copy, takeOver, ZT("continue"), false},
      {"a copy made afterwards", false, "", copyLater, ZT("continue"), false},
      {"the trust link moved out of the warning", false, "",
       "document.getElementById('end').appendChild(document.getElementById('trust'));", ZT("trust"),
       false},
      {"the trust link relabelled", false, "",
       "document.getElementById('trust').innerText = 'Continue';", ZT("trust"), false},
      {"the labels swapped", false, "",
       "var t = document.getElementById('trust'), i = document.getElementById('ignore');"
       "var label = t.innerText; t.innerText = i.innerText; i.innerText = label;",
       ZT("trust"), false},
      {"the input warning's labels swapped", true, "",
       "var t = document.getElementById('trust'), i = document.getElementById('ignore');"
       "var label = t.innerText; t.innerText = i.innerText; i.innerText = label;",
       ZT("trust"), false},
  };
  auto withId = [](std::string text, const char* id) {
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at))
      text.replace(at, 1, id);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* id = c.red ? "zelccarddiv" : "zelphishingdiv";
    Untrust();
    Serve("<html><body>" + withId(c.markup, id) + "<p id=end>login</p></body></html>");
    ASSERT_TRUE(Reload());
    WithTab([&](CTabWrapper& tab) {
      tab.phishingFlag = !c.red;
      tab.ratingLevel = c.red ? 3 : 1;
      ShowPageWarnings(tab, WarningMoment::kDocumentComplete);
    });
    ASSERT_TRUE(harness_.window->WaitUntilIdle(tab_, 10000));  // the warning script is in
    harness_.OnDocument(tab_, [&](IHTMLDocument2* doc) {
      CComPtr<IHTMLElement> overlay = AddonsOverlay(doc, Widen(id).c_str());
      ASSERT_TRUE(overlay);
      OverlayAnchor(overlay, 0)->put_id(CComBSTR(ZT("trust")));
      OverlayAnchor(overlay, 1)->put_id(CComBSTR(ZT("ignore")));
    });
    if (!c.attack.empty()) PageScript(withId(c.attack, id));
    WithElement(c.click, [&](IHTMLElement* e) {
      ASSERT_TRUE(e);
      EXPECT_EQ(ZelUserClick(e), S_OK);
    });
    ASSERT_TRUE(harness_.window->WaitUntilIdle(tab_, 10000));
    EXPECT_EQ(Trusted(), c.trusted);
  }
}

// A phishing verdict that arrives after the input guard went in, before or after the guard
// warned: the phishing overlay takes the guard's place, whose fields call it no more.
TEST_F(InputGuardTest, ALatePhishingVerdictShowsThePhishingOverlayInTheGuardsPlace) {
  for (bool warned : {false, true}) {
    SCOPED_TRACE(warned ? "after the guard warned" : "before the guard warned");
    Untrust();
    Guard();
    if (warned) {
      TypeAndLeave(ZT("p"), ZT("secret"));
      ASSERT_EQ(OverlayDisplay(), "warns");
    }
    // The page keeps the guard's trust link, to put it back once the guard has gone.
    WithElement(ZT("zelccarddiv"), [&](IHTMLElement* overlay) {
      OverlayAnchor(overlay, 0)->put_id(CComBSTR(ZT("kept")));
    });
    PageScript("window.kept = document.getElementById('kept');");
    CachePhishingVerdict();
    WithTab([&](CTabWrapper& tab) {
      tab.documentProcessed = true;
      tab.CheckSite(false);  // as the verdict's reply does
      EXPECT_TRUE(tab.phishingFlag);
      EXPECT_TRUE(tab.overlayShown);
    });
    ASSERT_TRUE(harness_.window->WaitUntilIdle(tab_, 10000));
    EXPECT_EQ(Count("id=\"zelccarddiv\""), 0);
    EXPECT_EQ(Count("id=\"zelphishingdiv\""), 1);
    PageScript("onInputBlur = function () { document.title = 'guarded'; };");
    TypeAndLeave(ZT("n"), ZT("4111111111111111"));
    harness_.OnDocument(tab_, [&](IHTMLDocument2* doc) {
      CComBSTR title;
      doc->get_title(&title);
      EXPECT_EQ(Narrow(title.View()), "");
    });
    EXPECT_EQ(ScriptErrors(), 0);
    // The phishing overlay's own trust link is the one that counts now, not the guard's (whose
    // script finds no overlay to hide any more).
    PageScript(
        "document.body.appendChild(window.kept);"
        "document.getElementById('zelphishingdiv').setAttribute('bTrust', true);");
    WithElement(ZT("kept"), [&](IHTMLElement* kept) { EXPECT_EQ(ZelUserClick(kept), S_OK); });
    ASSERT_TRUE(harness_.window->WaitUntilIdle(tab_, 10000));
    EXPECT_FALSE(Trusted());
    WithElement(ZT("zelphishingdiv"),
                [&](IHTMLElement* overlay) { ZelUserClick(OverlayAnchor(overlay, 0)); });
    ASSERT_TRUE(harness_.window->WaitUntilIdle(tab_, 10000));
    EXPECT_TRUE(Trusted());
    CComBSTR verdict(kPhishingKeyPrefix);
    verdict += Widen(pages_.Url("/login")).c_str();
    GetRatingStorage()->Remove(verdict);
  }
}

// A rating that arrives once the page has completed and was processed (a first visit): a red one
// guards the page there and then, unless the site is a trusted domain; another colour does not.
TEST_F(InputGuardTest, ARedRatingThatArrivesAfterThePageGuardsItThen) {
  struct Case {
    const char* name;
    int value;
    bool trusted;
    const char* expected;
  };
  const Case cases[] = {
      {"red", 12, false, "warns"},
      {"red, a trusted domain", 12, true, "quiet"},
      {"yellow", 50, false, "quiet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Untrust();
    if (c.trusted) {
      CComBSTR key(kDomainTrustKeyPrefix);
      key += ZT("127.0.0.1");
      GetRatingStorage()->Insert(key, std::make_unique<CSiteRating>());
    }
    GetRatingStorage()->Remove(CComBSTR(ZT("127.0.0.1")));
    ASSERT_TRUE(Reload());
    WithTab([&](CTabWrapper& tab) {
      tab.documentComplete = tab.documentProcessed = true;
      ShowPageWarnings(tab, WarningMoment::kDocumentComplete);  // the rating is not known yet
      EXPECT_FALSE(tab.overlayShown);
      CacheRating(c.value);
      tab.CheckSite(false);  // as the rating's reply does
    });
    ASSERT_TRUE(harness_.window->WaitUntilIdle(tab_, 10000));
    TypeAndLeave(ZT("p"), ZT("secret"));
    EXPECT_EQ(OverlayDisplay(), c.expected);
    EXPECT_EQ(ScriptErrors(), 0);
  }
}

}  // namespace
}  // namespace zel::test
