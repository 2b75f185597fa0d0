// The shell over the platform's browser window (zel/browser.h) and its windows (zel/windows.h).
#include "Shell.h"

#include <atlbase.h>
#include <mshtml.h>
#include <zel/browser.h>
#include <zel/dom.h>
#include <zel/script.h>
#include <zel/text.h>
#include <zel/windows.h>
#include <zel/work.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Addons.h"
#include "HostText.h"
#include "Png.h"
#include "Popup.h"
#include "TabParts.h"

namespace zel::host {
namespace {

// An element by its id, or, as "ID/TAG/N", the N-th (from 1) TAG element inside the element of
// that id, for elements without an id of their own.
CComPtr<IHTMLElement> FindElement(IHTMLDocument3* doc, const std::string& reference) {
  // A null document gives a null element, so a caller that could not reach the page reports the id
  // as not found.
  if (!doc) return nullptr;
  // For "menu/TD/3" this finds 4, and substr(0, 4) is "menu". Without a slash it is npos, and
  // substr then takes the whole reference as a plain id.
  size_t slash = reference.find('/');
  CComPtr<IHTMLElement> e;
  if (FAILED(doc->getElementById(CComBSTR(Widen(reference.substr(0, slash))), &e)) || !e ||
      slash == std::string::npos)
    return e;
  // In "menu/TD/3" the second slash is at 7, so the tag is the 2 characters from 5, "TD", and the
  // number is "3". A reference with just one slash, such as "menu/TD", matches nothing.
  size_t second = reference.find('/', slash + 1);
  if (second == std::string::npos) return nullptr;
  std::string tag = reference.substr(slash + 1, second - slash - 1);
  std::string number = reference.substr(second + 1);
  char* end = nullptr;
  long n = std::strtol(number.c_str(), &end, 10);
  // strtol accepts a number with a tail, so "3x" is caught by *end. An empty number ends at its
  // terminator too and needs its own test.
  if (number.empty() || *end || n < 1) return nullptr;
  CComPtr<IDispatch> all, tags, item;
  CComQIPtr<IHTMLElementCollection> inside;
  // The assignment inside the condition queries for the collection interface. The collection
  // covers all descendants, so a TAG nested at any depth is counted, in document order.
  if (FAILED(e->get_all(&all)) || !(inside = all) ||
      FAILED(inside->tags(CComVariant(Widen(tag).c_str()), &tags)) || !tags)
    return nullptr;
  // References count from 1 and the collection from 0: "menu/TD/3" asks for index 2.
  CComVariant index(static_cast<LONG>(n - 1));
  CComQIPtr<IHTMLElementCollection> matches(tags);
  if (!matches || FAILED(matches->item(index, index, &item))) return nullptr;
  return CComQIPtr<IHTMLElement>(item);
}

// The document's markup as a browser draws it. A field's typed value lives outside its
// attributes, so for the moment of the copy it is written into the value attribute, and the
// attribute is put back as it was right after, before any script of the page can run.
zel::OleString DrawnHtml(IHTMLDocument2* document) {
  // What is needed to undo one write. The VARIANT keeps "no such attribute" (VT_NULL) apart from
  // an attribute that is present but empty.
  struct Saved {
    CComPtr<IHTMLElement> element;
    CComVariant attribute;
  };
  std::vector<Saved> saved;
  CComQIPtr<IHTMLDocument3> doc(document);
  CComPtr<IHTMLElementCollection> inputs;
  LONG count = 0;
  // If the inputs cannot be listed, count stays 0 and the markup is still copied, just without
  // typed values.
  if (doc && SUCCEEDED(doc->getElementsByTagName(CComBSTR(ZT("input")), &inputs)) && inputs)
    inputs->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    CComPtr<IDispatch> item;
    CComVariant index(i);
    inputs->item(index, index, &item);
    CComQIPtr<IHTMLElement> element(item);
    CComQIPtr<IHTMLInputElement> field(item);
    CComBSTR value;
    CComVariant attribute;
    if (!element || !field || FAILED(field->get_value(&value)) ||
        FAILED(element->getAttribute(CComBSTR(ZT("value")), 0, &attribute)))
      continue;
    // A null BSTR is a valid empty string, with length 0, so it is replaced by a real empty
    // literal before the view is built and compared.
    const bool same = attribute.vt == VT_BSTR &&
                      zel::OleStringView(attribute.bstrVal ? attribute.bstrVal : ZT(""),
                                         SysStringLen(attribute.bstrVal)) == value.View();
    // An empty field without the attribute is left alone as well; writing it would put a value=""
    // into the copy that the page does not have.
    if (same || (attribute.vt == VT_NULL && value.Length() == 0)) continue;
    // Just the writes that succeeded are remembered, so the loop below restores exactly the
    // elements that were changed.
    if (SUCCEEDED(element->setAttribute(CComBSTR(ZT("value")), CComVariant(value), 0)))
      saved.push_back({element, attribute});
  }
  CComBSTR text;
  // There is no early return between the writes and the restoring loop: if the copy fails, text
  // stays empty and the page still gets its attributes back.
  ZelGetDocumentHtml(document, &text);
  for (Saved& s : saved) {
    // An attribute that was absent must be removed again; setting it to an empty string would
    // leave a trace that the page's scripts could see.
    if (s.attribute.vt == VT_NULL) {
      VARIANT_BOOL removed = VARIANT_FALSE;
      s.element->removeAttribute(CComBSTR(ZT("value")), 0, &removed);
    } else {
      s.element->setAttribute(CComBSTR(ZT("value")), s.attribute, 0);
    }
  }
  return zel::OleString(text.View());
}

using Clock = std::chrono::steady_clock;

// The toolbar's button the shell looks at and clicks: the band's first.
constexpr int kButton = 0;

// %g drops trailing zeros: 30000 ms gives "30 s" and 1500 ms gives "1.5 s".
std::string Seconds(std::chrono::milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms.count()) / 1000);
  return text;
}

