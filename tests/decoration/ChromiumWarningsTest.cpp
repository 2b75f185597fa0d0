// The overlays' own scripts in a real engine: pages holding an overlay and its scripts, exactly
// as the add-on builds them, are run by headless Chromium, which presses the controls; the page
// it ends on and its console tell what the scripts did.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zel/text.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/Strings.h"
#include "decoration/Overlays.h"
#include "decoration/PageWarnings.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/ScratchFolder.h"
#include "support/TempRegistry.h"
#include "support/TestModules.h"
#include "support/Text.h"

namespace zel::test {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

struct ChromiumRun {
  std::string dom;                    // the document it ended on
  std::vector<std::string> messages;  // what the page's console got
};

class ChromiumWarningsTest : public TempRegistryTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << "no " << kChromium;
    ASSERT_NE(resources_.get(), nullptr);
    SetResourceModule(resources_.get());
    LoadAllStrings();
    BuildOverlayTexts(ZT("res:///opt/zel/qndLumvexIE.so"));
  }
  void TearDown() override {
    FreeAllStrings();
    SetResourceModule(nullptr);
  }

  // Loads a page of body markup, lets its scripts run, and dumps what it ends on.
  ChromiumRun Open(const std::string& body) {
    std::string page =
        folder_.Write("page.html", "<html><body><p>page</p>" + body + "</body></html>");
    // The resolver rule makes host names other than localhost fail, so results don't depend on a
    // network. The profile lies in the scratch folder, apart from a user's own. The virtual time
    // budget lets timers run for 3000 virtual milliseconds before the document is dumped to
    // standard output, while logging sends console messages to standard error.
    std::vector<std::string> argv = {kChromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost",
                                     "--user-data-dir=" + folder_ / "profile",
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     "--virtual-time-budget=3000",
                                     "--dump-dom",
                                     "file://" + page};
    // Chromium refuses to start as root with its sandbox on. The switch goes in at position 1,
    // behind the program's path.
    if (geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
    // The leading :: is needed, because inside a fixture plain Run would find the member of
    // testing::Test. The 90 seconds are real time, unlike the virtual budget above.
    RunResult r = ::Run(argv, {}, {}, std::chrono::seconds(90));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ChromiumRun run{r.out, {}};
    // Takes standard error line by line and keeps the console's lines, since the browser logs
    // other things there too. Uncaught script errors also reach the console, so an empty list
    // means that no script threw one.
    for (size_t start = 0, end; (end = r.err.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string line = r.err.substr(start, end - start);
      if (line.find(":CONSOLE") != std::string::npos) run.messages.push_back(line);
    }
    return run;
  }

  // Runs code once the page has loaded.
  static std::string OnLoad(const std::string& code) {
    // The load event comes after the whole body is parsed, so code can use elements and functions
    // that stand later in the page.
    return "<script>window.addEventListener('load', function () {" + code + "});</script>";
  }

  ModuleOwner resources_{LoadLibraryW(TestModulePath("zel_testresources.so").c_str())};
  ScratchFolder folder_;
};

// What a press of each phishing-overlay control leaves: the overlay's display and "bTrust".
TEST_F(ChromiumWarningsTest, ThePhishingOverlaysControlsDoWhatTheySay) {
  std::string homePage =
      folder_.Write("home.html", "<html><body><p id=home>home</p></body></html>");
  ScopedEnv home("ZEL_HOME_PAGE", "file://" + homePage);
  BuildOverlayTexts(ZT("res:///opt/zel/qndLumvexIE.so"));
  const OverlayTexts& texts = GetOverlayTexts();
  struct Case {
    const char* control;  // a selector inside the overlay
    const char* expected;
  };
  const Case cases[] = {
      {".zel_middle_action_low:nth-of-type(1)", "none true"},   // trust this domain
      {".zel_middle_action_low:nth-of-type(2)", "none false"},  // ignore the warning
      {".zel_middle_actions_blue_button", "home"},              // get me out of here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ChromiumRun run = Open(
        Narrow(texts.phishing) + Narrow(texts.warningScript) + "<p id=result></p>" +
        OnLoad(std::string("var el = document.getElementById('zelphishingdiv');"
                           "if (getComputedStyle(el).display == 'none') throw 'hidden at first';"
                           "document.querySelector('#zelphishingdiv ") +
               c.control +
               "').click();"
               "document.getElementById('result').textContent ="
               "  el.style.display + ' ' + el.getAttribute('bTrust');"));
    if (std::string(c.expected) == "home") {
      EXPECT_NE(run.dom.find("<p id=\"home\">home</p>"), std::string::npos) << run.dom;
    } else {
      EXPECT_NE(run.dom.find(std::string("<p id=\"result\">") + c.expected + "</p>"),
                std::string::npos)
          << run.dom;
    }
    EXPECT_EQ(run.messages, std::vector<std::string>{});
  }
}

