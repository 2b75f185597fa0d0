// Search-result pages in the platform's browser with the real add-on: the module registered in
// a fresh registry and loaded through it into every tab, the reference rating, phishing and
// local services on loopback, and pages served by the test on 127.0.0.1. The search rule is an
// update reply's, merged and saved into the registry before the module starts.
#pragma once
#include <gtest/gtest.h>
#include <json/json.h>
#include <zel/browser.h>
#include <zel/text.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/ZelBar.h"
#include "core/Helpers.h"
#include "rating/SiteRating.h"
#include "rules/SearchRules.h"
#include "support/AddonModule.h"
#include "support/LoopbackServer.h"
#include "support/Peer.h"
#include "support/ScopedEnv.h"
#include "support/ScratchFolder.h"
#include "support/TempRegistry.h"
#include "support/Text.h"
#include "support/Wait.h"

namespace zel::test {

// Ratings: good 92/85 (zel13), shop 74/20 (zel11), bad 12/90 (zel33), unrated without a rating
// (zel0), late 50/40 (zel22), fresh 92/85; nowhere.example has none. The rule covers /search.
inline constexpr const char* kSearchRules =
    R"({"version": "1", "rules": {"find": {"url": "http://127\\.0\\.0\\.1:[0-9]+/search.*",
        "style": ".ZELN { background: url(\"IMAGE\") no-repeat right center; }"}}})";

inline std::string RatingData() {
  return std::string(R"({"ratings": {
      "good.example": {"rating": {"value": 92, "weight": 85}, "ttl": 3600},
      "shop.example": {"rating": {"value": 74, "weight": 20}, "ttl": 3600},
      "bad.example": {"rating": {"value": 12, "weight": 90}, "ttl": 3600},
      "unrated.example": {"rating": {"value": -1, "weight": -1}, "ttl": 3600},
      "late.example": {"rating": {"value": 50, "weight": 40}, "ttl": 3600},
      "fresh.example": {"rating": {"value": 92, "weight": 85}, "ttl": 3600},
      "127.0.0.1": {"rating": {"value": 92, "weight": 85}, "ttl": 3600}},
    "update": {"plugin": {"version": "20110826"}, "rules": )") +
         kSearchRules + "}}";
}

class AnnotationTest : public ::testing::Test {
 protected:
  AnnotationTest()
      : runtime_("XDG_RUNTIME_DIR", runtimeFolder_.path()),
        rating_({"rating", "--data", data_.Write("rating.json", RatingData())}),
        phishing_({"phishing", "--data", data_.Write("phishing.json", R"({"ttl": 600})")}),
        ratingQuery_("ZEL_RATING_QUERY_URL", rating_.base()),
        ratingService_("ZEL_RATING_SERVICE_URL", rating_.base()),
        phishingService_("ZEL_PHISHING_SERVICE_URL", phishing_.base()),
        pages_([this](const HttpRequest& r) { return Page(r); }) {}

  void SetUp() override {
    ASSERT_TRUE(rating_.ok()) << rating_.error();
    ASSERT_TRUE(phishing_.ok()) << phishing_.error();
    ASSERT_EQ(RegisterAddonModule(), S_OK);
  }

