// The WebBrowser control in a container of the test's own: creation, embedding and in-place
// activation, the page written into about:blank, the host's say over the look, the keys and the
// context menu, and the navigations that pages start.
#include <exdispid.h>
#include <gtest/gtest.h>
#include <mshtmhst.h>
#include <ole2.h>
#include <zel/control.h>
#include <zel/text.h>

#include <string>
#include <vector>

#include "support/BrowserEvents.h"
#include "support/Dom.h"
#include "support/Text.h"
#include "support/Wait.h"

using zel::test::BrowserHarness;
using zel::test::EventRecorder;

namespace {

// The container's side: one object that is client site, in-place site and frame, and that may
// be a document host; it records what the control asked of it.
class Container final : public IOleClientSite,
                        public IOleInPlaceSite,
                        public IOleInPlaceFrame,
                        public IDocHostUIHandler {
 public:
  // The window offered to the control as its parent. A test that destroys it has to put a new one
  // here before showing the control again.
  HWND window = nullptr;
  // When false, QueryInterface denies IDocHostUIHandler and the control has to do with its own
  // defaults.
  bool docHost = true;
  // Handed out by GetHostInfo, so a change has to be made before the control is embedded.
  DWORD flags = DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_NO3DOUTERBORDER;
  // S_OK tells the control that the host has dealt with the menu; S_FALSE lets the control go on
  // with its own.
  HRESULT menuAnswer = S_OK;
  // Works as menuAnswer does, for keys: S_OK means taken by the host, S_FALSE leaves the key to
  // the control.
  HRESULT keyAnswer = S_OK;
  // Holds only the methods that go through Note, in the order of the calls. Those that just return
  // a code leave no trace, so an expected list is not a full protocol of the embedding.
  std::vector<std::string> calls;
  // Starts at 1 for the fixture, which holds the container as a plain member. It must be back at 1
  // once the control has given up its site.
  ULONG refs = 1;

  // Every interface needs its own cast, because each base has its own address within the object.
  // IUnknown always leads to the IOleClientSite part, as COM wants one fixed identity per object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IOleClientSite)
      *ppv = static_cast<IOleClientSite*>(this);
    else if (riid == IID_IOleInPlaceSite)
      *ppv = static_cast<IOleInPlaceSite*>(this);
    else if (riid == IID_IOleInPlaceFrame)
      *ppv = static_cast<IOleInPlaceFrame*>(this);
    else if (riid == IID_IDocHostUIHandler && docHost)
      *ppv = static_cast<IDocHostUIHandler*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Doesn't delete at zero: the fixture owns the object, and the count is there only to be
  // checked.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  // There is no enclosing container, and the out pointer is cleared because callers may look at it
  // even after a failure.
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** c) override {
    *c = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
  // IOleWindow
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* w) override {
    *w = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return Note("CanInPlaceActivate"); }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return Note("OnInPlaceActivate"); }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return Note("OnUIActivate"); }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                             LPRECT pos, LPRECT clip,
                                             LPOLEINPLACEFRAMEINFO info) override {
    Note("GetWindowContext");
    // The caller has to fill in the size of the structure before it asks.
    EXPECT_EQ(info->cb, sizeof(OLEINPLACEFRAMEINFO));
    *frame = this;
    // The frame pointer goes out as a reference of the caller's own. Without this count the
    // control's Release would take away one that belongs to somebody else, and the check in
    // TearDown would fail.
    AddRef();
    *doc = nullptr;
    // Offers the whole client area, 670 by 395, and the same as clip, so nothing is cut off. This
    // is the rectangle that later wins over the one given to DoVerb.
    GetClientRect(window, pos);
    *clip = *pos;
    info->fMDIApp = FALSE;
    info->hwndFrame = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return Note("OnUIDeactivate"); }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return Note("OnInPlaceDeactivate"); }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return E_NOTIMPL; }
  // IOleInPlaceUIWindow, IOleInPlaceFrame
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* o, LPCOLESTR) override {
    // Kept without a reference, so it may be used only while the control is active. The control
    // clears it by passing null.
    active = o;
    return Note(o ? "SetActiveObject" : "SetActiveObject(null)");
  }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return E_NOTIMPL; }
  // IOleInPlaceFrame and IDocHostUIHandler
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  // IDocHostUIHandler
  HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD id, POINT*, IUnknown*, IDispatch*) override {
    // The kind of menu is part of the entry: a click on plain page text gives "ShowContextMenu 0".
    Note("ShowContextMenu " + std::to_string(id));
    return menuAnswer;
  }
  HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
    // As with the frame info, the control has to state the size first.
    EXPECT_EQ(info->cbSize, sizeof(DOCHOSTUIINFO));
    info->dwFlags = flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                   IOleInPlaceFrame*, IOleInPlaceUIWindow*) override {
    return Note("ShowUI");
  }
  HRESULT STDMETHODCALLTYPE HideUI() override { return Note("HideUI"); }
  HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override {
    return S_OK;
  }
  // The document host's overload; the frame's has two parameters and answers E_NOTIMPL. The entry
  // carries the virtual key code, for example 116 for F5.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG m, const GUID*, DWORD) override {
    Note("TranslateAccelerator " + std::to_string(m->wParam));
    return keyAnswer;
  }
  HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
    *key = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** out) override {
    *out = nullptr;
    return S_OK;
  }
  // S_FALSE with a null pointer says that the host adds nothing. TranslateUrl and FilterDataObject
  // answer in the same way, so addresses and data stay as they are.
  HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** out) override {
    *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
    *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override {
    *out = nullptr;
    return S_FALSE;
  }

  IOleInPlaceActiveObject* active = nullptr;

 private:
  // Returns S_OK so that a method can record itself and answer in one expression.
  HRESULT Note(std::string call) {
    calls.push_back(std::move(call));
    return S_OK;
  }
};

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProcW(h, m, w, l);
}

