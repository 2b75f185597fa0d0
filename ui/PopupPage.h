// The rating popup window and the page it shows.
//
// A pop-up window of the class "ZELPOPUPWINDOW" that keeps the page it was last given and hides
// itself when it loses activation. It holds no browser control (BrowserControl gives null), and
// CZelToolbar::BuildPopupPage gives it an empty page.
#pragma once
#include <atlbase.h>
#include <atlwin.h>
#include <exdisp.h>
#include <windows.h>

#include <string>

class CZelToolbar;

class CPopupWnd : public CWindowImpl<CPopupWnd> {
 public:
  DECLARE_WND_CLASS_EX(u"ZELPOPUPWINDOW", CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, COLOR_WINDOW)

  BEGIN_MSG_MAP(CPopupWnd)
  MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
  END_MSG_MAP()

  CPopupWnd() = default;
  ~CPopupWnd() override;
  CPopupWnd(const CPopupWnd&) = delete;
  CPopupWnd& operator=(const CPopupWnd&) = delete;

  // The page to show, as markup.
  void SetPage(std::u16string markup) { page = std::move(markup); }

  // The browser control inside the popup that shows the page, or null while there is none.
  IWebBrowser2* BrowserControl() const { return browserControl; }

  // The toolbar of the same band window.
  CZelToolbar* toolbar = nullptr;
  std::u16string page;
  CComPtr<IWebBrowser2> browserControl;

 private:
  // The popup closes as soon as the user clicks anywhere outside it.
  LRESULT OnActivate(UINT, WPARAM wParam, LPARAM, BOOL&) {
    if (wParam == WA_INACTIVE) ShowWindow(SW_HIDE);
    return 0;
  }
};
