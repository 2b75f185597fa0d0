// A tab's window: a plain top-level window of the platform's headless windows, which the tab's
// band windows live in.
#include "TabWindow.h"

#include <zel/text.h>

#include <mutex>

namespace zel::browser {
namespace {

constexpr const OLECHAR* kClass = ZT("ZelBrowserTab");

LRESULT CALLBACK TabWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void RegisterTabClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = TabWindowProc;
    wc.lpszClassName = kClass;
    RegisterClassExW(&wc);
  });
}

}  // namespace

HWND CreateTabWindow() {
  RegisterTabClass();
  return CreateWindowExW(0, kClass, ZT(""), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1024, 768,
                         nullptr, nullptr, nullptr, nullptr);
}

void ShowTabWindow(HWND hwnd, bool visible) {
  if (hwnd) ShowWindow(hwnd, visible ? SW_SHOW : SW_HIDE);
}

void DestroyTabWindow(HWND hwnd) {
  if (hwnd) DestroyWindow(hwnd);
}

}  // namespace zel::browser