// Makes a 700 by 400 top window and returns its 670 by 395 child, so the control has a parent that
// is not itself top level. Whoever cleans up has to destroy the parent of the returned window.
HWND MakeHostWindow() {
  // The static registers the class once for the process, since a second registration under the
  // same name would fail. Later calls reuse the atom.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = ZT("ControlTestHost");
    return RegisterClassExW(&wc);
  }();
  EXPECT_NE(atom, 0);
  HWND top = CreateWindowExW(0, ZT("ControlTestHost"), ZT(""), WS_POPUP | WS_VISIBLE, 0, 0, 700,
                             400, nullptr, nullptr, nullptr, nullptr);
  return CreateWindowExW(0, ZT("ControlTestHost"), ZT(""), WS_CHILD | WS_VISIBLE, 0, 0, 670, 395,
                         top, nullptr, nullptr, nullptr);
}

// Creates the control but does not embed it; tests call Embed when they need it active and then
// ShowPage for content. The container is declared first and so outlives the COM pointers, which
// are destroyed in reverse order.
class ControlTest : public testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    container.window = MakeHostWindow();
    ASSERT_EQ(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    // A second interface of the same object and not a second control, so a change made through one
    // is visible through the other.
    ASSERT_EQ(object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser)), S_OK);
    events = EventRecorder::Create();
    // Connected before anything is navigated, so the recorder sees the first navigation from its
    // first event.
    ASSERT_EQ(events->Advise(browser), S_OK);
  }
  void TearDown() override {
    events->Unadvise();
    // Taking the site away makes the control drop its references to the container. This has to
    // come before the count is checked.
    if (object) object->SetClientSite(nullptr);
    // Released by hand because the members' destructors run only after this function, when COM has
    // already been shut down.
    browser.Release();
    object.Release();
    // Some tests have destroyed the window themselves. Destroying the parent takes the child with
    // it.
    if (IsWindow(container.window)) DestroyWindow(GetParent(container.window));
    EXPECT_EQ(container.refs, 1u);  // the control let go of its site
    CoUninitialize();
  }
  // The order is that of a real host: the site first, because the control asks it for everything
  // else, then names and the contained mark, and last the verb that activates it.
  void Embed() {
    ASSERT_EQ(object->SetClientSite(&container), S_OK);
    ASSERT_EQ(object->SetHostNames(ZT("App"), ZT("Doc")), S_OK);
    ASSERT_EQ(OleSetContainedObject(object, TRUE), S_OK);
    // Deliberately unlike the container's client area, so that it can be seen which of the two
    // rectangles is used.
    RECT small{0, 0, 100, 100};
    ASSERT_EQ(object->DoVerb(OLEIVERB_SHOW, nullptr, &container, 0, container.window, &small),
              S_OK);
  }
  // Navigates to about:blank and writes the markup into that document. The control must have a
  // site before this is called.
  void ShowPage(const zel::OleString& markup) {
    ASSERT_EQ(browser->Navigate(CComBSTR(ZT("about:blank")), nullptr, nullptr, nullptr, nullptr),
              S_OK);
    // No messages are pumped in between: the blank document has to exist as soon as Navigate
    // returns.
    CComQIPtr<IHTMLDocument2> doc(Document());
    ASSERT_TRUE(doc);  // there at once
    // IHTMLDocument2::write takes an array of variants, even for a single string.
    SAFEARRAY* page = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    LONG i = 0;
    CComVariant text(markup.c_str());
    // The array gets its own copy of the string, so text and page are freed independently of each
    // other.
    SafeArrayPutElement(page, &i, &text);
    EXPECT_EQ(doc->write(page), S_OK);
    // Ends the writing, which lets the page finish loading; its onload handler depends on it.
    EXPECT_EQ(doc->close(), S_OK);
    SafeArrayDestroy(page);
  }
  // Null when the control has no document. The result code is ignored, since callers test the
  // pointer.
  CComPtr<IDispatch> Document() {
    CComPtr<IDispatch> d;
    browser->get_Document(&d);
    return d;
  }
  std::string Html() { return zel::test::BrowserHtml(browser); }
  void Click(const OLECHAR* id) { ASSERT_TRUE(zel::test::ClickById(browser, id)) << Narrow(id); }
  // Starts from zeros, so a failed query also shows as a state without a window.
  ZEL_BROWSER_CONTROL_STATE State() {
    ZEL_BROWSER_CONTROL_STATE s{};
    EXPECT_TRUE(ZelGetBrowserControlState(object, &s));
    return s;
  }
  HWND ControlWindow() { return State().window; }

  Container container;
  CComPtr<IOleObject> object;
  CComPtr<IWebBrowser2> browser;
  CComPtr<EventRecorder> events;
};