// Submits the form, or the form of a field, as Enter in a field does; E_INVALIDARG for other
// elements.
HRESULT SubmitForm(IHTMLElement* element) {
  CComQIPtr<IHTMLFormElement> form(element);
  if (!form) {
    CComQIPtr<IHTMLInputElement> field(element);
    // A field outside any form leaves form null, which ends in E_INVALIDARG just as for an element
    // that is no field.
    if (field) field->get_form(&form);
  }
  return form ? form->submit() : E_INVALIDARG;
}

// Runs the shell's commands on one browser window. Callers name tabs by position, counted from 1,
// while the window and the maps here use tab ids, with 0 for none; IdOf and CurrentTab translate
// between them. Whatever touches a tab's document or band objects is sent to that tab's thread
// with RunOnTab, and its results come back through captured locals.
class BrowserShell final : public Shell {
 public:
  explicit BrowserShell(const Options& options) : options_(options) {}

  // Must succeed before any other method is used, since those use window_ without a check. addons_
  // is filled before the window exists because the tab callback reads it on the tabs' threads
  // without a lock.
  bool Start(std::string* error) {
    if (options_.addons) {
      std::vector<std::string> warnings;
      addons_ = FindRegisteredAddons(&warnings);
      for (const std::string& w : warnings) std::fprintf(stderr, "zelhost: %s\n", w.c_str());
      if (addons_.empty())
        std::fprintf(stderr, "zelhost: no add-on is registered; the tabs run without one\n");
    }
    // Every tab gets the add-ons on its own thread, those that pages or add-ons open too.
    window_ = ZelCreateBrowserWindow([this](zel::Tab& tab) {
      auto parts = std::make_shared<TabParts>();
      // Attach runs before the lock is taken, so one tab's add-ons do not hold up the others.
      // Until the entry is stored, Parts returns null and the tab counts as having no toolbar.
      parts->Attach(tab, addons_);
      std::lock_guard<std::mutex> lock(m_);
      parts_[tab.Id()] = std::move(parts);
    });
    if (!window_) *error = "cannot open a browser window";
    return window_ != nullptr;
  }