TEST_F(ChromiumWarningsTest, TheVaultexChoicesHideTheOfferAndRecordTheirAction) {
  const OverlayTexts& texts = GetOverlayTexts();
  // The overlay is shown again before each click, so each "none" proves that this very choice hid
  // it. querySelectorAll returns the choices in document order, which fixes the order of the
  // expected actions.
  ChromiumRun run = Open(Narrow(texts.vaultex) + Narrow(texts.vaultexScript) + "<p id=result></p>" +
                         OnLoad("var el = document.getElementById('zelvaultxdiv');"
                                "var out = [];"
                                "var choices = el.querySelectorAll('.zel_middle_action');"
                                "for (var i = 0; i < choices.length; i++) {"
                                "  el.style.display = 'block';"
                                "  choices[i].click();"
                                "  out.push(el.style.display + ':' + el.getAttribute('action'));"
                                "}"
                                "document.getElementById('result').textContent = out.join(' ');"));
  EXPECT_NE(run.dom.find("<p id=\"result\">none:yes none:always none:no none:never</p>"),
            std::string::npos)
      << run.dom;
  EXPECT_EQ(run.messages, std::vector<std::string>{});
}

// The checking script's rules, each case on a fresh page state: the inputs' (type, value) as
// they are left, one after the other, by id, and whether the warning shows after the last.
TEST_F(ChromiumWarningsTest, TheCheckingScriptWarnsOnCardNumbersAndPasswordsOnce) {
  struct Case {
    const char* name;
    const char* steps;  // JavaScript array of [id, value] left in order
    bool warns;
  };
  // Together the cases mark the limits: four different boxes of exactly four digits, or one box of
  // 16 digits with or without hyphens, or a password that isn't empty. Spaces, letters, other
  // lengths and search boxes stay quiet.
  const Case cases[] = {
      {"four boxes of four digits", "[['a','1234'],['b','5678'],['c','9012'],['d','3456']]", true},
      {"three boxes", "[['a','1234'],['b','5678'],['c','9012']]", false},
      {"one box left four times", "[['a','1234'],['a','1234'],['a','1234'],['a','1234']]", false},
      {"a box of three digits among four", "[['a','1234'],['b','567'],['c','9012'],['d','3456']]",
       false},
      {"16 digits", "[['a','4111111111111111']]", true},
      {"hyphenated groups", "[['a','4111-1111-1111-1111']]", true},
      {"groups with spaces", "[['a','4111 1111 1111 1111']]", false},
      {"15 digits", "[['a','411111111111111']]", false},
      {"17 digits", "[['a','41111111111111111']]", false},
      {"letters among 16", "[['a','41111111x1111111']]", false},
      {"a password", "[['p','s']]", true},
      {"an empty password", "[['p','']]", false},
      {"digits in a search box", "[['s','4111111111111111']]", false},
  };
  // The comma after the last case is harmless, as a trailing comma adds no element to a JavaScript
  // array.
  std::string all = "[";
  for (const Case& c : cases) all += std::string(c.steps) + ",";
  all += "]";
  // All cases share one page, so a single browser start is enough, and the loop resets the
  // script's globals and hides the overlay before each. The boxes keep their old values: in the
  // second case d still holds 3456 from the first, yet the page must stay quiet, because d was not
  // left again. onInputBlur is called directly, without real focus changes.
  ChromiumRun run = Open(
      "<input id=a type=text><input id=b type=text><input id=c type=text>"
      "<input id=d type=text><input id=p type=password><input id=s type=search>" +
      Narrow(GetOverlayTexts().sensitiveInput) + Narrow(InputCheckScript()) +
      Narrow(GetOverlayTexts().warningScript) + "<p id=result></p>" +
      OnLoad("var cases = " + all +
             ";"
             "var out = [];"
             "var el = document.getElementById('zelccarddiv');"
             "for (var i = 0; i < cases.length; i++) {"
             "  g_inputsCnt = 0; g_InputThis = new Array(null, null, null, null);"
             "  g_alerted = false; el.style.display = 'none';"
             "  for (var j = 0; j < cases[i].length; j++) {"
             "    var input = document.getElementById(cases[i][j][0]);"
             "    input.value = cases[i][j][1];"
             "    onInputBlur(input);"
             "  }"
             "  out.push(getComputedStyle(el).display == 'block' ? 'warns' : 'quiet');"
             "}"
             "document.getElementById('result').textContent = out.join(' ');"));
  std::string expected;
  for (const Case& c : cases)
    expected += std::string(expected.empty() ? "" : " ") + (c.warns ? "warns" : "quiet");
  size_t at = run.dom.find("<p id=\"result\">");
  ASSERT_NE(at, std::string::npos) << run.dom;
  // The opening tag searched for is 15 characters long, so the text starts at + 15 and runs up to
  // the next closing tag.
  std::string got = run.dom.substr(at + 15, run.dom.find("</p>", at) - at - 15);
  EXPECT_EQ(got, expected);
  // Compares word by word to name the case that failed. Both words have five letters and one space
  // follows, so word i starts at i * 6: "16 digits", at index 4, is read from position 24. With
  // unequal lengths the positions would not match, and substr could throw, so the loop is left
  // out.
  for (size_t i = 0; i < std::size(cases) && got.size() == expected.size(); ++i) {
    EXPECT_EQ(got.substr(i * 6, 5), expected.substr(i * 6, 5)) << cases[i].name;
  }
  EXPECT_EQ(run.messages, std::vector<std::string>{});
}

