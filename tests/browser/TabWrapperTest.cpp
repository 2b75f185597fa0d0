// The tab wrapper on its own: the interfaces it answers, an Invoke that takes whatever the
// caller passes without harm, and the band's state applied through the browser.
#include <exdispid.h>
#include <gtest/gtest.h>
#include <zel/text.h>

#include <vector>

#include "browser/TabWrapper.h"
#include "browser/ZelBarIds.h"
#include "core/ModuleGlobals.h"
#include "support/AddonModule.h"
#include "support/BrowserEvents.h"

namespace {

TEST(TabWrapperTest, AnswersTheEventInterfaces) {
  CTabWrapper tab;
  for (const IID& iid : {IID_IUnknown, IID_IDispatch, DIID_DWebBrowserEvents2}) {
    void* out = nullptr;
    EXPECT_EQ(tab.QueryInterface(iid, &out), S_OK);
    EXPECT_EQ(out, static_cast<DWebBrowserEvents2*>(&tab));
  }
  void* out = &tab;
  EXPECT_EQ(tab.QueryInterface(IID_IWebBrowser2, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(tab.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// The band is shown or hidden through the browser only when its state changes. Each call to the
// browser leaves its mark: the browser window it reports.
TEST(TabWrapperTest, SetEnabledCallsTheBrowserOnlyForAChange) {
  zel::test::BrowserHarness harness;
  const int tab = harness.OpenTab();
  std::vector<bool> called;
  harness.window->RunOnTab(tab, [&](zel::Tab& t) {
    CTabWrapper wrapper;
    wrapper.browser = t.Browser();
    for (bool on : {true, true, false, false, true}) {
      browserWindow = nullptr;
      wrapper.SetEnabled(on);
      called.push_back(browserWindow.load() != nullptr);
    }
  });
  EXPECT_EQ(called, (std::vector<bool>{true, false, true, false, true}));
  EXPECT_EQ(harness.window->BandShown(tab, GuidText(CLSID_ZelBar)), true);
}

TEST(TabWrapperTest, InvokeTakesOddCallsQuietly) {
  CTabWrapper tab;
  DISPPARAMS none{};
  EXPECT_EQ(tab.Invoke(DISPID_BEFORENAVIGATE2, IID_IDispatch, 0, DISPATCH_METHOD, &none, nullptr,
                       nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  for (DISPID id : {DISPID_STATUSTEXTCHANGE, DISPID_COMMANDSTATECHANGE, DISPID_BEFORENAVIGATE2,
                    DISPID_DOCUMENTCOMPLETE, DISPID_WINDOWSTATECHANGED, DISPID_TITLECHANGE, 9999}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(tab.Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(tab.Invoke(id, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              S_OK);
  }

  // BeforeNavigate2 of something that is no browser: nothing changes, the navigation goes on,
  // and Cancel comes back as the value it had, spelled as a proper VARIANT_BOOL.
  for (VARIANT_BOOL given : {VARIANT_BOOL{0}, VARIANT_BOOL{1}, VARIANT_TRUE}) {
    VARIANT_BOOL cancel = given;
    CComVariant url(ZT("http://example.com/"));
    VARIANT args[7];
    for (VARIANT& a : args) VariantInit(&a);
    args[0].vt = VT_BYREF | VT_BOOL;  // Cancel, the last parameter
    args[0].pboolVal = &cancel;
    args[5].vt = VT_BYREF | VT_VARIANT;  // URL
    args[5].pvarVal = &url;
    DISPPARAMS params{args, nullptr, 7, 0};
    EXPECT_EQ(tab.Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                         nullptr, nullptr),
              S_OK);
    EXPECT_EQ(cancel, given ? VARIANT_TRUE : VARIANT_FALSE);
    EXPECT_FALSE(tab.url);
  }
}

TEST(TabWrapperTest, AWrapperThatEndsStopsBeingCurrent) {
  auto tab = std::make_unique<CTabWrapper>();
  {
    CComCritSecLock<CComCriticalSection> guard(moduleLock);
    currentTab = tab.get();
  }
  tab.reset();
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  EXPECT_EQ(currentTab, nullptr);
}

}  // namespace
