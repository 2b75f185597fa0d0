// The rating popup window and the page it shows.
//
// The popup is a pop-up window of the class "ZELPOPUPWINDOW" that keeps the page it was last
// given and hides itself when it loses activation. Its page is built from the module's template
// (CZelToolbar::BuildPopupPage) for the site the toolbar shows; the page's vote form comes back
// as a "zel:vote" address (SubmitVote).
//
// Threads. Everything here runs on the user-interface thread of the popup's tab, which the popup
// window checks (core/ThreadChecker.h).
#pragma once
#include <atlbase.h>
#include <atlwin.h>
#include <exdisp.h>
#include <windows.h>
#include <zel/text.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/ThreadChecker.h"
#include "rating/SiteRating.h"
#include "ui/HtmlWnd.h"

class CQuery;
class CZelToolbar;

// The popup page of a site: templateText with its "$" placeholders replaced by the site's data
// (siteKey, rating, pageUrl), the account state, the Vaultex setting, the module resource base
// and the localized texts. Every value that comes from a page, a service or the module's path is
// escaped for the place where it lands, so that it shows as it is and never becomes markup or
// script of the page.
zel::OleString RenderPopupPage(zel::OleStringView templateText, BSTR siteKey,
                               const CSiteRating& rating, BSTR pageUrl);

// Reads the fields of a vote form's address ("zel:vote?domain=...&rating=...&shopping=..."):
// the domain, or none when the address has no "domain" field (vote is then left as it was);
// with a domain, vote gets the rating value of the mark (1 gives 100 down to 5 giving 0, anything
// else -1), the ten category flags, ttl -1 and visited. Names count in any letter case, a later
// field wins, values are taken as written (no URL decoding).
std::optional<zel::OleString> ParseVoteForm(zel::OleStringView address, CSiteRating& vote);

// The vote of a "zel:vote" address: with a domain, the cached record of the domain gets the vote
// at once (so the popup shows it before and whatever the service answers), the current tab's
// site check runs again without requests, and the vote goes out through voteQuery. The popup
// window is hidden in every case.
void SubmitVote(BSTR address, CQuery& voteQuery, HWND popupWindow);

class CPopupWnd : public CWindowImpl<CPopupWnd> {
 public:
  DECLARE_WND_CLASS_EX(ZT("ZELPOPUPWINDOW"), CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, COLOR_WINDOW)

  BEGIN_MSG_MAP(CPopupWnd)
  MESSAGE_HANDLER(WM_CREATE, OnCreate)
  MESSAGE_HANDLER(WM_SIZE, OnSize)
  MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
  END_MSG_MAP()

  CPopupWnd() = default;
  // Destroys the window if it is there, then the host.
  ~CPopupWnd() override;
  CPopupWnd(const CPopupWnd&) = delete;
  CPopupWnd& operator=(const CPopupWnd&) = delete;

  // Shows markup: keeps it and writes it once into the host's control, which the host makes
  // again only when its size is not the zoom's (CHtmlWnd::Show).
  void SetPage(zel::OleString markup);

  // The browser control inside the popup that shows the page, or null while there is none.
  IWebBrowser2* BrowserControl() const {
    return browserControl ? browserControl.p : host.webBrowser.p;
  }

  // The toolbar of the same band window.
  CZelToolbar* toolbar = nullptr;
  // The page last given.
  zel::OleString page;
  // A control to use in place of the host's (tests of the popup's placement set one).
  CComPtr<IWebBrowser2> browserControl;
  // The embedded browser that shows the page; a child window of the popup.
  CHtmlWnd host;
  // The tab's thread, the one that made the popup.
  const ThreadChecker threadChecker;

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  // The popup closes as soon as the user clicks anywhere outside it.
  LRESULT OnActivate(UINT, WPARAM wParam, LPARAM, BOOL&) {
    if (wParam == WA_INACTIVE) ShowWindow(SW_HIDE);
    return 0;
  }
};