TEST_F(ControlTest, IsCreatedInProcessAndActivatedInItsContainersWindow) {
  CLSID byName{};
  EXPECT_EQ(CLSIDFromProgID(ZT("Shell.Explorer.2"), &byName), S_OK);
  EXPECT_EQ(byName, CLSID_WebBrowser);
  // One object: every interface leads to the others.
  CComPtr<IUnknown> a, b;
  object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  browser->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  // COM identity: asked for IUnknown, both interfaces must give the very same pointer.
  EXPECT_EQ(a, b);
  CComQIPtr<IOleObject> back(browser);
  EXPECT_EQ(back, object);

  Embed();
  // The full order of recorded calls during activation. SetActiveObject comes after OnUIActivate,
  // so container.active is set by the time Embed returns.
  EXPECT_EQ(container.calls,
            (std::vector<std::string>{"CanInPlaceActivate", "OnInPlaceActivate", "GetWindowContext",
                                      "OnUIActivate", "SetActiveObject", "ShowUI"}));
  ZEL_BROWSER_CONTROL_STATE s = State();
  ASSERT_TRUE(s.window);
  EXPECT_EQ(GetParent(s.window), container.window);
  // The site's rectangle (its client area) wins over the verb's.
  EXPECT_EQ(s.rect.right, 670);
  EXPECT_EQ(s.rect.bottom, 395);
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.contained);
  EXPECT_EQ(Narrow(s.hostApp), "App");
  EXPECT_EQ(Narrow(s.hostObject), "Doc");
  EXPECT_EQ(s.zoom, 100);
  CComPtr<IWebBrowser2> found;
  // The search starts at the top window, two levels above the control's own, so it has to go down
  // through the children.
  EXPECT_EQ(ZelGetBrowserControl(GetParent(container.window), &found), S_OK);
  EXPECT_EQ(found, browser);
  SHANDLE_PTR top = 0;
  // The control sits in no browser window of its own, so there is no handle to give.
  EXPECT_EQ(browser->get_HWND(&top), E_FAIL);

  // Removing the site deactivates the control at once and destroys its window, without any window
  // message of the host.
  object->SetClientSite(nullptr);
  EXPECT_EQ(container.calls.back(), "OnInPlaceDeactivate");
  EXPECT_FALSE(State().window);
}

