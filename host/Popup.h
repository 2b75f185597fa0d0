// The toolbar's popup as the shell sees it: the band's pop-up window (owned by the band's
// top-level window, on its thread, as the browser finds a band's pop-ups) and the page of the
// WebBrowser control inside it.
//
// Call these on the thread of the popup (the tab's), inside BrowserWindow::RunOnTab.
#pragma once
#include <atlbase.h>
#include <mshtml.h>
#include <windows.h>

#include <string>

namespace zel::host {

// The pop-up window of the band (band: its toolbar window), shown or not; null without one.
HWND FindBandPopup(HWND band);
// The document of the browser control in popup; null with a message without one.
CComPtr<IHTMLDocument2> PopupDocument(HWND popup, std::string* error);

}  // namespace zel::host
