// Browsers in tests: a DWebBrowserEvents2 sink that records every event as it arrived, and a
// browser window whose tabs each get one.
//
//   zel::test::BrowserHarness h;
//   int tab = h.OpenTab();
//   h.window->Navigate(tab, Widen(server.Url("/")));
//   ASSERT_TRUE(h.window->WaitUntilIdle(tab, 10000));
//   EXPECT_EQ(h.Events(tab)->Ids(), (std::vector<DISPID>{250, 106, 252, 113, 104, 259}));
#pragma once
#include <atlbase.h>
#include <exdisp.h>
#include <mshtml.h>
#include <zel/browser.h>
#include <zel/text.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel::test {

struct RecordedEvent {
  DISPID id = 0;
  // The arguments as Invoke got them, in its (reverse) order: args[0] is the last parameter.
  std::vector<VARTYPE> types;     // each argument's vt as passed (VT_BYREF included)
  std::vector<CComVariant> args;  // their values, by-reference ones read through
  IDispatch* browser = nullptr;   // the pDisp argument, for identity only (not held)
  bool frame = false;             // pDisp's get_Parent answered IHTMLDocument2
  std::string url;                // the URL argument of the navigation events, as UTF-8

  // The i-th parameter in declaration order.
  const CComVariant& Param(size_t i) const { return args[args.size() - 1 - i]; }
};

class EventRecorder final : public DWebBrowserEvents2 {
 public:
  static CComPtr<EventRecorder> Create();

  // Connects to browser's DWebBrowserEvents2 (on the browser's thread).
  HRESULT Advise(IWebBrowser2* browser);
  HRESULT Unadvise();

  std::vector<RecordedEvent> Events() const;
  std::vector<DISPID> Ids() const;
  // The events with that id.
  std::vector<RecordedEvent> Of(DISPID id) const;
  void Clear();
  // Waits until done(events) is true or the timeout passed.
  bool WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Answers for the cancellable events (run on the browser's thread); false when unset.
  void SetCancelNavigation(std::function<bool(const RecordedEvent&)> f);
  void SetCancelError(std::function<bool(const RecordedEvent&)> f);
  // Runs after an event was recorded, on the browser's thread.
  void SetOnEvent(std::function<void(const RecordedEvent&)> f);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

 private:
  EventRecorder() = default;
  ~EventRecorder() = default;

  std::atomic<ULONG> refs_{0};
  mutable std::mutex m_;
  std::vector<RecordedEvent> events_;
  std::function<bool(const RecordedEvent&)> cancelNavigation_, cancelError_;
  std::function<void(const RecordedEvent&)> onEvent_;
  CComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

// A browser window whose every tab has an EventRecorder on its top-level browser.
class BrowserHarness {
 public:
  // extraInit runs on each new tab's thread after the recorder is connected.
  explicit BrowserHarness(TabInitializer extraInit = {});
  ~BrowserHarness();

  int OpenTab(bool select = true) { return window->OpenTab(select); }
  EventRecorder* Events(int tab);
  // Navigates and waits until the tab is idle.
  bool Load(int tab, const zel::OleString& url,
            std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The text of the tab's document (ZelGetDocumentHtml), as UTF-8.
  std::string Html(int tab);
  // Runs fn on the tab's thread with the tab's top-level document (null when there is none).
  void OnDocument(int tab, const std::function<void(IHTMLDocument2*)>& fn);
  // Runs fn on the tab's thread with the element of that id in the top-level document (null
  // when there is none).
  void OnElement(int tab, const OLECHAR* id, const std::function<void(IHTMLElement*)>& fn);

  std::unique_ptr<BrowserWindow> window;

 private:
  std::mutex m_;
  std::map<int, CComPtr<EventRecorder>> recorders_;
};

}  // namespace zel::test
