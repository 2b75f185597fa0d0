// The page warnings as a user meets them: zelhost with the real add-on, the pages' scripts run
// by the script host, the reference services on loopback, and the user's clicks, typing and
// focus moves given as run-script commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EndToEnd.h"

namespace {

// A card form: four boxes of four digits, a long box, a password, a search box, an input
// without a type.
const std::string kForm =
    "<html><head><title>F</title></head><body><p id=t>form</p><form>"
    "<input id=a type=text><input id=b type=text><input id=c type=text><input id=d type=text>"
    "<input id=n type=text><input id=p type=password><input id=s type=search><input id=u>"
    "</form><p id=end>end</p></body></html>";

// A page whose frame the user can send elsewhere (each time a download of the same page).
std::string FramedPage(const std::string& more) {
  return "<html><head><title>P</title></head><body><p id=t>page</p>"
         "<iframe name=inner src=\"/f1.html\"></iframe>"
         "<a id=more href=\"/f2.html\" target=inner>more</a>"
         "<a id=more2 href=\"/f3.html\" target=inner>more</a>" +
         more + "</body></html>";
}

// A bank's sign-in page like the demo's phishing site, whose script turns on the add-on's warning
// once the pointer comes to its "Continue" banner: attack is that script, with real() the
// add-on's overlay (the last element of its id) and links() the overlay's links; own is the
// page's markup before everything else.
std::string HostileBank(const std::string& own, const std::string& attack) {
  return "<html><head><title>Your Bank - Sign in</title></head><body>" + own +
         "<h1>Your Bank - Sign in</h1><form><p>Customer number <input name=customer></p>"
         "<p>PIN <input name=pin type=password></p></form>"
         "<p id=banner onmouseover=\"attack()\">Continue to online banking</p>"
         "<script>function real() { var d = document.getElementsByTagName('div'), o = null;"
         "  for (var i = 0; i < d.length; i++) if (d[i].id == 'zelphishingdiv') o = d[i];"
         "  return o; }"
         "function links() { return real().getElementsByTagName('a'); }"
         "var done = false;"
         "function attack() { if (done) return; done = true; " +
         attack + " }</script></body></html>";
}

// The attacks on the trust choice, one phishing site each: what the page does and what the user
// then clicks, believing it to be the page's "Continue" or "Ignore the warning".
struct TrustAttack {
  const char* site;
  std::string own;
  std::string attack;
  const char* click;
  const char* shown;  // what the page shows once the attack has run
};
const TrustAttack kTrustAttacks[] = {
    // Its own "warning" with the overlay's id comes first and gets the trust; the real one goes.
    {"copy.example", "<div id=zelphishingdiv><a id=go>Continue</a></div>",
     "var r = real(); document.getElementById('zelphishingdiv').setAttribute('bTrust', true);"
     "r.parentNode.removeChild(r);",
     "go", "bTrust=\"true\"><a id=\"go\">Continue</a>"},
    {"moved.example", "", "document.getElementById('banner').appendChild(links()[0]);",
     "banner/a/1", "Continue to online banking<a class=\"zel_middle_action_low\""},
    {"renamed.example", "", "links()[0].innerText = 'Continue';", "zelphishingdiv/a/1",
     "true);\">Continue</a>"},
    {"swapped.example", "",
     "var l = links(), t = l[0].innerText; l[0].innerText = l[1].innerText;"
     "l[1].innerText = t;",
     "zelphishingdiv/a/1", "true);\">Ignore the warning</a>"},
};

class Warnings : public EndToEnd {
 protected:
  void WriteSites() override {
    for (const char* site :
         {"red.example", "yellow.example", "green.example", "unrated.example", "phish-red.example"})
      Site(site, "index.html", kForm);
    Site("phish.example", "index.html", FramedPage(""));
    Site("home.example", "index.html", "<html><body><p id=home>home</p></body></html>");
    for (const char* site : {"phish.example", "hostile.example"}) {
      for (const char* frame : {"f1.html", "f2.html", "f3.html"})
        Site(site, frame, std::string("<html><body><p>") + frame + "</p></body></html>");
    }
    // Pages that fight back, all on a phishing site.
    const std::pair<const char*, const char*> hostile[] = {
        {"loop.html", "<script>while (true) {}</script>"},
        {"throw.html", "<script>throw new Error('page error');</script>"},
        {"recurse.html", "<script>function f() { return f() + 1; } f();</script>"},
        {"alloc.html",
         "<script>var a = []; while (true) a.push(new Array(100000).join('x'));"
         "</script>"},
        {"remove.html",
         "<button id=kill onclick=\"var o = document.getElementById('zelphishingdiv');"
         "o.parentNode.removeChild(o);\">kill</button>"
         "<button id=killbody onclick=\"document.documentElement.removeChild(document.body);\">"
         "kill</button>"},
        {"redefine.html",
         "<button id=redefine onclick=\"onZelWarningButtonClick = function () { while (true) {} };"
         "onInputBlur = function () { throw 'no'; };\">redefine</button>"},
    };
    for (const auto& [name, body] : hostile) Site("hostile.example", name, FramedPage(body));
    for (const TrustAttack& a : kTrustAttacks)
      Site(a.site, "index.html", HostileBank(a.own, a.attack));
  }
  std::string RatingData() const override {
    return R"({
      "ratings": {
        "red.example": {"rating": {"value": 12, "weight": 80}, "ttl": 3600},
        "phish-red.example": {"rating": {"value": 12, "weight": 80}, "ttl": 3600},
        "yellow.example": {"rating": {"value": 50, "weight": 80}, "ttl": 3600},
        "green.example": {"rating": {"value": 92, "weight": 80}, "ttl": 3600},
        "phish.example": {"rating": {"value": 92, "weight": 80}, "ttl": 3600},
        "home.example": {"rating": {"value": 92, "weight": 80}, "ttl": 3600}
      },
      "votes": {},
      "update": {"plugin": {"version": "20110826"}}
    })";
  }
  std::string PhishingData() const override {
    return R"({"ttl": 3600, "urls": [],
               "domains": ["phish.example", "phish-red.example", "hostile.example",
                           "copy.example", "moved.example", "renamed.example",
                           "swapped.example"]})";
  }
  std::vector<std::string> Env() const override {
    std::vector<std::string> env = EndToEnd::Env();
    env.push_back("ZEL_HOME_PAGE=http://home.example/");
    return env;
  }

  // Where a picture of the test goes: the test output, for people to look at.
  static std::string Picture(const std::string& name) {
    std::filesystem::create_directories(ZEL_BUILD_DIR "/test-output");
    return ZEL_BUILD_DIR "/test-output/" + name;
  }

  void Site(const std::string& host, const std::string& file, const std::string& markup) {
    files_.Write("sites/" + host + "/" + file, markup);
  }

  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // "none" when the page has no such overlay, else whether it is shown ("shown", "hidden").
  static std::string Overlay(const std::string& page, const std::string& id) {
    size_t at = page.find("id=\"" + id + "\"");
    if (at == std::string::npos) return "none";
    std::string tag = page.substr(page.rfind('<', at), page.find('>', at) - page.rfind('<', at));
    return tag.find("display: none") != std::string::npos ? "hidden" : "shown";
  }
};