  // window_ is null here when Start failed, and then there is nothing to detach.
  ~BrowserShell() override {
    if (!window_) return;
    for (int id : window_->Tabs()) DetachTab(id);
    // The window has to go first. Members are destroyed in reverse order, which would end the maps
    // and the mutex before the window whose tab callback uses them.
    window_.reset();
  }

  int TabCount() const override { return static_cast<int>(window_->Tabs().size()); }

  int CurrentTab() const override {
    std::vector<int> tabs = window_->Tabs();
    auto it = std::find(tabs.begin(), tabs.end(), window_->SelectedTab());
    // With ids 4, 7, 9 and 7 selected, the result is 2; it is 0 when no listed tab is selected.
    return it == tabs.end() ? 0 : static_cast<int>(it - tabs.begin()) + 1;
  }

  bool Open(const std::string& address, std::string* error) override {
    // The new tab stays open even if the navigation that follows is refused.
    int id = window_->OpenTab(true);
    if (id == 0) {
      *error = "cannot open a new tab";
      return false;
    }
    return NavigateTab(id, address, error);
  }

  bool Navigate(const std::string& address, std::string* error) override {
    int id = CurrentId(error);
    return id && NavigateTab(id, address, error);
  }

  bool Select(int tab, std::string* error) override {
    int id = IdOf(tab, error);
    return id && window_->SelectTab(id);
  }

  bool Close(std::string* error) override {
    int id = CurrentId(error);
    if (!id) return false;
    // The add-ons are detached while the tab's thread can still run the call, so this comes before
    // CloseTab.
    DetachTab(id);
    window_->CloseTab(id);
    // Locked only now: DetachTab takes m_ itself through Parts, and std::mutex must not be locked
    // twice by one thread.
    std::lock_guard<std::mutex> lock(m_);
    parts_.erase(id);
    requested_.erase(id);
    return true;
  }

  bool Click(std::string* error) override {
    int id = CurrentId(error);
    if (!id) return false;
    // The shared pointer keeps the parts alive for this call even if the map entry is erased
    // meanwhile.
    std::shared_ptr<TabParts> parts = Parts(id);
    if (!parts || !parts->bandWindow) {
      *error = "tab " + std::to_string(CurrentTab()) + " has no toolbar to click";
      return false;
    }
    // As for a person, a click on a disabled button does nothing; it is worth a word only.
    if (!ZelClickToolbarButton(parts->bandWindow, kButton)) {
      ZEL_WINDOW_STATE band{};
      ZelGetWindowState(parts->bandWindow, &band);
      std::fprintf(stderr, "zelhost: the toolbar is %s; the click does nothing\n",
                   !band.enabled ? "disabled" : "not on screen");
    }
    return true;
  }

  bool PopupPage(std::string* html, std::string* error) override {
    int id = CurrentId(error);
    if (!id) return false;
    std::shared_ptr<TabParts> parts = Parts(id);
    const int tab = CurrentTab();
    bool ok = false;
    window_->RunOnTab(id, [&](zel::Tab&) {
      // Visibility is not tested, so a popup that was opened and then hidden still gives its page.
      // UserInput and State do test it.
      HWND popup = parts && parts->bandWindow ? FindBandPopup(parts->bandWindow) : nullptr;
      if (!popup) {
        *error = "the toolbar of tab " + std::to_string(tab) + " has opened no popup";
        return;
      }
      CComPtr<IHTMLDocument2> document = PopupDocument(popup, error);
      CComBSTR text;
      if (document) ZelGetDocumentHtml(document, &text);
      *html = Narrow(text.View());
      // When the popup has no document, html has become empty and the message is the one handed to
      // PopupDocument.
      ok = document != nullptr;
    });
    return ok;
  }

