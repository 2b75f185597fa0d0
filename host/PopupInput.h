// The shell inside the toolbar's popup: the page its browser control shows, and a person's
// clicks, typing and form submissions there. The popup is found as the browser finds a band's
// pop-up windows (owned by the band's top-level window, on its thread); its page is the one of
// the WebBrowser control inside it.
//
// Call these on the thread of the popup (the tab's), inside BrowserWindow::RunOnTab.
#pragma once
#include <windows.h>

#include <string>

namespace zel::host {

// The pop-up window of the band (band: its toolbar window), shown or not; null without one.
HWND FindBandPopup(HWND band);

enum class PopupAction {
  kClick,   // clicks the element, as a person with the mouse
  kType,    // puts text into the field, replacing what it held
  kSubmit,  // submits the form, or the form of the field, as Enter in a field does
};

// The whole document of the popup's control as HTML. False with a message without one.
bool PopupHtml(HWND popup, std::string* html, std::string* error);
// Does action on the element of that id in the popup's page. False with a message for the user
// when the popup is hidden, has no such element or the element takes no such action.
bool ActInPopup(HWND popup, PopupAction action, const std::string& id, const std::string& text,
                std::string* error);

}  // namespace zel::host
