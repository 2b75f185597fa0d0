/*
 * Navigates a tab or a frame: an address is checked with the event sinks, fetched, parsed on a
 * worker and shown, and then its frames load in child browsers of the same class. Go starts this,
 * OnFetched and OnParsed carry it on from the message loop, and ShowDocument and CompleteDocument
 * finish it. The navigation in flight (nav_) is separate from the page shown (doc_), so a failed
 * or cancelled navigation can leave the old page standing. Events run foreign code that may
 * navigate or close the browser, hence the repeated checks of closed_, the navigation id and doc_
 * afterwards.
 */
#include "WebBrowser.h"

#include <shlguid.h>
#include <zel/text.h>

#include <algorithm>

#include "../dom/Element.h"
#include "../dom/ScriptHost.h"
#include "../dom/Url.h"

namespace zel::browser {
namespace {

using dom::AsciiEqualsIgnoreCase;
using dom::View;

// A VARIANT argument as IDispatch callers pass it (possibly by reference), as a plain value.
CComVariant Plain(const VARIANT* v) {
  // A null pointer leaves the result VT_EMPTY, which the callers treat as an omitted argument.
  CComVariant out;
  if (v) VariantCopyInd(&out, v);
  return out;
}

// Returns false only when a value is present but cannot become text. An omitted argument returns
// true and leaves *text as it was, so the caller's default stands.
bool OptionalText(const VARIANT* v, zel::OleString* text) {
  CComVariant plain = Plain(v);
  if (plain.vt == VT_EMPTY || plain.vt == VT_NULL || plain.vt == VT_ERROR) return true;
  CComVariant s;
  if (FAILED(VariantChangeType(&s, &plain, 0, VT_BSTR))) return false;
  *text = zel::OleString(View(s.bstrVal));
  return true;
}

// The bytes of a VT_ARRAY|VT_UI1 argument; false when absent.
bool OptionalBytes(const VARIANT* v, std::string* bytes) {
  CComVariant plain = Plain(v);
  if (plain.vt != (VT_ARRAY | VT_UI1) || !plain.parray) return false;
  // The bounds start as an empty range, so an array without elements still returns true and leaves
  // *bytes alone. Bounds 0 and 4 give 4 - 0 + 1 = 5 bytes.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(plain.parray, 1, &lower);
  SafeArrayGetUBound(plain.parray, 1, &upper);
  void* data = nullptr;
  if (upper >= lower && SUCCEEDED(SafeArrayAccessData(plain.parray, &data))) {
    bytes->assign(static_cast<const char*>(data), static_cast<size_t>(upper - lower + 1));
    SafeArrayUnaccessData(plain.parray);
  }
  return true;
}

// An address typed without a scheme, as a browser completes it.
zel::OleString CompleteAddress(const zel::OleString& url) {
  if (dom::ParseUrl(url)) return url;
  if (!url.empty() && url[0] == ZT('/')) {
    if (auto file = dom::ResolveUrlText(ZT("file:///"), url)) return *file;
  }
  if (!url.empty() && url.find(ZT(':')) == zel::OleString::npos) return ZT("http://") + url;
  return url;
}

// The argument only points at v, which must outlive the event call.
VARIANTARG ByRef(VARIANT* v) {
  VARIANTARG a;
  VariantInit(&a);
  a.vt = VT_BYREF | VT_VARIANT;
  a.pvarVal = v;
  return a;
}

VARIANTARG Dispatch(IDispatch* d) {
  VARIANTARG a;
  VariantInit(&a);
  a.vt = VT_DISPATCH;
  a.pdispVal = d;  // not owned: the caller holds it for the call
  return a;
}

// Lets a sink write its answer into the caller's variable, which is read once the event returns.
VARIANTARG BoolRef(VARIANT_BOOL* b) {
  VARIANTARG a;
  VariantInit(&a);
  a.vt = VT_BYREF | VT_BOOL;
  a.pboolVal = b;
  return a;
}

// The tab of a browser after Close: it answers with harmless defaults, so the methods can go on
// using tab_ without a null test.
class Closed final : public TabContext {
 public:
  HWND Window() override { return nullptr; }
  bool Visible() override { return false; }
  int Zoom() override { return 100; }
  void SetZoom(int) override {}
  void ShowBand(const CLSID&, bool) override {}
  void OpenInNewTab(const zel::OleString&, bool, bool) override {}
  void LoadingChanged(int) override {}
  std::shared_ptr<std::atomic<int>> Jobs() override { return jobs_; }