  bool Zoom(int percent, std::string* error) override {
    int id = CurrentId(error);
    if (id && !window_->SetZoom(id, percent)) {
      *error = "the tab refused the zoom " + std::to_string(percent);
      return false;
    }
    return id != 0;
  }

  bool UserInput(Input input, const std::string& element, const std::string& text,
                 std::string* error) override {
    int id = CurrentId(error);
    if (!id) return false;
    std::shared_ptr<TabParts> parts = Parts(id);
    // found stays false if the lambda stops early or does not run, so every such case ends in an
    // error and not in a silent success.
    bool found = false, inPopup = false;
    HRESULT hr = S_OK;
    std::string problem;
    window_->RunOnTab(id, [&](zel::Tab& tab) {
      // A user's input goes to the window on top: the toolbar's popup while it is open.
      CComPtr<IHTMLDocument2> page;
      HWND popup = parts && parts->bandWindow ? FindBandPopup(parts->bandWindow) : nullptr;
      // A popup that exists but is hidden does not catch input; the page gets it.
      if (popup && IsWindowVisible(popup)) {
        inPopup = true;
        // This return leaves found false as well, so problem has to be checked before found below,
        // or the message would blame a missing id.
        if (!(page = PopupDocument(popup, &problem))) return;
      } else {
        CComPtr<IDispatch> disp;
        // A failed call leaves disp null, which passes through both queries and FindElement as
        // null and is reported as a missing element.
        tab.Browser()->get_Document(&disp);
        page = CComQIPtr<IHTMLDocument2>(disp);
      }
      CComQIPtr<IHTMLDocument3> doc(page);
      CComPtr<IHTMLElement> e = FindElement(doc, element);
      if (!e) return;
      found = true;
      switch (input) {
        case Input::kClick:
          hr = ZelUserClick(e);
          break;
        case Input::kType:
          hr = ZelUserType(e, Widen(text).c_str());
          break;
        case Input::kFocus:
          hr = ZelUserFocus(e);
          break;
        case Input::kHover:
          hr = ZelUserHover(e);
          break;
        case Input::kSubmit:
          hr = SubmitForm(e);
          break;
      }
    });
    if (!problem.empty()) {
      *error = problem;
      return false;
    }
    if (!found) {
      *error = std::string(inPopup ? "the popup" : "the page") + " of tab " +
               std::to_string(CurrentTab()) + " has no element with the id \"" + element + "\"";
      return false;
    }
    if (FAILED(hr)) {
      *error = "the element \"" + element + "\" refused the input";
      return false;
    }
    return true;
  }

  // Asks the tab and waits for its answer, however long its thread takes to give it.
  bool IdleNow(int tab) {
    bool idle = false;
    // A tab that cannot be asked counts as not idle; WaitIdle then looks whether it still exists.
    return window_->RunOnTab(tab, [&](zel::Tab& t) { idle = t.Idle(); }) && idle;
  }