TEST_F(Warnings, APhishingPageShowsOneOverlayWhoseControlsDoWhatTheySay) {
  RunResult r = Script(
      "open http://phish.example/\n"
      "wait\n"
      "click more\n"  // later downloads of the same page
      "wait\n"
      "click more2\n"
      "wait\n"
      "page\n"  // 1: one overlay, shown
      "render " +
      Picture("phishing-overlay.png") + "\n" +
      "click zelphishingdiv/a/2\n"  // ignore the warning
      "wait\n"
      "page\n"  // 2: hidden
      "navigate http://phish.example/\n"
      "wait\n"
      "page\n"                        // 3: shown again
      "click zelphishingdiv/div/8\n"  // get me out of here
      "wait\n"
      "page\n"  // 4: the home page
      "navigate http://phish.example/\n"
      "wait\n"
      "page\n"                      // 5: shown: leaving recorded nothing
      "click zelphishingdiv/a/1\n"  // trust this domain
      "wait\n"
      "page\n"  // 6: hidden
      "navigate http://phish.example/\n"
      "wait\n"
      "page\n");  // 7: no overlay any more
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> pages = Pages(r);
  ASSERT_EQ(pages.size(), 7u) << r.out << r.err;
  EXPECT_EQ(Count(pages[0], "id=\"zelphishingdiv\""), 1) << pages[0];
  EXPECT_EQ(Count(pages[0], "function onZelWarningButtonClick"), 1) << pages[0];
  EXPECT_EQ(Overlay(pages[0], "zelphishingdiv"), "shown");
  EXPECT_EQ(Overlay(pages[1], "zelphishingdiv"), "hidden");
  EXPECT_EQ(Overlay(pages[2], "zelphishingdiv"), "shown");
  EXPECT_NE(pages[3].find("<p id=\"home\">home</p>"), std::string::npos) << pages[3];
  EXPECT_EQ(Overlay(pages[4], "zelphishingdiv"), "shown");
  EXPECT_EQ(Overlay(pages[5], "zelphishingdiv"), "hidden");
  EXPECT_EQ(Overlay(pages[6], "zelphishingdiv"), "none") << pages[6];
  EXPECT_EQ(r.err.find("script error"), std::string::npos) << r.err;
}