 private:
  std::shared_ptr<std::atomic<int>> jobs_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace

// Each thread has its own value, 100 until SetThreadTabZoom runs on that same thread.
thread_local int threadTabZoom = 100;

int DefaultControlZoom() { return threadTabZoom; }
void SetThreadTabZoom(int percent) { threadTabZoom = percent; }

TabContext* ClosedTab() {
  static auto* closed = new Closed;  // lives for the whole process
  return closed;
}

// The parent is not owned. It closes its frames in DropDocument, and Close clears the pointer in
// the child.
CWebBrowser::CWebBrowser(TabContext* tab, CWebBrowser* parent, dom::CHtmlDocument* container,
                         int depth)
    : tab_(tab), parent_(parent), container_(container), depth_(depth) {}

// Close sets closed_ first, so no event is fired, and no reference taken, on an object already
// being destroyed.
CWebBrowser::~CWebBrowser() { Close(); }

// owner may be any shared object that keeps tab valid; the browser holds it without knowing its
// type.
CComPtr<CWebBrowser> CWebBrowser::CreateTop(TabContext* tab, std::shared_ptr<void> owner) {
  CComPtr<CWebBrowser> browser(new CWebBrowser(tab, nullptr, nullptr, 0));
  browser->tabOwner_ = std::move(owner);
  return browser;
}

// Returns to the state before the first page but, unlike Close, keeps the sinks, the properties
// and the tab, so the browser can navigate again.
void CWebBrowser::LoseDocument() {
  if (closed_) return;
  CancelNavigation();
  DropDocument();
  location_.clear();
  readyState_ = READYSTATE_UNINITIALIZED;
  UpdateLoading();
}

CWebBrowser* CWebBrowser::Top() {
  CWebBrowser* b = this;
  while (b->parent_) b = b->parent_;
  return b;
}

// Runs once; later calls return at the test. closed_ comes first so that the teardown fires no
// events, and dropping alive_ makes callbacks already queued give up before they touch this
// object. The tab is replaced last because it must still get the -1 that balances an earlier +1.
void CWebBrowser::Close() {
  if (closed_) return;
  closed_ = true;
  alive_.reset();
  CancelNavigation();
  DropDocument();
  events_.UnadviseAll();
  properties_.clear();
  container_.Release();
  parent_ = nullptr;
  if (loading_) {
    loading_ = false;
    tab_->LoadingChanged(-1);
  }
  tab_ = ClosedTab();  // the tab may go before the last reference to this browser
}

// Reports changes only, so the tab can add up the numbers from all browsers that share it. A page
// with one frame sends +1 for itself, +1 and -1 for the frame, then -1 for itself: back to 0. A
// shown document counts as loading until it is completed.
void CWebBrowser::UpdateLoading() {
  bool loading = !closed_ && (nav_ || (doc_ && !completed_));
  if (loading == loading_) return;
  loading_ = loading;
  tab_->LoadingChanged(loading ? 1 : -1);
}

// Raises the flag shared with the parse worker, so a navigation already past its download is
// stopped too. It fires nothing; Stop sends DOWNLOADCOMPLETE itself.
void CWebBrowser::CancelNavigation() {
  if (!nav_) return;
  *nav_->cancel = true;
  nav_.reset();  // drops the download; its callback cannot come any more
}

// An event of a frame goes to the frame's own sinks and then to the top browser's. Arguments are
// in IDispatch order, last one first. The top is looked up and held before any sink runs, since a
// sink may close this frame and cut its link to the parent.
void CWebBrowser::FireEvent(DISPID dispid, VARIANTARG* reversedArgs, UINT count) {
  if (closed_) return;
  CComPtr<CWebBrowser> keep(this);  // a sink may let go of us meanwhile
  CComPtr<CWebBrowser> top(Top());
  if (top != this) events_.Fire(dispid, reversedArgs, count);
  top->events_.Fire(dispid, reversedArgs, count);
}

void CWebBrowser::FireSimple(DISPID dispid) { FireEvent(dispid, nullptr, 0); }

// The browser passed as the first event argument is the one that navigates, which lets a sink on
// the top browser tell a frame's events from the page's own.
void CWebBrowser::FireWithUrl(DISPID dispid, const zel::OleString& url) {
  CComVariant vUrl(url.c_str());
  VARIANTARG args[2] = {ByRef(&vUrl), Dispatch(static_cast<IWebBrowser2*>(this))};
  FireEvent(dispid, args, 2);
}

// Returns true when a sink cancelled. The sinks see copies, and only cancel is read back, so
// changes they make to the address or headers have no effect. Without post data vPost stays
// VT_EMPTY.
bool CWebBrowser::FireBeforeNavigate2(const zel::OleString& url, LONG flags,
                                      const zel::OleString& target, const std::string* postData,
                                      const zel::OleString& headers) {
  CComVariant vUrl(url.c_str()), vFlags(static_cast<int>(flags)), vTarget(target.c_str()),
      vHeaders(headers.c_str()), vPost;
  if (postData) {
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(postData->size()));
    void* data = nullptr;
    if (bytes && SUCCEEDED(SafeArrayAccessData(bytes, &data))) {
      std::copy(postData->begin(), postData->end(), static_cast<char*>(data));
      SafeArrayUnaccessData(bytes);
      vPost.vt = VT_ARRAY | VT_UI1;
      // vPost now owns the array and frees it on return.
      vPost.parray = bytes;
    }
  }
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANTARG args[7] = {BoolRef(&cancel),
                        ByRef(&vHeaders),
                        ByRef(&vPost),
                        ByRef(&vTarget),
                        ByRef(&vFlags),
                        ByRef(&vUrl),
                        Dispatch(static_cast<IWebBrowser2*>(this))};
  FireEvent(DISPID_BEFORENAVIGATE2, args, 7);
  return cancel != VARIANT_FALSE;
}

// status is either an HTTP status such as 404 or a failed HRESULT. A true result means that a sink
// refused the error page.
bool CWebBrowser::FireNavigateError(const zel::OleString& url, const zel::OleString& target,
                                    LONG status) {
  CComVariant vUrl(url.c_str()), vTarget(target.c_str()), vStatus(static_cast<int>(status));
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANTARG args[5] = {BoolRef(&cancel), ByRef(&vStatus), ByRef(&vTarget), ByRef(&vUrl),
                        Dispatch(static_cast<IWebBrowser2*>(this))};
  FireEvent(DISPID_NAVIGATEERROR, args, 5);
  return cancel != VARIANT_FALSE;
}

// Searches depth first: a frame, then the frames inside it, then its next sibling. The pointer
// returned carries no reference.
CWebBrowser* CWebBrowser::FindFrame(zel::OleStringView name) {
  for (auto& f : frames_) {
    if (f.element->AttributeText(ZT("name")) == name || f.element->AttributeText(ZT("id")) == name)
      return f.browser;
    if (CWebBrowser* inner = f.browser->FindFrame(name)) return inner;
  }
  return nullptr;
}

// Order matters here: new-tab flags win over the target, the target picks the browser, and only
// that browser asks its sinks and navigates. S_OK also covers a cancelled navigation; how a
// download ends is told later through events. postData is borrowed for the call and copied into
// the request.
HRESULT CWebBrowser::Go(zel::OleString url, LONG flags, zel::OleString target,
                        const std::string* postData, zel::OleString headers, bool fromPage) {
  if (closed_) return E_FAIL;
  if (flags &
      (navOpenInNewWindow | navOpenInNewTab | navOpenInBackgroundTab | navOpenNewForegroundTab)) {
    tab_->OpenInNewTab(CompleteAddress(url), (flags & navOpenInBackgroundTab) != 0, fromPage);
    return S_OK;
  }
  if (!target.empty() && !AsciiEqualsIgnoreCase(target, ZT("_self"))) {
    CWebBrowser* to = nullptr;
    if (AsciiEqualsIgnoreCase(target, ZT("_top"))) {
      to = Top();
    } else if (AsciiEqualsIgnoreCase(target, ZT("_parent"))) {
      to = parent_ ? parent_ : this;
    } else if (!AsciiEqualsIgnoreCase(target, ZT("_blank"))) {
      // The search starts at the top, so a link in one frame can open in a sibling frame.
      to = Top()->FindFrame(target);
    }
    if (!to) {
      // "_blank" or a name no frame has: a new window, which a sink may refuse.
      if (fromPage) {
        CComPtr<IDispatch> replacement;
        VARIANT_BOOL cancel = VARIANT_FALSE;
        CComVariant vUrl(url.c_str()), vContext(location_.c_str());
        // Last argument first: address, address of the asking page, flags, Cancel, ppDisp. The two
        // strings are borrowed from vUrl and vContext, which free them.
        VARIANTARG args[5];
        VariantInit(&args[0]);
        args[0].vt = VT_BSTR;
        args[0].bstrVal = vUrl.bstrVal;
        VariantInit(&args[1]);
        args[1].vt = VT_BSTR;
        args[1].bstrVal = vContext.bstrVal;
        VariantInit(&args[2]);
        args[2].vt = VT_I4;
        args[2].lVal = NWMF_USERINITED | NWMF_SUGGESTTAB;
        args[3] = BoolRef(&cancel);
        VariantInit(&args[4]);
        args[4].vt = VT_BYREF | VT_DISPATCH;
        args[4].ppdispVal = &replacement.p;
        FireEvent(DISPID_NEWWINDOW3, args, 5);
        if (cancel != VARIANT_FALSE || closed_) return S_OK;
      }
      tab_->OpenInNewTab(CompleteAddress(url), false, fromPage);
      return S_OK;
    }
    // The target is passed on empty because it is now resolved; the other browser would otherwise
    // look it up again.
    if (to != this)
      return to->Go(std::move(url), flags, {}, postData, std::move(headers), fromPage);
  }
  url = CompleteAddress(url);
  std::optional<dom::Url> parsed = dom::ParseUrl(url);
  if (parsed && parsed->scheme == ZT("javascript")) {
    // Nothing is fetched: the address's script runs in the document shown.
    if (FireBeforeNavigate2(url, flags, target, postData, headers) || closed_ || !doc_) return S_OK;
    // The script may navigate or close this browser, so the document is held until Execute
    // returns.
    CComPtr<dom::CHtmlDocument> shown = doc_;
    // The prefix has 11 characters: javascript:f(1) runs f(1), after percent decoding.
    shown->Scripts().Execute(dom::PercentDecode(zel::OleStringView(url).substr(11)),
                             ZT("javascript:"), nullptr);
    return S_OK;
  }
  // Asked before anything changes, so a refusal leaves both the page and a navigation in flight as
  // they were.
  if (FireBeforeNavigate2(url, flags, target, postData, headers) || closed_) return S_OK;

  CancelNavigation();  // a new navigation replaces the one in flight
  if (control_ && parsed && parsed->scheme == ZT("about") && parsed->path == ZT("blank") &&
      !postData) {
    // A control has its empty page at once, so that its container can write into it.
    FireSimple(DISPID_DOWNLOADBEGIN);
    if (closed_) return S_OK;
    std::shared_ptr<dom::Node> tree;
    if (dom::ParseDocument("", &tree) != dom::ParseResult::kOk) return E_OUTOFMEMORY;
    // No nav_ is made on this path: the document exists when Go returns, and ShowDocument sends
    // the DOWNLOADCOMPLETE that matches the event above.
    ShowDocument(std::move(tree), url);
    return S_OK;
  }
  nav_ = std::make_unique<Navigation>();
  nav_->id = ++navCounter_;
  nav_->requested = url;
  nav_->target = target;
  readyState_ = READYSTATE_LOADING;
  UpdateLoading();
  // Copied because a sink of the next event may replace or drop nav_.
  const uint64_t id = nav_->id;
  FireSimple(DISPID_DOWNLOADBEGIN);
  if (closed_ || !nav_ || nav_->id != id) return S_OK;  // a sink navigated again

  FetchRequest request;
  if (parsed) {
    request.url = *parsed;
  } else {
    request.url.scheme = ZT("invalid");  // fails from the loop as an unknown protocol
  }
  if (postData) {
    request.post = true;
    request.body = *postData;
  }
  request.headers = headers;
  nav_->fetch = StartFetch(
      request,
      [this, alive = std::weak_ptr<int>(alive_), id](FetchResponse r) {
        // alive has to be tested first: once it has expired, this may be gone and nav_ must not be
        // read. The id then rejects an answer that belongs to an earlier navigation.
        if (alive.expired() || !nav_ || nav_->id != id) return;
        OnFetched(std::move(r));
      },
      tab_->Jobs());
  return S_OK;
}

// Failures and statuses from 400 up are offered to the sinks first. If they don't cancel, a 404
// that came with a body shows that body, while an empty one gets our error page with
// INET_E_OBJECT_NOT_FOUND; an empty 500 gets INET_E_DOWNLOAD_FAILURE.
void CWebBrowser::OnFetched(FetchResponse r) {
  const uint64_t id = nav_->id;
  const bool failed = FAILED(r.error);
  if (failed || r.status >= 400) {
    if (FireNavigateError(nav_->requested, nav_->target, failed ? r.error : r.status)) {
      // The sink may have started another navigation, which must not be ended here.
      if (nav_ && nav_->id == id) EndNavigation(true);  // the previous page stays
      return;
    }
    if (closed_ || !nav_ || nav_->id != id) return;
    if (failed || r.body.empty()) {
      r.body = ErrorPage(nav_->requested, failed            ? r.error
                                          : r.status == 404 ? INET_E_OBJECT_NOT_FOUND
                                                            : INET_E_DOWNLOAD_FAILURE);
      r.contentType = "text/html; charset=utf-8";
    }
    if (failed) r.finalUrl = nav_->requested;
  }
  nav_->finalUrl = r.finalUrl.empty() ? nav_->requested : r.finalUrl;
  // Only the download is finished. nav_ stays through the parse, so its cancel flag and id still
  // apply.
  nav_->fetch.reset();
  ParseInBackground(std::move(r.body), std::move(r.contentType), nav_->finalUrl, nav_->cancel,
                    tab_->Jobs(),
                    [this, alive = std::weak_ptr<int>(alive_), id](
                        dom::ParseResult result, std::shared_ptr<dom::Node> tree) {
                      if (alive.expired() || !nav_ || nav_->id != id) return;
                      OnParsed(result, std::move(tree));
                    });
}

// A good result without a tree is a download, and the page stays. A failed parse fires the error
// event and then shows an error page, parsed right here on the tab's thread.
void CWebBrowser::OnParsed(dom::ParseResult result, std::shared_ptr<dom::Node> tree) {
  if (result == dom::ParseResult::kOk && !tree) {
    EndNavigation(true);  // a download: the page shown stays
    return;
  }
  if (result != dom::ParseResult::kOk) {
    const uint64_t id = nav_->id;
    if (FireNavigateError(nav_->finalUrl, nav_->target, INET_E_DOWNLOAD_FAILURE)) {
      if (nav_ && nav_->id == id) EndNavigation(true);
      return;
    }
    if (closed_ || !nav_ || nav_->id != id) return;
    if (dom::ParseDocument(ErrorPage(nav_->finalUrl, E_FAIL), &tree) != dom::ParseResult::kOk) {
      EndNavigation(true);
      return;
    }
  }
  zel::OleString url = nav_->finalUrl;
  // Cleared before the page is shown, so that any nav_ found later was started by a sink or
  // script. The address is copied first because it lives in nav_.
  nav_.reset();
  ShowDocument(std::move(tree), url);
}

// Swaps in the new document and takes it as far as its frames. The address and ready state are set
// before the first event, so sinks that ask already see the new page.
void CWebBrowser::ShowDocument(std::shared_ptr<dom::Node> tree, const zel::OleString& url) {
  DropDocument();
  doc_ = dom::CHtmlDocument::Create(std::move(tree), url);
  doc_->SetHost(this);
  doc_->SetReadyState(READYSTATE_INTERACTIVE);
  location_ = url;
  readyState_ = READYSTATE_INTERACTIVE;
  completed_ = false;
  // Frames at all levels draw on the top browser's count, so only a new top page resets it.
  if (IsTop()) framesThisPage_ = 0;
  UpdateLoading();
  // Events and scripts can replace the document or close the browser. DropDocument empties doc_ in
  // both cases, so comparing it with shown after each such step is enough to notice.
  CComPtr<dom::CHtmlDocument> shown = doc_;
  if (control_) control_->OnDocumentShown();
  if (doc_ != shown) return;
  FireWithUrl(DISPID_NAVIGATECOMPLETE2, url);
  if (doc_ != shown) return;
  CComBSTR title;
  shown->get_title(&title);
  CComVariant vTitle(title.Length() ? title.m_str : url.c_str());
  // A shallow copy: vTitle keeps and frees the string.
  VARIANTARG titleArg = vTitle;
  FireEvent(DISPID_TITLECHANGE, &titleArg, 1);
  if (doc_ != shown) return;
  shown->Scripts().SetFrame(!IsTop());
  shown->Scripts().RunDocumentScripts();
  if (doc_ != shown) return;
  FireSimple(DISPID_DOWNLOADCOMPLETE);
  if (doc_ != shown) return;
  LoadFrames({shown->root()});
  // Completes a page without frames at once; otherwise the last frame to finish does it through
  // OnFrameDone.
  if (doc_ == shown) MaybeComplete();
}

// Ends a navigation that brought no new page and restores the ready state of the page still shown.
// Callers that have already sent DOWNLOADCOMPLETE pass false.
void CWebBrowser::EndNavigation(bool downloadComplete) {
  nav_.reset();
  if (!doc_)
    readyState_ = READYSTATE_UNINITIALIZED;
  else
    readyState_ = completed_ ? READYSTATE_COMPLETE : READYSTATE_INTERACTIVE;
  if (downloadComplete) FireSimple(DISPID_DOWNLOADCOMPLETE);
  if (closed_) return;
  UpdateLoading();
  // A sink may have navigated again during the event; the parent then goes on waiting for that
  // navigation.
  if (!nav_ && (!doc_ || completed_) && parent_) parent_->OnFrameDone(this);
}

// Gives each frame element under roots its own browser. The top is at depth 0, and a browser at
// depth kMaxFrameDepth loads no frames.
void CWebBrowser::LoadFrames(const std::vector<dom::Node*>& roots) {
  if (closed_ || !doc_ || depth_ + 1 > kMaxFrameDepth) return;
  // Collected and held before any frame starts, because the events of Go may change the tree.
  std::vector<std::shared_ptr<dom::Node>> elements;
  for (dom::Node* root : roots) {
    dom::Walk(root, [&](dom::Node* n) {
      if (n->IsHtml(ZT("iframe")) || n->IsHtml(ZT("frame")))
        elements.push_back(n->shared_from_this());
      return true;
    });
  }
  CComPtr<dom::CHtmlDocument> shown = doc_;
  for (auto& element : elements) {
    CWebBrowser* top = Top();
    if (top->framesThisPage_ >= kMaxFramesPerPage) return;
    ++top->framesThisPage_;
    CComPtr<CWebBrowser> child(new CWebBrowser(tab_, this, shown, depth_ + 1));
    // Listed as pending before Go, so that a report arriving during the call finds its entry.
    frames_.push_back({element, child, true});
    zel::OleString src = element->AttributeText(ZT("src"));
    zel::OleString url = ZT("about:blank");
    if (!src.empty()) url = shown->Resolve(src).value_or(src);
    child->Go(url, 0, {}, nullptr, {}, false);
    if (closed_ || doc_ != shown) return;      // a sink navigated this browser meanwhile
    if (!child->loading_) OnFrameDone(child);  // cancelled before it started
  }
}

// Only a frame's first report counts. When the user later follows a link inside it, pending is
// already false and the parent does not complete again.
void CWebBrowser::OnFrameDone(CWebBrowser* frame) {
  for (auto& f : frames_) {
    if (f.browser == frame && f.pending) {
      f.pending = false;
      MaybeComplete();
      return;
    }
  }
}

void CWebBrowser::MaybeComplete() {
  if (closed_ || !doc_ || completed_) return;
  for (auto& f : frames_)
    if (f.pending) return;
  CompleteDocument();
}

// completed_ is set first, so a load handler that leads back to MaybeComplete cannot complete the
// page twice. The page's load event comes before DOCUMENTCOMPLETE.
void CWebBrowser::CompleteDocument() {
  completed_ = true;
  doc_->SetReadyState(READYSTATE_COMPLETE);
  // With another navigation in flight the state stays at loading.
  if (!nav_) readyState_ = READYSTATE_COMPLETE;
  CComPtr<dom::CHtmlDocument> shown = doc_;
  FireLoad();
  if (closed_ || doc_ != shown) return;
  FireWithUrl(DISPID_DOCUMENTCOMPLETE, location_);
  if (closed_) return;
  UpdateLoading();
  // Told last, so the parent's DOCUMENTCOMPLETE follows this frame's.
  if (parent_ && !nav_) parent_->OnFrameDone(this);
}

void CWebBrowser::FireLoad() {
  CComPtr<IHTMLElement> body;
  doc_->get_body(&body);
  // A document without a body gets no load event.
  if (dom::CHtmlElement* e = dom::ImplOf<dom::CHtmlElement>(body))
    doc_->Scripts().Fire(e->node().get(), ZT("load"), false);
}

// The frames are moved out first, so frames_ is already empty while they close. The host pointer
// is cleared because a caller may still hold the document after this browser is gone.
void CWebBrowser::DropDocument() {
  std::vector<Frame> frames;
  frames.swap(frames_);
  for (auto& f : frames) f.browser->Close();
  if (doc_) {
    if (dom::ScriptHost* scripts = doc_->scriptsIfAny()) scripts->Close();
    doc_->SetHost(nullptr);
  }
  doc_.Release();
  completed_ = false;
}

HRESULT CWebBrowser::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IWebBrowser ||
      riid == IID_IWebBrowserApp || riid == IID_IWebBrowser2)
    *ppv = static_cast<IWebBrowser2*>(this);
  else if (riid == IID_IConnectionPointContainer)
    *ppv = static_cast<IConnectionPointContainer*>(this);
  else if (riid == IID_IServiceProvider)
    *ppv = static_cast<IServiceProvider*>(this);
  else if (riid == kImplIid)
    *ppv = this;
  else if (control_ && control_->Answer(riid, ppv))
    return S_OK;
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

HRESULT CWebBrowser::Navigate(BSTR URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData,
                              VARIANT* Headers) {
  if (!SysStringLen(URL)) return E_INVALIDARG;
  LONG flags = 0;
  // Automation callers pass an omitted optional argument as VT_ERROR, so it counts as absent.
  CComVariant f = Plain(Flags);
  if (f.vt != VT_EMPTY && f.vt != VT_NULL && f.vt != VT_ERROR) {
    CComVariant n;
    if (FAILED(VariantChangeType(&n, &f, 0, VT_I4))) return E_INVALIDARG;
    flags = n.lVal;
  }
  zel::OleString target, headers;
  if (!OptionalText(TargetFrameName, &target) || !OptionalText(Headers, &headers))
    return E_INVALIDARG;
  std::string post;
  bool hasPost = OptionalBytes(PostData, &post);
  // No byte array means a plain request, while an empty one still posts, with an empty body. The
  // final false marks the call as not from a page, so a new window opens without NEWWINDOW3.
  return Go(zel::OleString(View(URL)), flags, target, hasPost ? &post : nullptr, headers, false);
}

HRESULT CWebBrowser::Navigate2(VARIANT* URL, VARIANT* Flags, VARIANT* TargetFrameName,
                               VARIANT* PostData, VARIANT* Headers) {
  zel::OleString url;
  if (!OptionalText(URL, &url) || url.empty()) return E_INVALIDARG;
  return Navigate(CComBSTR(url), Flags, TargetFrameName, PostData, Headers);
}

// Loads the address shown again without post data, even if the page came from a post.
HRESULT CWebBrowser::Refresh() {
  if (closed_ || location_.empty()) return S_OK;
  return Go(location_, navNoHistory, {}, nullptr, {}, false);
}

HRESULT CWebBrowser::Stop() {
  if (closed_) return S_OK;
  CComPtr<CWebBrowser> keep(this);
  if (nav_) {
    CancelNavigation();
    FireSimple(DISPID_DOWNLOADCOMPLETE);
  }
  // Copied with references because stopping a frame reports to OnFrameDone, which may complete
  // this page and run sinks that change frames_.
  std::vector<CComPtr<CWebBrowser>> pending;
  for (auto& f : frames_)
    if (f.pending) pending.push_back(f.browser);
  for (auto& b : pending) b->Stop();
  if (closed_) return S_OK;
  // A half-loaded page is completed as it stands, with its load and DOCUMENTCOMPLETE events;
  // otherwise only the navigation state is tidied up.
  if (doc_ && !completed_)
    CompleteDocument();
  else
    EndNavigation(false);
  return S_OK;
}

HRESULT CWebBrowser::get_Application(IDispatch** ppDisp) {
  return dom::ReturnInterface(static_cast<IWebBrowser2*>(Top()), ppDisp);
}

// A frame's parent is the document that contains it; a top browser is its own parent.
HRESULT CWebBrowser::get_Parent(IDispatch** ppDisp) {
  if (container_) return dom::ReturnInterface(static_cast<IHTMLDocument2*>(container_.p), ppDisp);
  return dom::ReturnInterface(static_cast<IWebBrowser2*>(this), ppDisp);
}

HRESULT CWebBrowser::get_Container(IDispatch** ppDisp) {
  if (ppDisp) *ppDisp = nullptr;
  return ppDisp ? S_OK : E_POINTER;
}

HRESULT CWebBrowser::get_Document(IDispatch** ppDisp) {
  return dom::ReturnInterface(static_cast<IHTMLDocument2*>(doc_.p), ppDisp);
}

HRESULT CWebBrowser::get_TopLevelContainer(VARIANT_BOOL* pBool) {
  if (!pBool) return E_POINTER;
  *pBool = IsTop() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CWebBrowser::get_Type(BSTR* Type) {
  return dom::ReturnBstr(doc_ ? ZT("HTML Document") : ZT(""), Type);
}

HRESULT CWebBrowser::get_LocationName(BSTR* LocationName) {
  CComBSTR title;
  if (doc_) doc_->get_title(&title);
  return dom::ReturnBstr(title.Length() ? title.View() : zel::OleStringView(location_),
                         LocationName);
}

HRESULT CWebBrowser::get_LocationURL(BSTR* LocationURL) {
  return dom::ReturnBstr(location_, LocationURL);
}

// Stays true after the page appears, until its pending frames are done.
HRESULT CWebBrowser::get_Busy(VARIANT_BOOL* pBool) {
  if (!pBool) return E_POINTER;
  *pBool = loading_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CWebBrowser::PutProperty(BSTR Property, VARIANT vtValue) {
  if (!SysStringLen(Property)) return E_INVALIDARG;
  // Plain follows references, so the stored value does not point into the caller's memory.
  properties_[zel::OleString(View(Property))] = Plain(&vtValue);
  return S_OK;
}

HRESULT CWebBrowser::GetProperty(BSTR Property, VARIANT* pvtValue) {
  if (!pvtValue) return E_POINTER;
  VariantInit(pvtValue);
  auto it = properties_.find(zel::OleString(View(Property)));
  // An unknown name is no error: the value stays VT_EMPTY.
  return it == properties_.end() ? S_OK : VariantCopy(pvtValue, &it->second);
}

HRESULT CWebBrowser::get_Name(BSTR* Name) { return dom::ReturnBstr(ZT("Web Browser"), Name); }

// Fails after Close, when the tab has no window.
HRESULT CWebBrowser::get_HWND(SHANDLE_PTR* pHWND) {
  if (!pHWND) return E_POINTER;
  *pHWND = reinterpret_cast<SHANDLE_PTR>(tab_->Window());
  return *pHWND ? S_OK : E_FAIL;
}

HRESULT CWebBrowser::get_Visible(VARIANT_BOOL* pBool) {
  if (!pBool) return E_POINTER;
  *pBool = tab_->Visible() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CWebBrowser::QueryStatusWB(OLECMDID cmdID, OLECMDF* pcmdf) {
  if (!pcmdf) return E_POINTER;
  if (cmdID == OLECMDID_OPTICAL_ZOOM || cmdID == OLECMDID_OPTICAL_GETZOOMRANGE ||
      cmdID == OLECMDID_STOP) {
    *pcmdf = static_cast<OLECMDF>(OLECMDF_SUPPORTED | OLECMDF_ENABLED);
    return S_OK;
  }
  *pcmdf = static_cast<OLECMDF>(0);
  return S_OK;
}

// Zoom can be set and read in one call: the input is applied first, and the output then reports
// what the tab has. An empty input only reads.
HRESULT CWebBrowser::ExecWB(OLECMDID cmdID, OLECMDEXECOPT, VARIANT* pvaIn, VARIANT* pvaOut) {
  switch (cmdID) {
    case OLECMDID_OPTICAL_ZOOM: {
      if (!tab_->CanZoom()) return E_FAIL;
      CComVariant in = Plain(pvaIn);
      if (in.vt != VT_EMPTY && in.vt != VT_NULL) {
        CComVariant n;
        if (FAILED(VariantChangeType(&n, &in, 0, VT_I4)) || n.lVal < 10 || n.lVal > 1000)
          return E_INVALIDARG;
        tab_->SetZoom(n.lVal);
      }
      if (pvaOut) {
        VariantClear(pvaOut);
        pvaOut->vt = VT_I4;
        pvaOut->lVal = tab_->Zoom();
      }
      return S_OK;
    }
    case OLECMDID_OPTICAL_GETZOOMRANGE:
      if (pvaOut) {
        VariantClear(pvaOut);
        pvaOut->vt = VT_I4;
        // The low word is the minimum and the high word the maximum, the same limits that
        // OLECMDID_OPTICAL_ZOOM checks.
        pvaOut->lVal = MAKELONG(10, 1000);
      }
      return S_OK;
    case OLECMDID_STOP:
      return Stop();
    default:
      return OLECMDERR_E_NOTSUPPORTED;
  }
}

HRESULT CWebBrowser::ShowBrowserBar(VARIANT* pvaClsid, VARIANT* pvarShow, VARIANT*) {
  zel::OleString text;
  if (!OptionalText(pvaClsid, &text) || text.empty()) return E_INVALIDARG;
  CLSID clsid;
  if (FAILED(CLSIDFromString(text.c_str(), &clsid))) return E_INVALIDARG;
  // Leaving out pvarShow shows the bar.
  bool show = true;
  CComVariant s = Plain(pvarShow);
  if (s.vt != VT_EMPTY && s.vt != VT_NULL) {
    CComVariant b;
    if (FAILED(VariantChangeType(&b, &s, 0, VT_BOOL))) return E_INVALIDARG;
    show = b.boolVal != VARIANT_FALSE;
  }
  tab_->ShowBand(clsid, show);
  return S_OK;
}

HRESULT CWebBrowser::get_ReadyState(READYSTATE* plReadyState) {
  if (!plReadyState) return E_POINTER;
  *plReadyState = readyState_;
  return S_OK;
}

HRESULT CWebBrowser::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (ppEnum) *ppEnum = nullptr;
  return E_NOTIMPL;
}

HRESULT CWebBrowser::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  return zel::FindConnectionPoint(riid, ppCP, {&events_});
}

HRESULT CWebBrowser::QueryService(REFGUID guidService, REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  // Asked from inside a frame, this still reaches the top browser.
  if (guidService == SID_SWebBrowserApp || guidService == IID_IWebBrowser2)
    return Top()->QueryInterface(riid, ppvObject);
  return E_NOINTERFACE;
}

void CWebBrowser::NavigateFromDocument(const zel::OleString& url, const zel::OleString& target,
                                       const std::string* postData, const zel::OleString& headers,
                                       bool) {
  zel::OleString frameTarget = target;
  if (frameTarget.empty() && doc_) {
    // A base element may name the default target.
    dom::Walk(doc_->root(), [&](dom::Node* n) {
      if (n->IsHtml(ZT("base")) && n->HasAttribute(ZT("target"))) {
        frameTarget = n->AttributeText(ZT("target"));
        return false;
      }
      return true;
    });
  }
  // Marked as coming from a page, so the sinks are asked before a new window opens.
  Go(url, 0, frameTarget, postData, headers, true);
}

// Frames added by script before completion hold the page back like the others; those added later
// load without completing it again.
void CWebBrowser::OnNodesInserted(const std::vector<dom::Node*>& roots) { LoadFrames(roots); }

}  // namespace zel::browser
