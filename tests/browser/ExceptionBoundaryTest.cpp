// Nothing thrown inside the add-on reaches its caller: an allocation that fails anywhere while
// the add-on handles a browser event, makes its object or registers itself ends that call with a
// failure result, and the browser and the add-on go on as before.
#include <exdispid.h>
#include <gtest/gtest.h>
#include <zel/clock.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "browser/AddonFixture.h"
#include "browser/FailingAllocation.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"

namespace zel::test {
namespace {

// A browser event sink that only runs a function; it allocates nothing of its own.
class Hook final : public DWebBrowserEvents2 {
 public:
  explicit Hook(std::function<void(DISPID)> run) : run_(std::move(run)) {}
  HRESULT Connect(IWebBrowser2* browser) {
    CComQIPtr<IConnectionPointContainer> container(browser);
    CComPtr<IConnectionPoint> point;
    if (!container || FAILED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point)))
      return E_FAIL;
    DWORD cookie = 0;
    return point->Advise(static_cast<DWebBrowserEvents2*>(this), &cookie);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != DIID_DWebBrowserEvents2) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<DWebBrowserEvents2*>(this);
    return S_OK;
  }
  // The test owns the hooks and outlives the browser.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    run_(id);
    return S_OK;
  }

 private:
  std::function<void(DISPID)> run_;
};

// The next allocation number to fail after armed_ is hit grows slowly, so that every early
// allocation of a handler fails once and the long tail is still sampled.
int NextAllocation(int n) { return n + 1 + n / 16; }
constexpr int kEnough = 100000;
constexpr int kTries = 3;

class ExceptionBoundaryTest : public AddonBrowserTest {
 protected:
  ExceptionBoundaryTest() {
    // The first hook gets each event just before the add-on, the second one just after it.
    beforeAddon_ = [this](Tab& tab) { EXPECT_EQ(arm_.Connect(tab.Browser()), S_OK); };
    afterAddon_ = [this](Tab& tab) { EXPECT_EQ(disarm_.Connect(tab.Browser()), S_OK); };
  }

  // Makes the n-th allocation of the add-on's handling of the events `id` that trigger brings
  // fail (counted over all of them); whether trigger brought such an event and their handling
  // reached that allocation.
  bool FailsInside(DISPID id, int n, const std::function<void()>& trigger) {
    target_ = id;
    left_ = n;
    reached_ = false;
    seen_ = false;
    trigger();
    EXPECT_TRUE(seen_) << "event " << id << " did not come";
    return reached_;
  }

  // The thread of the tab whose events count.
  void Watch(int tab) {
    ASSERT_TRUE(Window().RunOnTab(tab, [this](Tab&) { thread_ = GetCurrentThreadId(); }));
  }

  Hook arm_{[this](DISPID id) {
    if (id == target_ && GetCurrentThreadId() == thread_ && left_ > 0) FailAllocation(left_);
  }};
  Hook disarm_{[this](DISPID id) {
    // Disarmed first: this hook allocates nothing while an armed failure is still waiting.
    int left = 0;
    const bool failed = AllocationFailed(&left);
    if (id != target_ || GetCurrentThreadId() != thread_ || left_ == 0) return;
    seen_ = true;
    left_ = left;
    if (failed) reached_ = true;
  }};
  std::atomic<DWORD> thread_{0};
  std::atomic<DISPID> target_{0};
  std::atomic<int> left_{0};
  std::atomic<bool> reached_{false}, seen_{false};
};

TEST_F(ExceptionBoundaryTest, AnAllocationThatFailsInAnEventHandlerStaysInsideTheAddon) {
  ScopedEnv saveAlways("ZEL_CACHE_SAVE_INTERVAL_MS", "1");  // a save at every DownloadComplete
  int tab = OpenTab();
  Watch(tab);
  int page = 0;
  auto load = [&] {
    ZelAdvanceClock(10);  // the save is due
    ASSERT_TRUE(Load(tab, PageUrl("/p" + std::to_string(++page))));
  };
  for (DISPID event : {DISPID_BEFORENAVIGATE2, DISPID_DOWNLOADCOMPLETE, DISPID_DOCUMENTCOMPLETE}) {
    SCOPED_TRACE(event);
    // A run that does not reach the n-th allocation is tried again a few times: what the
    // handler allocates depends on what the replies before it left (a save with nothing changed
    // allocates nothing), and those race with the page under load.
    int n = 1, misses = 0;
    while (n < kEnough && misses < kTries) {
      if (FailsInside(event, n, load)) {
        n = NextAllocation(n);
        misses = 0;
      } else {
        ++misses;
      }
    }
    // The handler allocates, so the failure was met at least once; and it ran to its end.
    EXPECT_GT(n, 1);
    EXPECT_LT(n, kEnough);
  }

  // The browser and the add-on go on: a new page is checked and rated as ever.
  const std::string last = PageUrl("/last");
  ASSERT_TRUE(Load(tab, last));
  EXPECT_EQ(Image(tab), kRatedImage);
  EXPECT_EQ(PhishingChecks().back(), last);
}

