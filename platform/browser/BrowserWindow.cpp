// The browser window and its tabs: one user-interface thread per tab.
#include <msxml2.h>
#include <shlobj.h>
#include <zel/browser.h>
#include <zel/dom.h>
#include <zel/http.h>
#include <zel/text.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "../user/MessageQueue.h"
#include "BandSite.h"
#include "TabWindow.h"
#include "WebBrowser.h"

namespace zel::browser {
namespace {

class BrowserWindowImpl;

zel::OleString ClsidText(const CLSID& clsid) {
  OLECHAR text[40];
  StringFromGUID2(clsid, text, 40);
  return text;
}

// One tab: its window, browser, site and attached add-ons. Start, Teardown and the changes to its
// state run on the tab's own thread, so the plain members have no lock; BrowserWindowImpl gets
// there through SendToThread or Post. id_, origin_ and, once Start has run, thread_ stay fixed and
// can be read from elsewhere.
class TabImpl final : public Tab, public TabContext {
 public:
  TabImpl(int id, BrowserWindowImpl* window, TabOrigin origin)
      : id_(id), window_(window), origin_(origin) {}

  // On the tab's thread.
  void Start() {
    thread_ = GetCurrentThreadId();
    hwnd_ = CreateTabWindow();
    browser_ = CWebBrowser::CreateTop(this);
    site_ = new CBandSite(this, browser_);
  }
  // Runs on the tab's thread after its message loop has ended. Add-ons are unsited while browser
  // and site still work, then both are closed, and the window goes last. The wait for background
  // jobs is bounded: 3000 rounds of 10 ms, about 30 seconds, after which teardown goes on
  // regardless.
  void Teardown() {
    for (auto& waiter : idleWaiters_) waiter->set_value(false);
    idleWaiters_.clear();
    std::vector<Attached> attached;
    // Swapped out first so that a ShowBand call made by an add-on from within SetSite(nullptr)
    // finds an empty list instead of the one being walked.
    attached.swap(attached_);
    // The last one attached goes first, as in any teardown.
    for (auto a = attached.rbegin(); a != attached.rend(); ++a) {
      CComQIPtr<IObjectWithSite> withSite(a->object);
      if (withSite) withSite->SetSite(nullptr);
    }
    attached.clear();
    browser_->Close();
    site_->Close();
    // Background work of the tab's pages stops soon once cancelled; wait for it before the
    // thread's queue goes.
    for (int i = 0; i < 3000 && jobs_->load() > 0; ++i) Sleep(10);
    site_.Release();
    browser_.Release();
    DestroyTabWindow(hwnd_);
    hwnd_ = nullptr;
  }
  DWORD thread() const { return thread_; }
  TabOrigin origin() const { return origin_; }
  void SetVisible(bool visible) {
    visible_ = visible;
    ShowTabWindow(hwnd_, visible);
  }
  void FireWindowState(DWORD flags, DWORD mask) {
    // Event arguments are stored last to first, as IDispatch wants them: the mask, the second
    // parameter, is at index 0 and the flags at index 1.
    VARIANTARG args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_I4;
    args[0].lVal = static_cast<LONG>(mask);
    args[1].vt = VT_I4;
    args[1].lVal = static_cast<LONG>(flags);
    browser_->FireEvent(DISPID_WINDOWSTATECHANGED, args, 2);
  }
  // Nothing means a malformed CLSID or a band ShowBand was never called for; false means it was
  // last hidden. The text is parsed and written out again so that lower-case hex digits find the
  // same key.
  std::optional<bool> BandShown(const zel::OleString& clsidText) {
    CLSID clsid;
    if (FAILED(CLSIDFromString(clsidText.c_str(), &clsid))) return std::nullopt;
    auto it = bands_.find(ClsidText(clsid));
    if (it == bands_.end()) return std::nullopt;
    return it->second;
  }

