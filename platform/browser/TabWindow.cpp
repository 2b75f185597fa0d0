// Until the platform has windows, a tab's window is a handle of its own that names nothing
// else: enough for get_HWND and IOleWindow::GetWindow to tell tabs apart.
#include "TabWindow.h"

#include <atomic>

namespace zel::browser {

HWND CreateTabWindow() {
  static std::atomic<uintptr_t> next{0x7A000010};
  return reinterpret_cast<HWND>(next.fetch_add(16));
}

void ShowTabWindow(HWND, bool) {}

void DestroyTabWindow(HWND) {}

}  // namespace zel::browser