// Once warned, a page stays quiet whatever is typed, and the overlay's own controls still work.
TEST_F(ChromiumWarningsTest, AfterTheFirstWarningNoOtherAndTheChoiceHidesIt) {
  // Nothing resets the script's state here, unlike in the test above. The password shows the
  // overlay ("block"), the second control hides it and records the choice ("none:false"), and then
  // a card number and the same password, each enough for a warning on a fresh page, must leave it
  // at "none".
  ChromiumRun run =
      Open("<input id=a type=text><input id=p type=password>" +
           Narrow(GetOverlayTexts().sensitiveInput) + Narrow(InputCheckScript()) +
           Narrow(GetOverlayTexts().warningScript) + "<p id=result></p>" +
           OnLoad("var el = document.getElementById('zelccarddiv');"
                  "var a = document.getElementById('a'), p = document.getElementById('p');"
                  "var out = [];"
                  "p.value = 'secret'; onInputBlur(p); out.push(el.style.display);"
                  "el.querySelector('.zel_middle_action_low:nth-of-type(2)').click();"
                  "out.push(el.style.display + ':' + el.getAttribute('bTrust'));"
                  "a.value = '4111111111111111'; onInputBlur(a); onInputBlur(p);"
                  "out.push(el.style.display);"
                  "document.getElementById('result').textContent = out.join(' ');"));
  EXPECT_NE(run.dom.find("<p id=\"result\">block none:false none</p>"), std::string::npos)
      << run.dom;
  EXPECT_EQ(run.messages, std::vector<std::string>{});
}

}  // namespace
}  // namespace zel::test
