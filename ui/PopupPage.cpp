#include "ui/PopupPage.h"

#include "ui/ZelToolbar.h"

CPopupWnd::~CPopupWnd() {
  if (m_hWnd) DestroyWindow();
}

// The page is built from the template with the popup code; until then the popup shows an empty
// page.
void CZelToolbar::BuildPopupPage(BSTR, const CSiteRating&) {
  if (popup) popup->SetPage(std::u16string());
}

void SubmitVote(BSTR, CQuery&, HWND popupWindow) {
  if (popupWindow) ::ShowWindow(popupWindow, SW_HIDE);
}
