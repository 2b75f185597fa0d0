// Platform extension for tests and the host: look at windows, toolbars and image lists, click a
// toolbar button, ask for its tooltip, set the size of the screen and read the message boxes
// shown. Any thread may call these functions; those that act on a window (click, tooltip) run on
// the window's owner thread and wait for it, as SendMessageW does.
#pragma once
#include <commctrl.h>

struct ZEL_WINDOW_STATE {
  HWND parent;          // the parent of a child window, else null
  HWND owner;           // the owner of a top-level window, else null
  DWORD threadId;       // the owner thread
  DWORD style;          // WS_*
  DWORD exStyle;        // WS_EX_*
  RECT rect;            // parent client coordinates for a child window, else screen
  RECT screenRect;      // GetWindowRect
  BOOL visible;         // its own WS_VISIBLE
  BOOL shown;           // IsWindowVisible: it and every parent are visible
  BOOL enabled;         // not WS_DISABLED
  UINT_PTR id;          // the child identifier (hMenu)
  WCHAR className[64];  // the class name, cut to fit
};

// FALSE with ERROR_INVALID_WINDOW_HANDLE for no window.
WINBASEAPI BOOL ZelGetWindowState(HWND hWnd, ZEL_WINDOW_STATE* state);
// The children of hWndParent in creation order, or the top-level windows of the process when it
// is null. Writes at most max handles and returns how many there are.
WINBASEAPI UINT ZelListWindows(HWND hWndParent, HWND* windows, UINT max);

struct ZEL_TOOLBAR_BUTTON {
  int command;  // idCommand
  int image;    // iBitmap: the index into the toolbar's image list
  BYTE state;   // TBSTATE_*
  BYTE style;   // BTNS_*
  RECT rect;    // in the toolbar's client coordinates; empty for a hidden button
};

// The number of buttons of a toolbar control (a window of "ToolbarWindow32" or of a superclass
// of it), -1 for anything else.
WINBASEAPI int ZelGetToolbarButtonCount(HWND toolbar);
WINBASEAPI BOOL ZelGetToolbarButton(HWND toolbar, int index, ZEL_TOOLBAR_BUTTON* button);
// Hovers over button index: asks the parent for the tooltip as the control does and copies it
// into text (at most cchText - 1 characters and a terminator). The length of the whole text, or
// -1 when the toolbar has no TBSTYLE_TOOLTIPS, the index is wrong or the parent gave no text.
WINBASEAPI int ZelGetToolbarTooltip(HWND toolbar, int index, LPWSTR text, int cchText);
// Presses and releases the left mouse button over button index (WM_LBUTTONDOWN and
// WM_LBUTTONUP at its centre, sent to the toolbar window). FALSE, with nothing sent, when the
// toolbar is not shown (IsWindowVisible) or disabled, or the button is hidden or disabled.
WINBASEAPI BOOL ZelClickToolbarButton(HWND toolbar, int index);

// The colour (0x00BBGGRR) of pixel (x, y) of an image and whether the mask makes it transparent.
WINBASEAPI BOOL ZelGetImageListPixel(HIMAGELIST himl, int image, int x, int y, COLORREF* color,
                                     BOOL* transparent);

// The primary screen is cx x cy at (0, 0) and the virtual screen the rectangle given, or the
// primary screen when virtualScreen is null (GetSystemMetrics).
WINBASEAPI void ZelSetScreens(int cx, int cy, const RECT* virtualScreen);

// Platform extension for tests and the host: the boxes shown so far in this process.
WINBASEAPI UINT ZelMessageBoxCount();
// Copies of caption and text of box `index` (0-based), valid until ZelClearMessageBoxes.
WINBASEAPI BOOL ZelGetMessageBox(UINT index, LPCWSTR* caption, LPCWSTR* text);
WINBASEAPI void ZelClearMessageBoxes();
