// The whole add-on in a browser, as a user has it: the real module registered in a fresh
// registry and loaded through it, one add-on object attached to every tab of the platform's
// browser, the reference rating and phishing services and a local security service on
// loopback, and pages served by the test.
//
// The pages of 127.0.0.1 have the site key "127.0.0.1"; the rating service rates it green with
// many votes (button image 3). The same server also plays every other site (SiteUrl), as the
// proxy the platform's requests go through; the phishing service lists "http://phish.example/".
#pragma once
#include <gtest/gtest.h>
#include <json/json.h>
#include <zel/browser.h>
#include <zel/text.h>
#include <zel/windows.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser/ZelBar.h"
#include "core/Helpers.h"
#include "core/ModuleGlobals.h"
#include "core/SystemTime.h"
#include "rating/RatingStorage.h"
#include "rating/SiteRating.h"
#include "support/AddonModule.h"
#include "support/LocalService.h"
#include "support/LoopbackServer.h"
#include "support/Peer.h"
#include "support/ScopedEnv.h"
#include "support/ScratchFolder.h"
#include "support/TempRegistry.h"
#include "support/Text.h"
#include "zel_gpb.pb.h"

namespace zel::test {

inline constexpr const char* kRatingData = R"({
  "ratings": {"127.0.0.1": {"rating": {"value": 92, "weight": 85}, "ttl": 3600}}
})";
inline constexpr const char* kPhishingData = R"({"ttl": 600, "urls": ["http://phish.example/"]})";
inline constexpr int kRatedImage = 3;  // green, three bars

// Whether a tab gets a second object of the add-on's class as its helper object, and when.
enum class HelperObject { kNone, kFirst, kAfter };

class AddonBrowserTest : public ::testing::Test {
 protected:
  AddonBrowserTest()
      : rating_({"rating", "--data", data_.Write("rating.json", kRatingData)}),
        phishing_({"phishing", "--data", data_.Write("phishing.json", kPhishingData)}),
        ratingQuery_("ZEL_RATING_QUERY_URL", rating_.base()),
        ratingService_("ZEL_RATING_SERVICE_URL", rating_.base()),
        phishingService_("ZEL_PHISHING_SERVICE_URL", phishing_.base()),
        pages_([this](const HttpRequest& r) { return Page(r); }),
        proxy_("http_proxy", "http://" + pages_.HostPort()) {}

  void SetUp() override {
    ASSERT_TRUE(rating_.ok()) << rating_.error();
    ASSERT_TRUE(phishing_.ok()) << phishing_.error();
    ASSERT_EQ(RegisterAddonModule(), S_OK);
  }

  // Closing the browser ends every add-on object; the module then has nothing left and is
  // unloaded, so that the next test starts with a fresh one.
  void TearDown() override { CloseWindow(); }
  // Unless the test holds the module itself (held).
  void CloseWindow(bool held = false) {
    window_.reset();
    CoFreeUnusedLibraries();
    if (!held) {
      EXPECT_EQ(GetModuleHandleW(AddonModulePath().c_str()), nullptr);
    }
  }

  // The browser window, made on first use, so that a test can set the local service's
  // properties first.
  BrowserWindow& Window() {
    if (!window_) {
      window_ = ZelCreateBrowserWindow([this](Tab& tab) { AttachAddon(tab); });
    }
    return *window_;
  }

  // A new tab (shown), its add-on attached.
  int OpenTab() { return Window().OpenTab(); }
  // Navigates the tab and waits until it is idle, replies of the add-on's requests included.
  bool Load(int tab, const std::string& address) {
    return Window().Navigate(tab, Widen(address)) && Window().WaitUntilIdle(tab, 20000);
  }
  std::string PageUrl(const std::string& path) const { return pages_.Url(path); }
  static std::string SiteUrl(const std::string& host, const std::string& path = "/") {
    return "http://" + host + path;
  }

