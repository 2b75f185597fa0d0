// What the toolbar tests share: the add-on's resources and strings, a fresh registry, a private
// folder for named mutexes, a rating service on loopback for the update check, and a browser
// window with a band site in which a band window is made as the add-on object makes it, and the
// platform's browser object held by a test that sets its window and zoom and sees its new tabs.
#pragma once
#include <gtest/gtest.h>
#include <msxml2.h>
#include <windows.h>
#include <zel/browser.h>
#include <zel/http.h>
#include <zel/text.h>
#include <zel/windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/Strings.h"
#include "net/Response.h"
#include "rules/SearchRules.h"
#include "support/LoopbackServer.h"
#include "support/ScopedEnv.h"
#include "support/ScratchFolder.h"
#include "support/TempRegistry.h"
#include "support/TestModules.h"
#include "support/Text.h"
#include "support/Wait.h"
#include "ui/ReflectionWnd.h"

namespace toolbartest {

inline bool NothingInFlight() {
  return ZelLiveHttpRequestCount() == 0 && CResponse::LiveCount() == 0;
}

// The platform's WebBrowser object with its window, optical zoom and new tabs in the test's
// hands: get_HWND gives window, ExecWB reads and sets zoom (or fails unless zoomWorks), and
// navigations to a new tab are recorded. It must outlive every reference given out.
class TestBrowser : public zel::BrowserHolder {
 public:
  struct ZoomCall {
    bool set;
    int value;  // the value set, or the value read
  };

  explicit TestBrowser(HWND window = nullptr) : window(window) {
    browser_.Attach(ZelCreateWebBrowser(this));
  }
  virtual ~TestBrowser() = default;
  TestBrowser(const TestBrowser&) = delete;
  TestBrowser& operator=(const TestBrowser&) = delete;

  operator IWebBrowser2*() const { return browser_; }
  // The references to the browser, the test's own one included.
  int refs() const {
    browser_->AddRef();
    return static_cast<int>(browser_->Release());
  }

  HWND window;
  int zoom = 100;
  bool zoomWorks = true;
  std::vector<zel::OleString> navigations;  // the addresses opened in a new tab
  std::vector<ZoomCall> zoomCalls;

  HWND Window() override { return window; }
  bool CanZoom() override { return zoomWorks; }
  int Zoom() override {
    zoomCalls.push_back({false, zoom});
    return zoom;
  }
  void SetZoom(int percent) override {
    zoom = percent;
    zoomCalls.push_back({true, zoom});
  }
  void OpenInNewTab(const zel::OleString& url, bool) override { navigations.push_back(url); }

 private:
  CComPtr<IWebBrowser2> browser_;
};

// The plain windows that stand for the browser's frame and its band site.
inline void RegisterHostClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = ZT("ZelTestBrowserFrame");
  RegisterClassExW(&wc);
}

struct BrowserWindow {
  HWND frame = nullptr;
  HWND site = nullptr;  // a band site across the top of the frame

  // A frame of 800 x 600 at (x, y), right to left when rtl.
  BrowserWindow(int x, int y, bool rtl = false) {
    RegisterHostClass();
    frame = CreateWindowExW(rtl ? WS_EX_LAYOUTRTL : 0, ZT("ZelTestBrowserFrame"), nullptr,
                            WS_OVERLAPPED | WS_VISIBLE, x, y, 800, 600, nullptr, nullptr, nullptr,
                            nullptr);
    site = CreateWindowExW(0, ZT("ZelTestBrowserFrame"), nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 800,
                           26, frame, nullptr, nullptr, nullptr);
  }
  ~BrowserWindow() {
    if (IsWindow(frame)) DestroyWindow(frame);
  }
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  // The band window as the add-on object makes it (WS_CHILD of the site, over its client area);
  // then the site takes the band's window, the toolbar, as a band site does.
  bool MakeBand(CReflectionWnd& band) const {
    RECT r;
    GetClientRect(site, &r);
    if (!band.Create(site, r, nullptr, WS_CHILD) || !band.toolbar.m_hWnd) return false;
    SetParent(band.toolbar, site);
    return true;
  }
};

// The text of a resource file of the add-on, as the build packs it.
inline std::string SourceFile(const std::string& relative) {
  std::ifstream in(std::filesystem::path(ZEL_SOURCE_DIR) / relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The tooltip the toolbar's button shows, or "(none)".
inline zel::OleString Tooltip(HWND toolbar) {
  WCHAR text[512];
  return ZelGetToolbarTooltip(toolbar, 0, text, 512) < 0 ? ZT("(none)") : zel::OleString(text);
}

class ToolbarTest : public ::testing::Test {
 protected:
  ToolbarTest()
      : runtimeEnv_("XDG_RUNTIME_DIR", runtime_.path()),
        serviceEnv_("ZEL_RATING_SERVICE_URL", server_.Url("")),
        queryEnv_("ZEL_RATING_QUERY_URL", server_.Url("")),
        // A login or phishing check from a popup goes here too: the built-in addresses would be
        // looked up in the real DNS, which may take its five-second timeout.
        accountEnv_("ZEL_ACCOUNT_SERVICE_URL", server_.Url("")),
        phishingEnv_("ZEL_PHISHING_SERVICE_URL", server_.Url("")) {}

  void SetUp() override {
    ASSERT_TRUE(module_.get());
    SetResourceModule(module_.get());
    LoadAllStrings();
  }
  void TearDown() override {
    EXPECT_TRUE(zel::test::PumpUntil(NothingInFlight)) << "requests left behind";
    DestroySearchRules();
    FreeAllStrings();
    SetResourceModule(nullptr);
  }

  // The update requests the rating service has received.
  size_t UpdateRequests() const {
    size_t n = 0;
    for (const auto& r : server_.Requests()) n += r.method == "POST" && r.target == "/v1/update";
    return n;
  }

  // German for the suite's language, through its ini file.
  void ChooseGerman() {
    std::string folder = registry_.folder() + "/suite";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/tamur5.ini") << "[Languages]\r\nEngine=1031\r\n";
    CRegKey key = CreateKey(ZT("SOFTWARE\\TAMUR Software\\Tamur"), HKEY_LOCAL_MACHINE);
    ASSERT_EQ(WriteString(key, ZT("DataFolder"), Widen(folder)), ERROR_SUCCESS);
    LoadAllStrings();
    ASSERT_EQ(GetStringsLanguage(), 1031);
  }

  TempRegistry registry_;
  ScratchFolder runtime_;
  zel::test::ScopedEnv runtimeEnv_;
  zel::test::LoopbackServer server_;
  zel::test::ScopedEnv serviceEnv_, queryEnv_, accountEnv_, phishingEnv_;
  ModuleOwner module_{LoadLibraryW(TestModulePath("zel_testresources.so").c_str())};
};

}  // namespace toolbartest

inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& os, const RECT& r) {
  return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
