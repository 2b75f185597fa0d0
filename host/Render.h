// Page pictures: a document's markup as a real browser engine (headless Chromium) draws it.
//
// The markup is written to page.html in a folder, with every res:// address in it replaced by
// a file beside it holding that resource (read from the module as the browser serves it), so
// the module's images show. Scripts do not run (the markup already holds what they did in our
// browser); a picture with scripts is asked for with RenderOptions::scripts. Addresses of other
// schemes are left as they are; Chromium runs without background networking.
#pragma once
#include <zel/text.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace zel::host {

struct RenderOptions {
  std::string png;          // the picture to write
  int width = 1024;         // the view, in CSS pixels
  int height = 768;         // views lower than 150 are drawn 150 high
  bool scripts = false;     // let the page's scripts run in Chromium
  std::string folder;       // keep page.html and its images here; empty: a temporary folder
  int timeoutSeconds = 60;  // Chromium is stopped after this
};

// The Chromium program: $ZEL_CHROMIUM, else "chromium" on the PATH.
std::string ChromiumProgram();

// Renders html (a whole document) to options.png. False with a message when a resource cannot
// be read, a file cannot be written, or Chromium fails or writes no picture.
bool RenderMarkup(const zel::OleString& html, const RenderOptions& options, std::string* error);

// What a user sees of a tab: the toolbar row with the add-on's button (its image as the toolbar
// shows it now, with its tooltip), the page under it, and the toolbar's popup over the page,
// under the button, while it is open.
struct ViewPicture {
  std::string address;                  // what the address field shows
  bool button = false;                  // the band is shown: its button is in the row
  bool enabled = true;                  // the button takes clicks (else it is drawn faded)
  std::string buttonPng;                // the button's image, a PNG file's bytes
  std::string tooltip;                  // shown under the button unless the popup is open
  zel::OleString page;                  // the tab's document
  std::optional<zel::OleString> popup;  // the popup's document while it is open
  int popupWidth = 670, popupHeight = 395;
};

// The height of the toolbar row above the page in a view's picture.
inline constexpr int kToolbarRowHeight = 36;

// Renders view to options.png: options.width by options.height is the page's part, the toolbar
// row comes on top of it. False with a message as for RenderMarkup.
bool RenderView(const ViewPicture& view, const RenderOptions& options, std::string* error);

// A view being drawn: Start writes its pages at once and lets Chromium draw them on a thread of
// its own, so that the browser can go on meanwhile; Wait gives the outcome. Destroying it waits.
class ViewDrawing {
 public:
  // Null with a message when the pages cannot be written.
  static std::unique_ptr<ViewDrawing> Start(const ViewPicture& view, const RenderOptions& options,
                                            std::string* error);
  ~ViewDrawing();
  ViewDrawing(const ViewDrawing&) = delete;
  ViewDrawing& operator=(const ViewDrawing&) = delete;
  bool Wait(std::string* error);

 private:
  class Folder;
  ViewDrawing() = default;

  std::unique_ptr<Folder> folder_;
  std::thread thread_;
  bool ok_ = false;
  std::string error_;  // set by the thread
};

// "WIDTHxHEIGHT" (each 1 to 16384) to numbers; false when malformed.
bool ParseSize(const std::string& text, int* width, int* height);

}  // namespace zel::host