TEST_F(ControlTest, AboutBlankIsThereAtOnceAndTakesAWrittenPage) {
  Embed();
  ShowPage(ZT("<p id=x>written</p>"));
  // One navigation from start to end, in exactly this order. Any further event, or a second
  // navigation caused by the writing, would make the list longer.
  EXPECT_EQ(events->Ids(), (std::vector<DISPID>{DISPID_BEFORENAVIGATE2, DISPID_DOWNLOADBEGIN,
                                                DISPID_NAVIGATECOMPLETE2, DISPID_TITLECHANGE,
                                                DISPID_DOWNLOADCOMPLETE, DISPID_DOCUMENTCOMPLETE}));
  // The parser adds html, head and body around the fragment and puts quotation marks around the
  // id.
  EXPECT_EQ(Html(), "<html><head></head><body><p id=\"x\">written</p></body></html>");
  CComBSTR url;
  browser->get_LocationURL(&url);
  EXPECT_EQ(Narrow(url.View()), "about:blank");
}

TEST_F(ControlTest, AWrittenPageRunsItsScriptsAndLoads) {
  Embed();
  // The inline script runs during parsing and can find the paragraph only because that stands
  // before it. The onload handler runs after the document is closed.
  ShowPage(
      ZT("<body onload=\"document.getElementById('x').setAttribute('b', 'loaded')\">"
         "<p id=x>p</p><script>document.getElementById('x').setAttribute('a', 'ran')</script>"
         "</body>"));
  // Attributes are listed in the order they were set, so this also shows that the script ran
  // before the load handler.
  EXPECT_NE(Html().find("<p id=\"x\" a=\"ran\" b=\"loaded\">"), std::string::npos) << Html();
}

// Each case embeds the same control afresh with other host settings. The last offers flags but no
// document host, so they must have no effect: scroll bars and border are there as with flags of 0.
TEST_F(ControlTest, TheHostsFlagsDecideScrollBarsAndBorders) {
  struct Case {
    bool docHost;
    DWORD flags;
    bool scrollBars, border;
  } cases[] = {
      {true, DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_NO3DOUTERBORDER, false, false},
      {true, 0, true, true},
      {true, DOCHOSTUIFLAG_NO3DBORDER, true, false},
      {false, DOCHOSTUIFLAG_SCROLL_NO, true, true},
  };
  for (const Case& c : cases) {
    // Set before Embed, because the control asks for the host and its flags while it is being set
    // up.
    container.docHost = c.docHost;
    container.flags = c.flags;
    Embed();
    // Far taller than the 395 pixels of the window, so the page has something to scroll.
    ShowPage(ZT("<div style='height:5000px'>tall</div>"));
    ZEL_BROWSER_CONTROL_STATE s = State();
    EXPECT_EQ(s.hostFlags, c.docHost ? c.flags : 0u);
    EXPECT_EQ(s.scrollBars != FALSE, c.scrollBars) << c.flags;
    EXPECT_EQ(s.border3D != FALSE, c.border) << c.flags;
    // Lets go of the site so that the next pass begins with a new embedding.
    object->SetClientSite(nullptr);
  }
}

