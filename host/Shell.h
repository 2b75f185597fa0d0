// The browser shell: one browser window whose tabs each run on a user-interface thread of their
// own, with the add-ons registered in the registry loaded into every tab the way the browser
// loads them. Everything here is called from the shell's main thread; work on a tab runs on the
// tab's thread.
//
// What a tab shows is read from the platform only: the browser (address, band shown or hidden)
// and the band's window (enabled, the button's image, its tooltip), never from an add-on's
// insides.
#pragma once
#include <zel/text.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Render.h"

namespace zel::host {

struct TabState {
  int tab = 0;                         // counted from 1
  std::string url;                     // the address shown ("" before the first page)
  bool current = false;                // the selected tab
  bool hasBand = false;                // an add-on gave the tab a band window
  bool bandShown = false;              // the browser shows the band (ShowBrowserBar)
  bool enabled = false;                // the band's window takes input
  std::optional<int> image;            // the button's image index
  std::optional<std::string> tooltip;  // what hovering over the button shows
  bool popupShown = false;             // a popup window of the band is on screen
  std::string opener;  // who opened the tab when the user did not: "add-on" or "page"
};

// The JSON line of a tab's state (without a newline); "opener" is there only for a tab that an
// add-on or a page opened.
std::string StateJson(const TabState& state);
// A line for people: address, rating colour and bars, tooltip.
std::string StateText(const TabState& state);

class Shell {
 public:
  struct Options {
    std::chrono::milliseconds timeout{30000};  // the deadline of each wait
    bool addons = true;                        // load the registered add-ons into each tab
  };

  // Opens the browser window. Null with a message when that fails.
  static std::unique_ptr<Shell> Create(const Options& options, std::string* error);
  virtual ~Shell() = default;

  virtual int TabCount() const = 0;
  virtual int CurrentTab() const = 0;  // 0 when no tab is open

  // Each gives false with a message for the user.
  virtual bool Open(const std::string& address, std::string* error) = 0;
  virtual bool Navigate(const std::string& address, std::string* error) = 0;
  virtual bool Select(int tab, std::string* error) = 0;
  virtual bool Close(std::string* error) = 0;
  virtual bool Click(std::string* error) = 0;
  // The page the current tab's popup holds, as HTML, also while it is hidden.
  virtual bool PopupPage(std::string* html, std::string* error) = 0;
  virtual bool Zoom(int percent, std::string* error) = 0;
  // A user's input on the element with that id in the current tab's page (<zel/script.h>), or
  // in its toolbar's popup while that is open. kSubmit submits the form, or the field's form.
  enum class Input { kClick, kType, kFocus, kHover, kSubmit };
  virtual bool UserInput(Input input, const std::string& element, const std::string& text,
                         std::string* error) = 0;
  // Waits until every tab is idle (no navigation, download or request in flight and no message
  // pending) and the add-ons' own work is done (zel/work.h). False with a message naming what
  // was still busy at the deadline, the command's (its timeout from the command's start).
  virtual bool WaitIdle(std::chrono::steady_clock::time_point deadline, std::string* error) = 0;
  // Navigations that failed since the last call (unknown scheme, unreachable address), one
  // message each.
  virtual std::vector<std::string> TakeFailures() = 0;

  virtual TabState State(int tab) = 0;
  // The current tab's document as HTML (as the document model holds it now). False with a
  // message when no tab is open or it shows no document.
  virtual bool CurrentDocumentHtml(zel::OleString* html, std::string* error) = 0;
  // Puts markup at the end of the element with that id in the current tab's document, through
  // the document model, as a page's own script would. False with a message when there is no
  // such element or the markup is refused.
  virtual bool InsertIntoDocument(const std::string& id, const std::string& markup,
                                  std::string* error) = 0;
  // What the user sees of the current tab now: its address, the toolbar's button (image,
  // tooltip, enabled), the document and the popup while it is open. False with a message when
  // no tab is open or it shows no document.
  virtual bool View(ViewPicture* view, std::string* error) = 0;
};

}  // namespace zel::host