  bool WaitIdle(Clock::time_point deadline, std::string* error) override {
    // Done when one pass finds every tab idle at once, and the add-ons' own work too (their
    // first reading of the settings): a reply in one tab may start work in another, or open a
    // tab, and settings that arrive change what the tabs do.
    for (bool settled = false; !settled;) {
      settled = true;
      // Computed anew for each wait, since earlier waits have used up part of the time.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      WCHAR work[256];
      // Past the deadline left is negative, and a cast to DWORD would turn -5 into 4294967291 ms;
      // clamped to 0, the call just checks.
      if (!ZelWaitForWork(static_cast<DWORD>(std::max<long long>(left.count(), 0)), work, 256)) {
        *error = "timed out after " + Seconds(options_.timeout) + " waiting for an add-on (" +
                 Narrow(work) + ")";
        return false;
      }
      // The pass works on this copy of the ids, because tabs may open or close while it runs.
      std::vector<int> tabs = window_->Tabs();
      for (size_t i = 0; i < tabs.size(); ++i) {
        // Taken before the question, so a tab that is slow to answer still gets the time that was
        // left when it was asked.
        left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // An idle tab passes even after the deadline; only a busy one can time out.
        if (IdleNow(tabs[i])) continue;
        // Having waited for one tab spoils the pass even when the wait succeeds: tabs checked
        // earlier may have become busy meanwhile.
        settled = false;
        if (left.count() > 0 && window_->WaitUntilIdle(tabs[i], static_cast<DWORD>(left.count())))
          continue;
        std::vector<int> now = window_->Tabs();
        if (std::find(now.begin(), now.end(), tabs[i]) == now.end()) continue;  // closed itself
        std::string url = Requested(tabs[i]);
        *error = "timed out after " + Seconds(options_.timeout) + " waiting for tab " +
                 std::to_string(i + 1) + (url.empty() ? "" : " (" + url + ")") + " to become idle";
        return false;
      }
      // A tab opened during the pass (by a reply in a tab the pass had found idle), or work
      // begun meanwhile, needs another.
      if (settled && (window_->Tabs() != tabs || !ZelWaitForWork(0, nullptr, 0))) settled = false;
    }
    return true;
  }

  std::vector<std::string> TakeFailures() override {
    std::vector<std::string> all;
    std::vector<int> tabs = window_->Tabs();
    for (size_t i = 0; i < tabs.size(); ++i) {
      std::shared_ptr<TabParts> parts = Parts(tabs[i]);
      if (!parts || !parts->watcher) continue;
      // Failures are labelled with the tab's present position, the number that the select command
      // takes.
      for (const std::string& f : parts->watcher->TakeFailures())
        all.push_back("tab " + std::to_string(i + 1) + ": " + f);
    }
    return all;
  }

  TabState State(int tab) override {
    TabState s;
    s.tab = tab;
    std::string error;
    int id = IdOf(tab, &error);
    // For a number without a tab the result holds just that number and the defaults; the error
    // text is dropped.
    if (!id) return s;
    s.current = id == window_->SelectedTab();
    // In this browser only add-ons call a browser's Navigate to open a tab.
    switch (window_->Origin(id).value_or(zel::TabOrigin::kOpenTab)) {
      case zel::TabOrigin::kOpenTab:
        break;
      case zel::TabOrigin::kPage:
        s.opener = "page";
        break;
      case zel::TabOrigin::kNavigate:
        s.opener = "add-on";
        break;
    }
    s.url = Narrow(window_->LocationUrl(id).value_or(ZT("")));
    std::shared_ptr<TabParts> parts = Parts(id);
    ZEL_WINDOW_STATE window{};
    // A tab without a readable band returns here with address and opener filled in and the toolbar
    // fields at their defaults.
    if (!parts || !parts->bandWindow || !ZelGetWindowState(parts->bandWindow, &window)) return s;
    s.hasBand = true;
    s.bandShown = window_->BandShown(id, parts->bandClsid).value_or(false);
    s.enabled = window.enabled != FALSE;
    ZEL_TOOLBAR_BUTTON button{};
    if (ZelGetToolbarButton(parts->bandWindow, kButton, &button)) s.image = button.image;
    WCHAR text[1024];
    int length = ZelGetToolbarTooltip(parts->bandWindow, kButton, text, 1024);
    // The length may exceed what fits: 1024 characters of buffer hold 1023 and the terminator, so
    // a reported 2000 is cut to 1023. A negative length leaves the tooltip unset.
    if (length >= 0) s.tooltip = Narrow(zel::OleStringView(text, std::min(length, 1023)));
    s.popupShown = PopupShown(parts->bandWindow);
    return s;
  }