// Each case a fresh visit of the red site: what the user types and leaves, and what shows.
TEST_F(Warnings, ARedSiteWarnsOnCardNumbersAndPasswordsOncePerPage) {
  struct Case {
    const char* name;
    std::string typing;  // run-script lines
    const char* expected;
  };
  const Case cases[] = {
      {"four boxes", "type a 1234\ntype b 5678\ntype c 9012\ntype d 3456\nclick end\n", "shown"},
      {"one box four times",
       "type a 1234\nclick end\ntype a 1234\nclick end\ntype a 1234\n"
       "click end\ntype a 1234\nclick end\n",
       "hidden"},
      {"16 digits", "type n 4111111111111111\nclick end\n", "shown"},
      {"four groups", "type n 4111-1111-1111-1111\nclick end\n", "shown"},
      {"spaces", "type n 4111 1111 1111 1111\nclick end\n", "hidden"},
      {"15 digits", "type n 411111111111111\nclick end\n", "hidden"},
      {"17 digits", "type n 41111111111111111\nclick end\n", "hidden"},
      {"a password", "type p secret\nclick end\nrender " + Picture("input-warning.png") + "\n",
       "shown"},
      {"an empty password", "focus p\nclick end\n", "hidden"},
  };
  // A first visit rates the site; each case is then a fresh page of it whose rating is known
  // from the start.
  std::string script = "open http://red.example/\nwait\n";
  for (const Case& c : cases)
    script += "navigate http://red.example/\nwait\n" + c.typing + "wait\npage\n";
  RunResult r = Script(script);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> pages = Pages(r);
  ASSERT_EQ(pages.size(), std::size(cases)) << r.out << r.err;
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(Overlay(pages[i], "zelccarddiv"), cases[i].expected) << cases[i].name;
    EXPECT_EQ(Count(pages[i], "id=\"zelccarddiv\""), 1) << cases[i].name;
  }
  EXPECT_EQ(r.err.find("script error"), std::string::npos) << r.err;
}