  // An entry that an earlier session left in the registry copy of the cache, written before
  // the browser starts; the add-on reads it at its start-up. Valid for an hour.
  void CacheBeforeStart(const zel::OleString& key, int value, bool visited) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    auto record = std::make_unique<CSiteRating>();
    record->value = value;
    record->weight = 85;
    record->visited = visited;
    record->ratingExpires = SystemTimeAfter(now, 3600);
    CRatingStorage storage;
    storage.Insert(CComBSTR(key.c_str()), std::move(record));
    ASSERT_TRUE(storage.Save());
    // Saved by this very version, which therefore keeps it.
    CRegKey zel;
    ASSERT_EQ(zel.Create(HKEY_CURRENT_USER, kZelKeyPath), ERROR_SUCCESS);
    const OLECHAR* version = GetBuildVersion();
    ASSERT_EQ(RegSetValueExW(zel, ZT("AddonVersion"), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(version), 9 * sizeof(OLECHAR)),
              ERROR_SUCCESS);
  }

  // The tab's toolbar as the platform shows it.
  HWND Toolbar(int tab) {
    std::lock_guard<std::mutex> lock(m_);
    return toolbars_[tab];
  }
  int Image(int tab) {
    ZEL_TOOLBAR_BUTTON button{};
    return ZelGetToolbarButton(Toolbar(tab), 0, &button) ? button.image : -1;
  }
  bool ToolbarEnabled(int tab) {
    ZEL_WINDOW_STATE state{};
    return ZelGetWindowState(Toolbar(tab), &state) && state.enabled;
  }
  std::optional<bool> BandShown(int tab) { return Window().BandShown(tab, GuidText(CLSID_ZelBar)); }

  // The single-site rating requests the rating service got, as the journal records them.
  std::vector<Json::Value> RatingRequestEntries() {
    std::vector<Json::Value> requests;
    for (const Json::Value& r : rating_.Journal()) {
      if (r["target"].asString().rfind("/v2/rating/", 0) == 0) requests.push_back(r);
    }
    return requests;
  }
  // Their targets.
  std::vector<std::string> RatingRequests() {
    std::vector<std::string> targets;
    for (const Json::Value& r : RatingRequestEntries()) targets.push_back(r["target"].asString());
    return targets;
  }
  // The addresses the phishing service was asked about, in order.
  std::vector<std::string> PhishingChecks() {
    std::vector<std::string> urls;
    for (const Json::Value& r : phishing_.Journal()) {
      zel_gpb::All::Phishing::Request request;
      std::string body =
          r.isMember("body_hex") ? Unhex(r["body_hex"].asString()) : r["body"].asString();
      if (request.ParseFromString(body)) urls.push_back(request.url());
    }
    return urls;
  }

  std::function<void(Tab&)> beforeAddon_, afterAddon_;
  HelperObject helperObject_ = HelperObject::kNone;
  TempRegistry registry_;
  TestLocalService local_;
  ScratchFolder data_;
  Peer rating_;
  Peer phishing_;
  ScopedEnv ratingQuery_, ratingService_, phishingService_;
  LoopbackServer pages_;
  ScopedEnv proxy_;

 private:
  HttpReply Page(const HttpRequest& r) {
    // A proxied request names the whole address; the path is what the page depends on.
    std::string path = r.target;
    if (path.rfind("http://", 0) == 0) {
      size_t slash = path.find('/', 7);
      path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    if (path == "/redirect") return HttpReply::Redirect(302, pages_.Url("/b"));
    if (path == "/frames") {
      return HttpReply::Text(
          200, "<html><body><p>outer</p><iframe src=\"/a\"></iframe></body></html>", "text/html");
    }
    return HttpReply::Text(200, "<html><body><p>" + path + "</p></body></html>", "text/html");
  }

  // The add-on's object as the toolbar's band. The hooks run on the tab's thread just before
  // and after the add-on joins the tab, so that what they connect to the browser's events gets
  // each event just before and after the add-on. With a helper object, a second object of the
  // class joins the tab as the browser's helper object, before or after the band.
  void AttachAddon(Tab& tab) {
    CComPtr<IUnknown> bar, helper;
    if (FAILED(CoCreateInstance(CLSID_ZelBar, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&bar))) ||
        (helperObject_ != HelperObject::kNone &&
         FAILED(CoCreateInstance(CLSID_ZelBar, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                 reinterpret_cast<void**>(&helper)))))
      return;
    if (helperObject_ == HelperObject::kFirst) {
      EXPECT_EQ(tab.AttachObject(helper, nullptr), S_OK);
    }
    if (beforeAddon_) beforeAddon_(tab);
    EXPECT_EQ(tab.AttachObject(bar, &CLSID_ZelBar), S_OK);
    if (afterAddon_) afterAddon_(tab);
    if (helperObject_ == HelperObject::kAfter) {
      EXPECT_EQ(tab.AttachObject(helper, nullptr), S_OK);
    }
    HWND toolbar = nullptr;
    CComQIPtr<IOleWindow>(bar)->GetWindow(&toolbar);
    std::lock_guard<std::mutex> lock(m_);
    toolbars_[tab.Id()] = toolbar;
    firstSited_[tab.Id()] = helperObject_ == HelperObject::kFirst ? helper.p : bar.p;
  }
  static std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
  }

  std::mutex m_;
  std::map<int, HWND> toolbars_;

 protected:
  // The object of each tab that was given its site first; the tab holds it until it closes.
  std::map<int, IUnknown*> firstSited_;

 private:
  std::unique_ptr<BrowserWindow> window_;  // last: its tabs use everything above
};

}  // namespace zel::test