// Links and forms with the toolbar's own scheme reach the host as navigations. The host reads the
// address and cancels, and the page must then stay exactly as it was.
TEST_F(ControlTest, LinksAndGetFormsRaiseBeforeNavigate2AndCancelKeepsThePage) {
  Embed();
  const zel::OleString page =
      ZT("<a id=upper href='ZEL:close'>x</a><a id=lower href='zel:close'>y</a>"
         "<a id=web href='https://a.example/p?q=1'>z</a>"
         "<form id=f method=get action='zel:vote'><input type=hidden name=domain value='a.example'>"
         "<input type=hidden name=rating value=1><input name=shopping value='a b&c'>"
         "<input type=submit id=send value=Vote></form>");
  ShowPage(page);
  const std::string before = Html();
  events->Clear();
  // Set only after ShowPage, whose own navigation to about:blank would be cancelled otherwise.
  events->SetCancelNavigation([](const zel::test::RecordedEvent&) { return true; });
  for (const OLECHAR* id : {ZT("upper"), ZT("lower"), ZT("web"), ZT("send")}) Click(id);
  std::vector<std::string> urls;
  for (const auto& e : events->Of(DISPID_BEFORENAVIGATE2)) urls.push_back(e.url);
  // The scheme arrives in the letter case of the page. The form's fields follow in page order,
  // with "a b&c" encoded as a+b%26c, and the submit button is absent because it has no name.
  EXPECT_EQ(urls,
            (std::vector<std::string>{"ZEL:close", "zel:close", "https://a.example/p?q=1",
                                      "zel:vote?domain=a.example&rating=1&shopping=a+b%26c"}));
  // Four clicks and four events in all, so no download, completion or error followed a cancelled
  // navigation.
  EXPECT_EQ(events->Ids().size(), 4u);  // nothing else: every navigation stopped there
  EXPECT_EQ(Html(), before);

  // Not cancelled, a scheme nobody serves fails as a browser fails it.
  events->Clear();
  events->SetCancelNavigation({});
  Click(ZT("upper"));
  // The failure comes later through the message queue, so it has to be waited for.
  ASSERT_TRUE(zel::test::PumpUntil([&] { return !events->Of(DISPID_NAVIGATEERROR).empty(); }));
  // Counted from zero, parameter 3 of this event is the status code, after the browser object, the
  // address and the frame.
  EXPECT_EQ(events->Of(DISPID_NAVIGATEERROR)[0].Param(3).lVal, INET_E_UNKNOWN_PROTOCOL);
}

