// Platform extension for the host and tests: a browser window with tabs, each tab a
// user-interface thread (COM initialised, its own message loop) that owns the tab's WebBrowser
// object (exdisp.h), its documents (mshtml.h), its window and the band site that add-ons get in
// SetSite.
//
//   auto window = ZelCreateBrowserWindow([](zel::Tab& tab) {
//     tab.AttachObject(addOn, &CLSID_ZelBar);  // on the tab's thread, before it is shown
//   });
//   int tab = window->OpenTab();
//   window->Navigate(tab, ZT("http://127.0.0.1:8080/"));
//   window->WaitUntilIdle(tab, 10000);
//   zel::OleString html = window->DocumentHtml(tab);
//
// BrowserWindow may be called from any thread, tab threads included. Tab may only be used on
// its own thread (inside RunOnTab, PostToTab or the initializer).
//
// Navigation, as a browser does it (events in exdisp.h): BeforeNavigate2 (a sink may cancel),
// DownloadBegin, the download (http and https through the Msxml2.XMLHTTP.3.0 object, which
// follows redirects; file: and res:// read on a worker thread; about:blank), NavigateComplete2
// with the final address, the parse (on a worker thread), DownloadComplete, then the frames
// (each a child browser whose get_Parent is the containing document, loaded the same way), a
// DocumentComplete for every frame as it completes and then one for the document that contains
// them, the top level last. A navigation started while another is in flight replaces it.
// Failures (an unknown scheme, an address that cannot be reached, a file that is missing, a
// document that is refused by the parser's limits) fire NavigateError (a sink may cancel, which
// keeps the previous page) and then show a small "cannot display" page, with the events
// finishing as for any page. HTTP errors (400 and above) fire NavigateError and show the
// server's page, or the "cannot display" page when it sent none. A page that never finishes
// stays pending (Busy, not idle) until the request object's stall time-out fails it or Stop is
// called; the tab's thread keeps running meanwhile. Content that is neither HTML nor text nor
// an image (a download) keeps the previous page. Frames nest at most 8 deep and a top-level page
// loads at most 100 frames in all; further frame elements stay empty. res://<module path>/<name>
// serves the resource <name> of that module (type "PNG" for names ending in .png, else HTML,
// type 23; res://<path>/<type>/<name> names the type; "#123" names a number), the module path
// percent-decoded ("%5C" is a backslash).
#pragma once
#include <exdisp.h>
#include <mshtml.h>
#include <zel/text.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// A tab seen from its own thread.
class Tab {
 public:
  virtual int Id() const = 0;
  // The tab's top-level browser.
  virtual IWebBrowser2* Browser() = 0;
  // The site an add-on's IObjectWithSite::SetSite gets: IOleWindow (the tab's window),
  // IServiceProvider (SID_SWebBrowserApp gives the browser), IOleCommandTarget, and
  // IWebBrowser2 (the browser's).
  virtual IUnknown* Site() = 0;
  virtual HWND Window() = 0;
  // Gives object the site (IObjectWithSite::SetSite) and keeps it until the tab closes, when it
  // gets SetSite(null) and is released (the objects in the reverse order of their attaching). clsid
  // (may be null) names its class, so that ShowBrowserBar for that class calls its
  // IDockingWindow::ShowDW. Returns SetSite's result.
  virtual HRESULT AttachObject(IUnknown* object, const CLSID* clsid) = 0;
  // No navigation or download in flight (the tab's browsers and the request objects its thread
  // sent) and no message waiting on the tab's thread.
  virtual bool Idle() = 0;

 protected:
  ~Tab() = default;
};

// Who opened a tab: a caller of BrowserWindow::OpenTab (the user, through the browser), a page
// (a link or form with a target of a new window, a script's window.open), or a caller of a
// browser's IWebBrowser2::Navigate with a new-tab flag or target (an add-on).
enum class TabOrigin { kOpenTab, kPage, kNavigate };

class BrowserWindow {
 public:
  // Closes every tab (each gets its add-ons detached and its thread ended).
  virtual ~BrowserWindow() = default;

