// Internal seams between the windows and the platform's own controls. Not for the add-on.
#pragma once
#include <winuser.h>

#include <functional>

namespace zel::user {

// Registers a class of the platform itself: any module may create or superclass it, whatever
// hInstance it gives. Called while the class table is first set up.
ATOM RegisterSystemClass(const WNDCLASSEXW& wc);

// Runs call on the owner thread of hwnd and waits for it (at once on that thread). False, without
// running it, when hwnd is no window or its thread ends first.
bool RunOnWindowThread(HWND hwnd, const std::function<void()>& call);

// ---- Provided by the controls (Toolbar.cpp) ----
// Registers "ToolbarWindow32".
void RegisterToolbarClass();
// Frees the control state of a window that goes away without WM_NCDESTROY (its thread ended).
void DropToolbarState(HWND hwnd);

}  // namespace zel::user
