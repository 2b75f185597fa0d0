#include "ui/PopupPage.h"

#include <docobj.h>

#include <algorithm>
#include <climits>

#include "ui/ZelToolbar.h"

CPopupWnd::~CPopupWnd() {
  if (m_hWnd) DestroyWindow();
}

// The page is built from the template with the popup code; until then the popup shows an empty
// page.
void CZelToolbar::BuildPopupPage(BSTR, const CSiteRating&) {
  if (popup) popup->SetPage(std::u16string());
}

int CZelToolbar::PopupZoom() {
  IWebBrowser2* control = popup->BrowserControl();
  if (!control) return 100;
  CComVariant zoom;
  if (FAILED(
          control->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, &zoom)) ||
      FAILED(zoom.ChangeType(VT_I4)) || zoom.lVal < 1) {
    return 100;
  }
  CComVariant same(static_cast<int>(zoom.lVal));
  control->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &same, nullptr);
  return zoom.lVal;
}

void CZelToolbar::ShowPopup() {
  if (!popup) return;
  if (!popup->m_hWnd) popup->Create(m_hWnd, popupRect, nullptr, popupStyle, 0);
  BuildPopupPage(siteKey, rating);

  RECT client{};
  GetClientRect(&client);
  // 64-bit products: a control that reports an absurd zoom must not overflow the arithmetic.
  const long long zoom = PopupZoom();
  auto clamp = [](long long v) {
    return static_cast<LONG>(std::clamp<long long>(v, INT_MIN, INT_MAX));
  };
  POINT topLeft{client.left, client.bottom};
  POINT bottomRight{clamp(topLeft.x + zoom * kPopupWidth / 100),
                    clamp(topLeft.y + zoom * kPopupHeight / 100)};

  // In a right-to-left browser the popup grows from the button towards the left.
  SHANDLE_PTR top = 0;
  if (browser && SUCCEEDED(browser->get_HWND(&top)) && top &&
      (::GetWindowLongPtrW(reinterpret_cast<HWND>(top), GWL_EXSTYLE) & WS_EX_LAYOUTRTL)) {
    std::swap(topLeft.x, bottomRight.x);
  }
  if (ClientToScreen(&topLeft)) ClientToScreen(&bottomRight);

  const LONG screenWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  if (bottomRight.x > screenWidth) {
    topLeft.x -= bottomRight.x - screenWidth;
    bottomRight.x = screenWidth;
  }
  if (topLeft.x < 0) {
    bottomRight.x -= topLeft.x;
    topLeft.x = 0;
  }
  popup->MoveWindow(topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y,
                    TRUE);
  popup->ShowWindow(SW_SHOW);
}
