/*
 * Finds a band's pop-up by climbing to the top-level window and searching the windows it owns on
 * the same thread, then fetches the page from the browser control inside.
 */
#include "Popup.h"

#include <exdisp.h>
#include <zel/control.h>
#include <zel/windows.h>

#include <algorithm>
#include <string>

namespace zel::host {

HWND FindBandPopup(HWND band) {
  ZEL_WINDOW_STATE w{};
  HWND root = band;
  while (ZelGetWindowState(root, &w) && w.parent) root = w.parent;
  // Kept apart because the loop overwrites w with each candidate.
  const DWORD thread = w.threadId;
  HWND windows[256];
  // The cap keeps the loop inside the array if the call reports more than 256 windows.
  UINT count = std::min<UINT>(ZelListWindows(nullptr, windows, 256), 256);
  for (UINT i = 0; i < count; ++i) {
    if (ZelGetWindowState(windows[i], &w) && w.owner == root && w.threadId == thread &&
        (w.style & WS_POPUP))
      return windows[i];
  }
  return nullptr;
}

CComPtr<IHTMLDocument2> PopupDocument(HWND popup, std::string* error) {
  CComPtr<IWebBrowser2> control;
  if (FAILED(ZelGetBrowserControl(popup, &control)) || !control) {
    *error = "the popup holds no browser control";
    return nullptr;
  }
  CComPtr<IDispatch> document;
  control->get_Document(&document);
  CComQIPtr<IHTMLDocument2> html(document);
  if (!html) *error = "the popup's browser control shows no page";
  return CComPtr<IHTMLDocument2>(html);
}

}  // namespace zel::host