  bool CurrentDocumentHtml(zel::OleString* html, std::string* error) override {
    int id = CurrentId(error);
    if (!id) return false;
    std::optional<zel::OleString> text = window_->DocumentHtml(id);
    if (!text) {
      *error = "the tab shows no document";
      return false;
    }
    *html = std::move(*text);
    return true;
  }

  bool InsertIntoDocument(const std::string& id, const std::string& markup,
                          std::string* error) override {
    // This goes to the page even while the popup is open, and the id is taken literally, without
    // the "ID/TAG/N" form that UserInput accepts.
    int tab = CurrentId(error);
    if (!tab) return false;
    HRESULT hr = E_FAIL;
    bool found = false;
    window_->RunOnTab(tab, [&](zel::Tab& t) {
      CComPtr<IDispatch> disp;
      t.Browser()->get_Document(&disp);
      CComQIPtr<IHTMLDocument3> document(disp);
      CComPtr<IHTMLElement> element;
      if (document) document->getElementById(CComBSTR(Widen(id)), &element);
      if (!element) return;
      found = true;
      hr = element->insertAdjacentHTML(CComBSTR(ZT("beforeEnd")), CComBSTR(Widen(markup)));
    });
    if (!found)
      *error = "the document has no element with the id \"" + id + "\"";
    else if (FAILED(hr))
      *error = "the document refused the markup";
    return found && SUCCEEDED(hr);
  }

  bool View(ViewPicture* view, std::string* error) override {
    const int id = CurrentId(error);
    if (!id) return false;
    bool shown = false;
    window_->RunOnTab(id, [&](zel::Tab& tab) {
      CComPtr<IDispatch> disp;
      tab.Browser()->get_Document(&disp);
      CComQIPtr<IHTMLDocument2> document(disp);
      if (!document) return;
      // DrawnHtml is used so that the picture shows what was typed into the fields.
      view->page = DrawnHtml(document);
      shown = true;
    });
    if (!shown) {
      *error = "the tab shows no document";
      return false;
    }
    // State wants a position, not the id held here.
    TabState state = State(CurrentTab());
    view->address = state.url;
    view->button = state.hasBand && state.bandShown && state.image.has_value();
    view->enabled = state.enabled;
    view->tooltip = state.tooltip.value_or("");
    std::shared_ptr<TabParts> parts = Parts(id);
    if (view->button && parts) view->buttonPng = ButtonPng(parts->bandWindow, *state.image);
    // A button whose picture could not be made is left out, so view->button is never true with an
    // empty picture.
    if (view->buttonPng.empty()) view->button = false;
    // Clears what an earlier use of the same view may have left.
    view->popup.reset();
    if (state.popupShown) {
      window_->RunOnTab(id, [&](zel::Tab&) {
        HWND popup = FindBandPopup(parts->bandWindow);
        // A popup that cannot be read does not fail the view; the page is delivered without it and
        // the message is dropped.
        std::string ignored;
        CComPtr<IHTMLDocument2> document = popup ? PopupDocument(popup, &ignored) : nullptr;
        if (document) view->popup = DrawnHtml(document);
        ZEL_WINDOW_STATE w{};
        if (popup && ZelGetWindowState(popup, &w)) {
          // At least 1, so a window of no size still gives usable dimensions. A rect from 100 to
          // 340 gives 240.
          view->popupWidth = std::max<int>(1, w.rect.right - w.rect.left);
          view->popupHeight = std::max<int>(1, w.rect.bottom - w.rect.top);
        }
      });
    }
    return true;
  }