  // Closing the browser ends every add-on object; the module then has nothing left and is
  // unloaded, so that the next test starts with a fresh one (which sends the update again).
  void TearDown() override {
    window_.reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleW(AddonModulePath().c_str()), nullptr);
  }

  // Starts the local service with the settings (Control, no pop-ups) and the browser, and waits
  // until the first page has brought the search rule.
  void Start(bool control = true, bool noPopups = false) {
    std::string local = std::string(R"({"properties": {
        "tamurcfg://tamur5/Common/LumvexControl": ")") +
                        (control ? "1" : "0") + R"(",
        "tamurcfg://tamur5/Common/LumvexNoPopups": ")" +
                        (noPopups ? "1" : "0") + R"(",
        "tamurcfg://tamur5/Common/LumvexPhishingFilter": "0"},
      "update": {"rules": )" +
                        kSearchRules + "}}";
    local_ = std::make_unique<Peer>(
        std::vector<std::string>{"local", "--data", data_.Write("local.json", local)});
    ASSERT_TRUE(local_->ok()) << local_->error();
    localPorts_ = std::make_unique<ScopedEnv>("ZEL_LOCAL_PORTS", std::to_string(local_->port()));
    // The rule as an update reply brings it, stored the way the rules store keeps it. (Only the
    // first toolbar of a process sends the update, so later tests of this process get none.)
    Json::Value rules;
    ASSERT_TRUE(ParseJsonText(std::string_view(kSearchRules), &rules));
    CSearchRules store(ZT("res://unused"));
    ASSERT_TRUE(store.ApplyUpdate(rules));
    ASSERT_TRUE(store.Save());
    // As a browser that has run this version before, which keeps the stored rules.
    HKEY zel = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, ZT("Software\\Tamur Software\\ZEL"), &zel),
              ERROR_SUCCESS);
    RegSetValueExW(zel, ZT("AddonVersion"), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(GetBuildVersion()), 9 * sizeof(OLECHAR));
    RegCloseKey(zel);
    window_ = ZelCreateBrowserWindow([this](Tab& tab) { AttachAddon(tab); });
    tab_ = window_->OpenTab();
    // The settings cycle reads the four settings; then a page, long after they are applied.
    ASSERT_TRUE(WaitUntil([&] { return Count(*local_, "/getproperty") >= 4; }));
    ASSERT_TRUE(Load(PageUrl("/start")));
  }

  bool Load(const std::string& address) {
    return window_->Navigate(tab_, Widen(address)) && Idle();
  }
  // Long enough for the page of a hundred thousand anchors under ThreadSanitizer on a busy
  // 2-processor machine (some 20 s there).
  bool Idle() { return window_->WaitUntilIdle(tab_, 60000); }
  std::string PageUrl(const std::string& path) const { return pages_.Url(path); }
  std::string Html() { return Narrow(window_->DocumentHtml(tab_).value_or(ZT(""))); }

  // Runs fn with the tab's current document, on the tab's thread.
  void WithDocument(const std::function<void(IHTMLDocument2*)>& fn) {
    window_->RunOnTab(tab_, [&](Tab& tab) {
      CComPtr<IDispatch> disp;
      tab.Browser()->get_Document(&disp);
      CComQIPtr<IHTMLDocument2> doc(disp);
      ASSERT_TRUE(doc);
      fn(doc);
    });
  }

  // Calls a function of the page's scripts with no arguments, on the tab's thread.
  void CallPage(const OLECHAR* function) {
    WithDocument([&](IHTMLDocument2* doc) {
      CComPtr<IDispatch> script;
      ASSERT_EQ(doc->get_Script(&script), S_OK);
      DISPID id = DISPID_UNKNOWN;
      LPOLESTR names[] = {const_cast<LPOLESTR>(function)};
      ASSERT_EQ(script->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id), S_OK);
      DISPPARAMS none = {nullptr, nullptr, 0, 0};
      CComVariant result;
      ASSERT_EQ(script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
                S_OK);
    });
  }

  // The site keys of each batch request the rating service got, in order.
  std::vector<std::vector<std::string>> Batches() {
    std::vector<std::vector<std::string>> batches;
    for (const Json::Value& r : rating_.Journal()) {
      if (r["target"].asString() != "/v1/rating") continue;
      Json::Value body;
      Json::Reader().parse(r["body"].asString(), body);
      std::vector<std::string> keys;
      for (const Json::Value& k : body["uris"]) keys.push_back(k.asString());
      batches.push_back(keys);
    }
    return batches;
  }

  static size_t Count(const Peer& peer, const std::string& target) {
    size_t n = 0;
    for (const Json::Value& r : peer.Journal()) n += r["target"].asString() == target;
    return n;
  }

  // The page the test's /search serves (set before loading it).
  std::string searchPage;

  ScratchFolder runtimeFolder_;
  ScopedEnv runtime_;  // named mutexes apart from other test processes
  TempRegistry registry_;
  ScratchFolder data_;
  Peer rating_, phishing_;
  std::unique_ptr<Peer> local_;
  ScopedEnv ratingQuery_, ratingService_, phishingService_;
  std::unique_ptr<ScopedEnv> localPorts_;
  LoopbackServer pages_;
  int tab_ = 0;
  std::unique_ptr<BrowserWindow> window_;  // reset first in TearDown: its tabs use the above

 private:
  HttpReply Page(const HttpRequest& r) {
    std::lock_guard<std::mutex> lock(m_);
    if (r.target.rfind("/search", 0) == 0) return HttpReply::Text(200, searchPage, "text/html");
    return HttpReply::Text(200, "<html><body><p>" + r.target + "</p></body></html>", "text/html");
  }

  void AttachAddon(Tab& tab) {
    CComPtr<IUnknown> bar;
    if (SUCCEEDED(CoCreateInstance(CLSID_ZelBar, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&bar)))) {
      EXPECT_EQ(tab.AttachObject(bar, &CLSID_ZelBar), S_OK);
    }
  }

  std::mutex m_;
};

// How often text occurs in html.
inline size_t Occurrences(const std::string& html, const std::string& text) {
  size_t n = 0;
  for (size_t at = html.find(text); at != std::string::npos; at = html.find(text, at + 1)) ++n;
  return n;
}

}  // namespace zel::test
