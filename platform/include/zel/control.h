// Platform extension for tests and the host: how a WebBrowser control (exdisp.h) was set up by
// its container and what the user sees of it, and the control that a window holds. Call these on
// the control's thread (the thread that created it).
#pragma once
#include <exdisp.h>

struct ZEL_BROWSER_CONTROL_STATE {
  HWND window;           // the control's window (class "Shell Embedding"), null when inactive
  RECT rect;             // its position in the container's window
  BOOL visible;          // the window is shown
  BOOL contained;        // OleSetContainedObject(TRUE) was the last call for it
  DWORD hostFlags;       // DOCHOSTUIINFO.dwFlags as the site's IDocHostUIHandler last gave them
  BOOL scrollBars;       // the page shows scroll bars (no DOCHOSTUIFLAG_SCROLL_NO)
  BOOL border3D;         // a 3-D border round the page (neither NO3DBORDER nor NO3DOUTERBORDER)
  LONG contextMenus;     // context menus the control showed itself (the host did not take them)
  LONG accelerators;     // keys the control acted on itself (the host did not take them)
  LONG zoom;             // the optical zoom in percent
  WCHAR hostApp[64];     // IOleObject::SetHostNames, cut to fit
  WCHAR hostObject[64];  // the same
};

// FALSE when control is no WebBrowser control.
WINBASEAPI BOOL ZelGetBrowserControlState(IUnknown* control, ZEL_BROWSER_CONTROL_STATE* state);
// The WebBrowser control whose window is hwnd or lies inside it (the first in creation order),
// with a reference added; null and E_NOINTERFACE when there is none.
WINBASEAPI HRESULT ZelGetBrowserControl(HWND hwnd, IWebBrowser2** control);