  // Tab
  int Id() const override { return id_; }
  IWebBrowser2* Browser() override { return browser_; }
  IUnknown* Site() override { return static_cast<IOleWindow*>(site_.p); }
  HWND Window() override { return hwnd_; }
  HRESULT AttachObject(IUnknown* object, const CLSID* clsid) override {
    CComQIPtr<IObjectWithSite> withSite(object);
    if (!withSite) return E_NOINTERFACE;
    // Recorded before SetSite, so that a ShowBand call the add-on makes from within it already
    // finds the object. An object without a CLSID is kept under CLSID_NULL and is still unsited in
    // Teardown.
    attached_.push_back({object, clsid ? *clsid : CLSID_NULL});
    return withSite->SetSite(Site());
  }
  bool Idle() override {
    // Idle takes three things: no load under way, no HTTP request pending for this thread and an
    // empty message queue. PM_NOREMOVE leaves a waiting message for the loop.
    if (loading_ > 0 || ZelPendingHttpRequests(thread_) > 0) return false;
    MSG msg;
    return !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  }
  // On the tab's thread: waiter is told true as soon as the tab is idle, false if it ends first.
  void WhenIdle(std::shared_ptr<std::promise<bool>> waiter) {
    if (Idle())
      waiter->set_value(true);
    else
      idleWaiters_.push_back(std::move(waiter));
  }
  // The tab's loop calls this whenever its queue has run dry, the moment a load's last message
  // may have made it idle.
  void TellIdleWaiters() {
    if (idleWaiters_.empty() || !Idle()) return;
    for (auto& waiter : idleWaiters_) waiter->set_value(true);
    idleWaiters_.clear();
  }

  // TabContext
  bool Visible() override { return visible_; }
  int Zoom() override { return zoom_; }
  void SetZoom(int percent) override {
    zoom_ = percent;
    SetThreadTabZoom(percent);  // for the controls this tab's add-ons create from now on
  }
  void ShowBand(const CLSID& clsid, bool show) override {
    bands_[ClsidText(clsid)] = show;
    for (auto& a : attached_) {
      if (a.clsid != clsid) continue;
      CComQIPtr<IDockingWindow> band(a.object);
      if (band) band->ShowDW(show ? TRUE : FALSE);
    }
  }
  void OpenInNewTab(const zel::OleString& url, bool background, bool byPage) override;
  void LoadingChanged(int delta) override { loading_ += delta; }
  std::shared_ptr<std::atomic<int>> Jobs() override { return jobs_; }

 private:
  struct Attached {
    CComPtr<IUnknown> object;
    CLSID clsid;
  };

  const int id_;
  BrowserWindowImpl* window_;
  const TabOrigin origin_;
  DWORD thread_ = 0;
  HWND hwnd_ = nullptr;
  CComPtr<CWebBrowser> browser_;
  CComPtr<CBandSite> site_;
  std::vector<Attached> attached_;
  std::map<zel::OleString, bool> bands_;
  int zoom_ = 100;
  bool visible_ = false;
  int loading_ = 0;
  std::vector<std::shared_ptr<std::promise<bool>>> idleWaiters_;
  std::shared_ptr<std::atomic<int>> jobs_ = std::make_shared<std::atomic<int>>(0);
};

// The window is a map of tabs, each with a thread of its own. m_ guards tabs_, nextId_ and
// selected_ and is let go before anything is sent to a tab or joined, because code on a tab's
// thread may call back into the window and would then wait for m_ for good.
class BrowserWindowImpl final : public BrowserWindow {
 public:
  explicit BrowserWindowImpl(TabInitializer init) : init_(std::move(init)) {}
  ~BrowserWindowImpl() override {
    for (int id : Tabs()) CloseTab(id);
  }

  int OpenTab(bool select) override { return OpenTabFrom(select, TabOrigin::kOpenTab); }

