// The top-level window of a tab, on the tab's thread. Internal to the browser piece.
#pragma once
#include <windows.h>

namespace zel::browser {

HWND CreateTabWindow();
void ShowTabWindow(HWND hwnd, bool visible);
void DestroyTabWindow(HWND hwnd);

}  // namespace zel::browser