// The cache's sweeper thread: a sweep that runs out of memory while it removes expired entries
// ends that sweep, not the thread (which would end the browser); the browser and the add-on go
// on.
TEST_F(ExceptionBoundaryTest, AnAllocationThatFailsInASweepEndsOnlyThatSweep) {
  ScopedEnv sweepOften("ZEL_SWEEP_INTERVAL_MS", "20");
  ScopedEnv noSettingsCycle("ZEL_SETTINGS_INTERVAL_MS", "4294967295");  // none while it waits
  ScopedEnv saveAlways("ZEL_CACHE_SAVE_INTERVAL_MS", "1");
  int tab = OpenTab();
  ASSERT_TRUE(Load(tab, PageUrl("/first")));  // its rating and verdict go into the cache
  // The same page again saves them: with nothing pending, the sweep's removals are new
  // pending writes, which allocate.
  ZelAdvanceClock(10);
  ASSERT_TRUE(Load(tab, PageUrl("/first")));
  // The sweeper is the only thread of the add-on's own that allocates while the settings cycle
  // waits.
  FailAllocationInThreadsOf("qndLumvexIE", 1);
  ZelAdvanceClock(3601 * 1000);  // both have expired: the next sweep removes them
  EXPECT_TRUE(WaitUntil([] { return AllocationFailedInThreads(); }))
      << "no sweep allocated while removing the expired entries";
  FailAllocationInThreadsOf("qndLumvexIE", 0);

  const std::string last = PageUrl("/last");
  ASSERT_TRUE(Load(tab, last));
  EXPECT_EQ(Image(tab), kRatedImage);
  EXPECT_EQ(PhishingChecks().back(), last);
}

// The calls whose result the caller reads: whichever of its allocations fails, each gives
// E_OUTOFMEMORY or, where the failed part may be missing (the start-up), S_OK; and it works again
// once memory is back, leaving nothing behind that keeps the module loaded.
TEST_F(ExceptionBoundaryTest, AnAllocationThatFailsInTheModulesEntryPointsIsTheirFailure) {
  ModuleOwner module(LoadLibraryW(AddonModulePath().c_str()));
  ASSERT_NE(module.get(), nullptr);
  auto registerServer =
      reinterpret_cast<HRESULT (*)()>(GetProcAddress(module.get(), "DllRegisterServer"));
  ASSERT_NE(registerServer, nullptr);
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
  };
  const Case cases[] = {
      // The first object of the process: the start-up runs inside, and the teardown at its end.
      {"the class factory",
       [] {
         CComPtr<IUnknown> bar;
         return CoCreateInstance(CLSID_ZelBar, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                 reinterpret_cast<void**>(&bar));
       }},
      {"DllRegisterServer", registerServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int failures = 0, n = 1;
    for (; n < kEnough; n = NextAllocation(n)) {
      FailAllocation(n);
      const HRESULT hr = c.call();
      const bool reached = AllocationFailed();
      EXPECT_TRUE(hr == S_OK || (reached && hr == E_OUTOFMEMORY)) << "allocation " << n;
      if (!reached) break;
      if (hr == E_OUTOFMEMORY) ++failures;
    }
    EXPECT_GT(failures, 0);
    EXPECT_LT(n, kEnough);
  }
  // No registry batch was left open on this thread: another thread's registry call goes through.
  auto done = std::make_shared<std::promise<LSTATUS>>();
  std::thread([done] {
    CRegKey key;
    done->set_value(key.Open(HKEY_CURRENT_USER, kZelKeyPath, KEY_READ));
  }).detach();
  auto result = done->get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(result.get(), ERROR_SUCCESS);
}

}  // namespace
}  // namespace zel::test