 private:
  // The image the toolbar's button shows, from the toolbar's image list, as a PNG; "" without.
  static std::string ButtonPng(HWND toolbar, int image) {
    // The list still belongs to the toolbar and must not be destroyed here.
    HIMAGELIST list = reinterpret_cast<HIMAGELIST>(SendMessageW(toolbar, TB_GETIMAGELIST, 0, 0));
    int width = 0, height = 0;
    if (!list || !ImageList_GetIconSize(list, &width, &height) || width < 1 || height < 1 ||
        width > 256 || height > 256) {
      return {};
    }
    std::vector<uint8_t> rgba;
    // Four bytes a pixel: 1024 for a 16 by 16 image, at most 262144 at the limit of 256 by 256.
    // The cast makes the product a size_t from the first factor on.
    rgba.reserve(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        COLORREF color = 0;
        BOOL transparent = FALSE;
        // One unreadable pixel gives up the whole image, and View then shows no button.
        if (!ZelGetImageListPixel(list, image, x, y, &color, &transparent)) return {};
        // Pixels go in row by row from the top left as red, green, blue, alpha; the list's
        // transparency becomes alpha 0 or 255.
        rgba.insert(rgba.end(), {GetRValue(color), GetGValue(color), GetBValue(color),
                                 static_cast<uint8_t>(transparent ? 0 : 255)});
      }
    }
    return EncodePng(rgba, width, height);
  }

  std::shared_ptr<TabParts> Parts(int id) {
    // The lock covers just the lookup. The caller gets its own reference and may go on to RunOnTab
    // without holding m_.
    std::lock_guard<std::mutex> lock(m_);
    auto it = parts_.find(id);
    return it == parts_.end() ? nullptr : it->second;
  }

  int CurrentId(std::string* error) {
    int id = window_->SelectedTab();
    if (id == 0) *error = "no tab is open";
    return id;
  }

  int IdOf(int tab, std::string* error) {
    std::vector<int> tabs = window_->Tabs();
    if (tab < 1 || tab > static_cast<int>(tabs.size())) {
      *error = "there is no tab " + std::to_string(tab) + " (" + std::to_string(tabs.size()) +
               (tabs.size() == 1 ? " tab is" : " tabs are") + " open)";
      return 0;
    }
    return tabs[tab - 1];
  }

  // The address the shell last sent the tab to, which may still be loading.
  std::string Requested(int id) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = requested_.find(id);
    return it == requested_.end() ? "" : it->second;
  }

  bool NavigateTab(int id, const std::string& address, std::string* error) {
    {
      // Stored before the navigation starts, so that a timeout in WaitIdle can name the address.
      // The block releases m_ before the window is called.
      std::lock_guard<std::mutex> lock(m_);
      requested_[id] = address;
    }
    if (!window_->Navigate(id, Widen(address))) {
      *error = "cannot navigate to \"" + address + "\"";
      return false;
    }
    return true;
  }

  void DetachTab(int id) {
    std::shared_ptr<TabParts> parts = Parts(id);
    // Detach runs on the tab's own thread, where Attach ran. The map entry stays; Close erases it
    // afterwards.
    if (parts) window_->RunOnTab(id, [&parts](zel::Tab&) { parts->Detach(); });
  }

  // The band's popup is on screen.
  static bool PopupShown(HWND band) {
    HWND popup = FindBandPopup(band);
    return popup && IsWindowVisible(popup);
  }

  Options options_;
  // Written by Start alone; the tabs' threads read it afterwards without a lock, so it must not
  // change once the window exists.
  std::vector<RegisteredAddon> addons_;
  std::unique_ptr<zel::BrowserWindow> window_;
  // Guards parts_ and requested_, and is not held across calls into the window or a tab.
  std::mutex m_;
  // Keyed by tab id, not position, so entries stay right when an earlier tab closes.
  std::map<int, std::shared_ptr<TabParts>> parts_;
  std::map<int, std::string> requested_;
};

}  // namespace

std::unique_ptr<Shell> Shell::Create(const Options& options, std::string* error) {
  auto shell = std::make_unique<BrowserShell>(options);
  // On failure the half-made shell is destroyed, which its destructor allows for, and error holds
  // the reason.
  if (!shell->Start(error)) return nullptr;
  return shell;
}

}  // namespace zel::host