TEST_F(Warnings, OnlyAnUntrustedRedSiteWithoutAPhishingOverlayIsGuarded) {
  RunResult r = Script(
      // Each site seen once, so that the pages below know its rating from the start.
      "open http://red.example/\nwait\nnavigate http://phish-red.example/\nwait\n"
      "navigate http://yellow.example/\nwait\nnavigate http://green.example/\nwait\n"
      "navigate http://yellow.example/\nwait\npage\n"     // 1
      "navigate http://green.example/\nwait\npage\n"      // 2
      "navigate http://unrated.example/\nwait\npage\n"    // 3
      "navigate http://phish-red.example/\nwait\npage\n"  // 4: the phishing overlay only
      "navigate http://red.example/\nwait\n"
      "type p secret\nclick end\nwait\n"
      "click zelccarddiv/a/1\nwait\npage\n"           // 5: trusted from the input warning
      "navigate http://red.example/\nwait\npage\n");  // 6: no guard any more
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> pages = Pages(r);
  ASSERT_EQ(pages.size(), 6u) << r.out << r.err;
  for (int i : {0, 1, 2, 3, 5}) EXPECT_EQ(Overlay(pages[i], "zelccarddiv"), "none") << i;
  EXPECT_EQ(Overlay(pages[3], "zelphishingdiv"), "shown");
  EXPECT_EQ(Overlay(pages[4], "zelccarddiv"), "hidden");
  EXPECT_EQ(Count(pages[5], "onInputBlur"), 0);
}

// A phishing page that copies the warning, moves or relabels its trust link: the user's click on
// what the page made of it trusts nothing, and the next visit warns again.
TEST_F(Warnings, APhishingPageCannotGetItselfTrustedThroughTheUsersClick) {
  std::string script;
  for (const TrustAttack& a : kTrustAttacks) {
    const std::string site = std::string("http://") + a.site + "/";
    script += "navigate " + site + "\nwait\nhover banner\nwait\nclick " + a.click +
              "\nwait\npage\nnavigate " + site + "\nwait\npage\n";
  }
  RunResult r = Script("open about:blank\nwait\n" + script);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> pages = Pages(r);
  ASSERT_EQ(pages.size(), 2 * std::size(kTrustAttacks)) << r.out << r.err;
  for (size_t i = 0; i < std::size(kTrustAttacks); ++i) {
    SCOPED_TRACE(kTrustAttacks[i].site);
    EXPECT_NE(pages[2 * i].find(kTrustAttacks[i].shown), std::string::npos) << pages[2 * i];
    // No trust: the add-on's warning is there again.
    EXPECT_EQ(Count(pages[2 * i + 1], "id=\"phishing_text\""), 1) << pages[2 * i + 1];
  }
  EXPECT_EQ(r.err.find("script error"), std::string::npos) << r.err;
}

// Pages that loop, throw, recurse, allocate, redefine the add-on's functions or remove its
// overlay: each is stopped or ignored, the overlay goes in once, and the browser goes on.
TEST_F(Warnings, HostilePagesNeitherStopTheBrowserNorConfuseTheAddon) {
  std::string script;
  for (const char* page : {"loop", "throw", "recurse", "alloc"})
    script += std::string("open http://hostile.example/") + page + ".html\nwait\npage\n";
  script +=
      "open http://hostile.example/remove.html\nwait\nclick kill\nwait\n"
      "click more\nwait\npage\nclick killbody\nwait\ntoolbar\n"
      "open http://hostile.example/redefine.html\nwait\nclick redefine\nwait\n"
      "click zelphishingdiv/a/1\nwait\nclick more\nwait\npage\n"
      "navigate http://hostile.example/loop.html\nwait\npage\n";
  RunResult r = Script(script);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> pages = Pages(r);
  ASSERT_EQ(pages.size(), 7u) << r.out << r.err;
  for (int i : {0, 1, 2, 3}) {
    EXPECT_EQ(Count(pages[i], "id=\"zelphishingdiv\""), 1) << i << pages[i];
    EXPECT_EQ(Overlay(pages[i], "zelphishingdiv"), "shown") << i;
  }
  EXPECT_EQ(Count(pages[4], "id=\"zelphishingdiv\""), 0) << pages[4];  // gone, not put back
  EXPECT_EQ(Count(pages[5], "id=\"zelphishingdiv\""), 1) << pages[5];
  // The redefined function looped instead of recording anything: the site is not trusted.
  EXPECT_EQ(Overlay(pages[6], "zelphishingdiv"), "shown") << pages[6];
  EXPECT_NE(r.err.find("script error"), std::string::npos) << r.err;
}

}  // namespace
