// The embedded browser host: a child window of the rating popup that holds a WebBrowser control,
// writes the popup page into it and, through its site (CSite), decides how the control looks
// and what the page's add-on links do.
//
// What the popup gets from it:
// - `parentWindow` and `toolbar` are the popup's to set: the popup window (hidden by "zel:close",
//   a vote and a Vaultex switch) and the toolbar that owns it (new tabs, login, logout). Set
//   both before the host window is created as a child of the popup, at (0, 0), 670 x 395, style
//   WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN; its WM_CREATE makes the control.
// - `SetPage` writes a page into the control's about:blank document (the control has it as soon
//   as it is created) and keeps the text; `Rebuild` makes the host window again at the control's
//   zoom and writes the kept page again. Call Rebuild on the popup's WM_SIZE.
// - `webBrowser` is the control (for its zoom), or null when it could not be made.
// - `site->voteQuery` sends the votes (SubmitVote, declared in ui/PopupPage.h, gets it).
//
// Threads. Everything here runs on the tab's user-interface thread that owns the popup; the
// control calls the site there too.
//
// Lifetime. A host window destroyed by Rebuild takes the control's window with it, and the
// control lets its document go; the next WM_CREATE then makes a new control and site, after
// detaching and releasing the ones before. Destroying the host object destroys its window,
// detaches the control (SetClientSite with none) and releases it and the site.
#pragma once
#include <atlbase.h>
#include <atlcom.h>
#include <atlwin.h>
#include <exdisp.h>
#include <windows.h>

class CSite;
class CZelToolbar;

// The popup page's size at a zoom of 100 %.
constexpr int kPageWidth = 670;
constexpr int kPageHeight = 395;
constexpr DWORD kHostStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// Asks the suite to open an address in Vaultex. The add-on object points it at the local service
// client's command at start-up (that client lives in a room beside this one); null sends nothing.
using VaultexSwitch = bool (*)(BSTR address);
extern VaultexSwitch openInVaultex;

class CHtmlWnd : public CWindowImpl<CHtmlWnd> {
 public:
  DECLARE_WND_CLASS_EX(u"CHTMLWND", CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, COLOR_WINDOW)

  BEGIN_MSG_MAP(CHtmlWnd)
  MESSAGE_HANDLER(WM_CREATE, OnCreate)
  MESSAGE_HANDLER(WM_SIZE, OnSize)
  END_MSG_MAP()

  CHtmlWnd() = default;
  ~CHtmlWnd() override;
  CHtmlWnd(const CHtmlWnd&) = delete;
  CHtmlWnd& operator=(const CHtmlWnd&) = delete;

  // Keeps a copy of page and writes it into the control's document; the result of the write, or
  // S_FALSE when there is no document to write into.
  HRESULT SetPage(BSTR page);
  // Makes the host window again as a child of parentWindow at the control's zoom (100 % when it
  // cannot be read) and writes the kept page again. Nothing without a kept page.
  void Rebuild();

  // The text of the last page written.
  CComBSTR pageText;
  CComPtr<IWebBrowser2> webBrowser;
  // The control's site, with the host's reference, or null.
  CComObject<CSite>* site = nullptr;
  HWND parentWindow = nullptr;
  CZelToolbar* toolbar = nullptr;

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  void CreateControl();
  // Detaches the control from the site and lets both go.
  void ReleaseControl();
  // The events connection of the control: the host ends it when it lets the control go, so that
  // a control kept alive elsewhere no longer calls a site whose host is gone.
  CComPtr<IConnectionPoint> eventsPoint_;
  DWORD eventsCookie_ = 0;
};