  // Builds the tab on a new thread and returns once it is ready for use. The tab enters tabs_
  // after Start is done, then the initializer runs on it, and only then is it selected, so
  // whatever the initializer attaches is there before the first window state event.
  int OpenTabFrom(bool select, TabOrigin origin) {
    auto record = std::make_shared<Record>();
    {
      std::lock_guard<std::mutex> lock(m_);
      record->tab = std::make_unique<TabImpl>(++nextId_, this, origin);
    }
    auto ready = std::make_shared<std::promise<void>>();
    std::future<void> started = ready->get_future();
    TabImpl* tab = record->tab.get();
    record->thread = std::thread([tab, ready] {
      CoInitialize(nullptr);
      zel::user::EnsureQueue();
      tab->Start();
      ready->set_value();
      MSG msg;
      for (;;) {
        // Peeking first shows when the queue runs dry, the moment to tell the waiters, before
        // GetMessageW blocks. PeekMessageW reports WM_QUIT like any other message, so it needs the
        // check below, while GetMessageW returns 0 for it.
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          tab->TellIdleWaiters();
          if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
        } else if (msg.message == WM_QUIT) {
          break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      tab->Teardown();
      CoUninitialize();
    });
    started.wait();
    const int id = tab->Id();
    {
      std::lock_guard<std::mutex> lock(m_);
      tabs_[id] = record;
    }
    if (init_) RunOnTab(id, init_);
    if (select) SelectTab(id);
    return id;
  }

  bool SelectTab(int id) override {
    // The records are copied out under the lock and keep both tabs' objects alive while the events
    // are sent without it.
    std::shared_ptr<Record> shown, hidden;
    {
      std::lock_guard<std::mutex> lock(m_);
      auto it = tabs_.find(id);
      if (it == tabs_.end()) return false;
      if (selected_ == id) return true;
      auto old = tabs_.find(selected_);
      if (old != tabs_.end()) hidden = old->second;
      shown = it->second;
      selected_ = id;
    }
    // The tab that goes is told first, then the one that comes; both before this returns.
    constexpr DWORD both = OLECMDIDF_WINDOWSTATE_USERVISIBLE | OLECMDIDF_WINDOWSTATE_ENABLED;
    if (hidden) {
      TabImpl* t = hidden->tab.get();
      zel::user::SendToThread(t->thread(), [t] {
        t->SetVisible(false);
        t->FireWindowState(OLECMDIDF_WINDOWSTATE_ENABLED, both);
      });
    }
    TabImpl* t = shown->tab.get();
    zel::user::SendToThread(t->thread(), [t] {
      t->SetVisible(true);
      t->FireWindowState(both, both);
    });
    return true;
  }

  // Takes the tab out of the map first, so no new call finds it, then has its loop quit and waits
  // for the thread, Teardown included. Returns false for an unknown id and when called on the
  // tab's own thread, which cannot join itself.
  bool CloseTab(int id) override {
    std::shared_ptr<Record> record;
    int next = 0;
    {
      std::lock_guard<std::mutex> lock(m_);
      auto it = tabs_.find(id);
      if (it == tabs_.end() || it->second->tab->thread() == GetCurrentThreadId()) return false;
      record = it->second;
      auto after = tabs_.erase(it);
      if (selected_ == id) {
        // The next tab in id order takes over, or the last one if there is none after it. With
        // tabs 1, 2 and 3, closing a selected 2 selects 3, and closing a selected 3 selects 2. 0
        // stands for no tab, as ids start at 1.
        selected_ = 0;
        if (after != tabs_.end())
          next = after->first;
        else if (!tabs_.empty())
          next = tabs_.rbegin()->first;
      }
    }
    zel::user::PostTask(record->tab->thread(), [] { PostQuitMessage(0); });
    record->thread.join();
    if (next) SelectTab(next);
    return true;
  }

  std::vector<int> Tabs() override {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<int> ids;
    for (auto& t : tabs_) ids.push_back(t.first);
    return ids;
  }

  int SelectedTab() override {
    std::lock_guard<std::mutex> lock(m_);
    return selected_;
  }

  bool RunOnTab(int id, const std::function<void(Tab&)>& fn) override {
    std::shared_ptr<Record> record = Find(id);
    if (!record) return false;
    TabImpl* tab = record->tab.get();
    // fn and the callers' locals are captured by reference, which needs SendToThread to return
    // only when fn has run; the methods below read their results right after it.
    return zel::user::SendToThread(tab->thread(), [&] { fn(*tab); });
  }

  bool PostToTab(int id, std::function<void(Tab&)> fn) override {
    std::shared_ptr<Record> record = Find(id);
    return record && Post(record, [fn = std::move(fn)](TabImpl& t) { fn(t); });
  }

  bool Navigate(int id, const zel::OleString& url) override {
    HRESULT hr = E_FAIL;
    bool ran = RunOnTab(id, [&](Tab& t) {
      hr = t.Browser()->Navigate(CComBSTR(url), nullptr, nullptr, nullptr, nullptr);
    });
    return ran && SUCCEEDED(hr);
  }

  bool WaitUntilIdle(int id, DWORD timeoutMs) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::shared_ptr<Record> record = Find(id);
    if (!record) return false;
    // Shared, because after a timeout the tab may still hold the promise in idleWaiters_ and set
    // it when nobody waits any more.
    auto idle = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = idle->get_future();
    if (!Post(record, [idle](TabImpl& t) { t.WhenIdle(idle); })) return false;
    // The tab's loop tells the moment it is idle. A change to idle that no message of the tab
    // follows (a count let go from another thread) is caught by a look every 50 ms.
    for (;;) {
      // Each wait ends at the deadline at the latest: a 120 ms timeout is waited in steps of about
      // 50, 50 and 20 ms.
      const auto until = std::min(deadline, Clock::now() + std::chrono::milliseconds(50));
      if (answer.wait_until(until) == std::future_status::ready) {
        try {
          return answer.get();
        } catch (const std::future_error&) {
          return false;  // the tab's thread ended with the task unrun
        }
      }
      if (Clock::now() >= deadline) return false;
      if (!Post(record, [](TabImpl& t) { t.TellIdleWaiters(); })) return false;
    }
  }