// Two hosts in turn: one that takes every key and menu, and one that returns S_FALSE. The
// control's counters move only for what it carries out itself.
TEST_F(ControlTest, KeysAndRightClicksGoToTheHostFirst) {
  Embed();
  ShowPage(ZT("<p>kept</p>"));
  HWND w = ControlWindow();
  // With ctrl set, the Control key goes down before the key and up after it, so the control sees
  // it as held in between.
  auto press = [&](UINT key, bool ctrl) {
    if (ctrl) SendMessageW(w, WM_KEYDOWN, VK_CONTROL, 0);
    SendMessageW(w, WM_KEYDOWN, key, 0);
    SendMessageW(w, WM_KEYUP, key, 0);
    if (ctrl) SendMessageW(w, WM_KEYUP, VK_CONTROL, 0);
  };
  // The host takes every key and the menu: nothing happens.
  press(VK_F5, false);
  press('N', true);
  SendMessageW(w, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(w), MAKELPARAM(10, 10));
  // Still zero although two keys and a menu were sent, because S_OK from the host ends their
  // handling.
  EXPECT_EQ(State().accelerators, 0);
  EXPECT_EQ(State().contextMenus, 0);
  EXPECT_NE(Html().find("kept"), std::string::npos);
  EXPECT_NE(std::find(container.calls.begin(), container.calls.end(), "ShowContextMenu 0"),
            container.calls.end());

  // A host that lets them through: F5 loads the address again, which empties a written page.
  container.keyAnswer = S_FALSE;
  container.menuAnswer = S_FALSE;
  press('N', true);
  SendMessageW(w, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(w), MAKELPARAM(10, 10));
  // Only this Ctrl+N counts; the one that the host took earlier was not added.
  EXPECT_EQ(State().accelerators, 1);
  EXPECT_EQ(State().contextMenus, 1);
  ASSERT_TRUE(container.active);
  // The way a host's message loop offers a key before dispatching it. S_OK means that the key has
  // been used and must not be dispatched again.
  MSG f5{w, WM_KEYDOWN, VK_F5, 0, 0, {}};
  EXPECT_EQ(container.active->TranslateAccelerator(&f5), S_OK);
  EXPECT_EQ(State().accelerators, 2);
  // The written text was never part of the address, so loading about:blank again brings back an
  // empty page.
  EXPECT_EQ(Html().find("kept"), std::string::npos);
  // Keys that are no accelerators are not offered.
  MSG letter{w, WM_KEYDOWN, 'A', 0, 0, {}};
  // S_FALSE leaves the message to the caller, so ordinary typing reaches the page.
  EXPECT_EQ(container.active->TranslateAccelerator(&letter), S_FALSE);
}

// The host window disappears without SetClientSite being called first. The control has to notice
// this from its own window's end, deactivate and drop the document.
TEST_F(ControlTest, DestroyingTheContainersWindowTakesTheDocumentWithIt) {
  Embed();
  ShowPage(ZT("<p>gone</p>"));
  DestroyWindow(container.window);
  EXPECT_EQ(container.calls.back(), "OnInPlaceDeactivate");
  EXPECT_FALSE(Document());
  EXPECT_FALSE(State().window);
  // It can be shown again in a new window.
  container.window = MakeHostWindow();
  RECT small{0, 0, 100, 100};
  // The site is still set from Embed, so the verb alone is enough to activate the control in the
  // new window.
  EXPECT_EQ(object->DoVerb(OLEIVERB_SHOW, nullptr, &container, 0, container.window, &small), S_OK);
  ShowPage(ZT("<p>again</p>"));
  EXPECT_NE(Html().find("again"), std::string::npos);
}

// Zoom works on a control that has never been embedded. One created on a tab's thread starts with
// that tab's zoom.
TEST_F(ControlTest, TheZoomIsTheControlsOwnAndStartsAtItsTabs) {
  CComVariant in(125), out;
  EXPECT_EQ(browser->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &in, nullptr),
            S_OK);
  // The same command with no input and an output variant reads the zoom instead of setting it.
  EXPECT_EQ(browser->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, &out),
            S_OK);
  EXPECT_EQ(out.lVal, 125);

  BrowserHarness h;
  int tab = h.OpenTab();
  ASSERT_TRUE(h.window->SetZoom(tab, 150));
  LONG zoom = 0;
  // The control has to be created on the tab's own thread to pick up the tab's zoom of 150.
  h.window->RunOnTab(tab, [&](zel::Tab&) {
    CComPtr<IUnknown> control;
    CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                     reinterpret_cast<void**>(&control));
    ZEL_BROWSER_CONTROL_STATE s{};
    // If the query fails, zoom stays 0 and the check below fails with it.
    if (ZelGetBrowserControlState(control, &s)) zoom = s.zoom;
  });
  EXPECT_EQ(zoom, 150);
  EXPECT_EQ(*h.window->Zoom(tab), 150);  // the tab's own stays as it was
}

}  // namespace