  // A new tab: its thread runs the window's initializer and then, with select, the tab is
  // shown (the tab hidden before gets WindowStateChanged with the visible bit in the mask only,
  // the new one with it in both). Returns the tab's id, or 0 on failure.
  virtual int OpenTab(bool select = true) = 0;
  // Shows the tab: the one shown before gets WindowStateChanged first, then this one; both
  // have run when this returns.
  virtual bool SelectTab(int tab) = 0;
  // Ends the tab; another becomes visible when it was the visible one.
  virtual bool CloseTab(int tab) = 0;
  virtual std::vector<int> Tabs() = 0;
  virtual int SelectedTab() = 0;

  // Runs fn on the tab's thread and waits for it (the calling thread meanwhile serves calls
  // sent to it, so tabs may call each other). false when there is no such tab.
  virtual bool RunOnTab(int tab, const std::function<void(Tab&)>& fn) = 0;
  // Queues fn for the tab's thread, behind the messages already posted to it.
  virtual bool PostToTab(int tab, std::function<void(Tab&)> fn) = 0;

  // IWebBrowser2::Navigate of the tab's browser, with no flags.
  virtual bool Navigate(int tab, const zel::OleString& url) = 0;
  // Waits until the tab is idle (Tab::Idle) or timeoutMs have passed; true when idle.
  virtual bool WaitUntilIdle(int tab, DWORD timeoutMs) = 0;

  // Read on the tab's thread; nothing when there is no such tab.
  virtual std::optional<zel::OleString> LocationUrl(int tab) = 0;
  virtual std::optional<zel::OleString> DocumentHtml(int tab) = 0;
  // The zoom percentage of the tab (ExecWB OLECMDID_OPTICAL_ZOOM); 100 at first.
  virtual std::optional<int> Zoom(int tab) = 0;
  virtual bool SetZoom(int tab, int percent) = 0;
  // Who opened the tab; nothing when there is no such tab.
  virtual std::optional<TabOrigin> Origin(int tab) = 0;
  // Whether the band of class clsidText ("{...}") was last shown (true) or hidden (false) with
  // ShowBrowserBar; nothing when it never was.
  virtual std::optional<bool> BandShown(int tab, const zel::OleString& clsidText) = 0;
};

using TabInitializer = std::function<void(Tab&)>;

// What a browser object of ZelCreateWebBrowser asks of whoever holds it, in the place of a tab.
class BrowserHolder {
 public:
  // What get_HWND gives.
  virtual HWND Window() = 0;
  // Whether the optical zoom can be read and set now; ExecWB OLECMDID_OPTICAL_ZOOM fails when
  // not.
  virtual bool CanZoom() = 0;
  virtual int Zoom() = 0;
  virtual void SetZoom(int percent) = 0;
  // A navigation to a new window or tab (navOpenInNewTab and its kin).
  virtual void OpenInNewTab(const zel::OleString& url, bool background) = 0;

 protected:
  ~BrowserHolder() = default;
};

}  // namespace zel

// A browser window without tabs. initializer (may be empty) runs on every new tab's thread,
// also for tabs that pages and add-ons open (navOpenInNewTab, target "_blank").
__attribute__((visibility("default"))) std::unique_ptr<zel::BrowserWindow> ZelCreateBrowserWindow(
    zel::TabInitializer initializer = {});

// A top-level WebBrowser object of the calling thread outside any browser window: the browser
// of a tab, with its window, zoom and new tabs taken from holder, which must outlive it. The
// caller owns the one reference returned.
__attribute__((visibility("default"))) IWebBrowser2* ZelCreateWebBrowser(
    zel::BrowserHolder* holder);

// The resource a res:// address names, read as a tab's browser serves it (the module read as
// data; see above): S_OK with its bytes and content type, INET_E_RESOURCE_NOT_FOUND when the
// module or resource cannot be found, E_INVALIDARG for an address that is no res:// one. Any
// thread. For the host's page pictures, which need the images as files.
__attribute__((visibility("default"))) HRESULT ZelReadResourceUrl(const zel::OleString& url,
                                                                  std::string* data,
                                                                  std::string* contentType);

// Text for markup, as element content or a double-quoted attribute value: & < > " as character
// references. For the browser's own pages and the host's page pictures.
__attribute__((visibility("default"))) std::string ZelEscapeMarkup(std::string_view text);