  std::optional<zel::OleString> LocationUrl(int id) override {
    std::optional<zel::OleString> url;
    RunOnTab(id, [&](Tab& t) {
      CComBSTR s;
      t.Browser()->get_LocationURL(&s);
      url = zel::OleString(s.View());
    });
    return url;
  }

  std::optional<zel::OleString> DocumentHtml(int id) override {
    std::optional<zel::OleString> html;
    RunOnTab(id, [&](Tab& t) {
      CComPtr<IDispatch> d;
      t.Browser()->get_Document(&d);
      CComQIPtr<IHTMLDocument2> doc(d);
      CComBSTR s;
      // With no HTML document s stays empty, so the answer is an empty string; nothing is returned
      // only if the tab could not be reached.
      if (doc) ZelGetDocumentHtml(doc, &s);
      html = zel::OleString(s.View());
    });
    return html;
  }

  std::optional<int> Zoom(int id) override {
    std::optional<int> zoom;
    RunOnTab(id, [&](Tab& t) { zoom = static_cast<TabImpl&>(t).Zoom(); });
    return zoom;
  }

  bool SetZoom(int id, int percent) override {
    if (percent < 10 || percent > 1000) return false;
    return RunOnTab(id, [&](Tab& t) { static_cast<TabImpl&>(t).SetZoom(percent); });
  }

  std::optional<TabOrigin> Origin(int id) override {
    std::shared_ptr<Record> record = Find(id);
    if (!record) return std::nullopt;
    return record->tab->origin();
  }

  std::optional<bool> BandShown(int id, const zel::OleString& clsidText) override {
    std::optional<bool> shown;
    RunOnTab(id, [&](Tab& t) { shown = static_cast<TabImpl&>(t).BandShown(clsidText); });
    return shown;
  }

 private:
  struct Record {
    std::unique_ptr<TabImpl> tab;
    std::thread thread;
  };

  std::shared_ptr<Record> Find(int id) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = tabs_.find(id);
    return it == tabs_.end() ? nullptr : it->second;
  }

  // Runs fn on the tab's thread after what is queued there. The record keeps the tab object
  // alive for as long as the task exists.
  static bool Post(const std::shared_ptr<Record>& record, std::function<void(TabImpl&)> fn) {
    return zel::user::PostTask(record->tab->thread(),
                               [record, fn = std::move(fn)] { fn(*record->tab); });
  }

  TabInitializer init_;
  std::mutex m_;
  std::map<int, std::shared_ptr<Record>> tabs_;
  int nextId_ = 0;
  int selected_ = 0;
};

void TabImpl::OpenInNewTab(const zel::OleString& url, bool background, bool byPage) {
  BrowserWindowImpl* window = window_;
  int id = window->OpenTabFrom(!background, byPage ? TabOrigin::kPage : TabOrigin::kNavigate);
  // Posted, not sent, so this tab does not wait for the navigation to begin; url is copied because
  // the caller's string may be gone by then.
  if (id)
    window->PostToTab(id, [url](Tab& t) {
      t.Browser()->Navigate(CComBSTR(url), nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace
}  // namespace zel::browser

std::unique_ptr<zel::BrowserWindow> ZelCreateBrowserWindow(zel::TabInitializer initializer) {
  return std::make_unique<zel::browser::BrowserWindowImpl>(std::move(initializer));
}
