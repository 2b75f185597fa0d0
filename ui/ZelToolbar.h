// The toolbar with the rating button: a superclass of the platform's "ToolbarWindow32" with one
// image button, a three-bar meter whose colour and bars follow the rating of the page shown. A
// click opens the rating popup under the button; hovering shows the rating in two sentences.
//
// Threads. The toolbar lives on the user-interface thread of its tab, which creates its window
// (as the only child of the tab's CReflectionWnd) and calls everything here (core/ThreadChecker.h
// checks it).
//
// The toolbar's window also receives, through its CReflectionWnd, the WM_COMMAND and WM_NOTIFY
// messages that the toolbar control sends to its parent: the button's click and the tooltip.
#pragma once
#include <atlbase.h>
#include <atlwin.h>
#include <commctrl.h>
#include <exdisp.h>
#include <windows.h>
#include <zel/text.h>

#include <memory>

#include "core/ThreadChecker.h"
#include "net/Query.h"
#include "net/QueryOwners.h"
#include "rating/SiteRating.h"
#include "ui/HtmlWnd.h"

class CPopupWnd;

// The one button and the windows' styles.
constexpr int kRatingButtonId = 102;
constexpr DWORD kToolbarStyle = 0x5401BB4D;  // child, visible, flat list toolbar with tooltips
constexpr DWORD kPopupStyle = 0x8040004D;    // WS_POPUP | WS_DLGFRAME
// The popup's size at a zoom of 100 %.
constexpr int kPopupWidth = 670;
constexpr int kPopupHeight = 395;

// The button image for a rating: 0 (grey) unless both value and weight are in 0..100; then
// 1 to 3 green, 4 to 6 yellow, 7 to 9 red, by the weight's level.
int ButtonImage(int value, int weight);
// The string ids of the two tooltip sentences: the rating (103 none, 104 good, 105 average,
// 106 bad) and its confidence (107 none, 108 few votes, 109 some, 110 many).
UINT RatingSentenceId(int value);
UINT ConfidenceSentenceId(int weight);

// Destroys an image list at the end of its owner.
class ImageListOwner {
 public:
  ImageListOwner() = default;
  ~ImageListOwner() { reset(); }
  ImageListOwner(const ImageListOwner&) = delete;
  ImageListOwner& operator=(const ImageListOwner&) = delete;
  HIMAGELIST get() const { return list_; }
  void reset(HIMAGELIST list = nullptr) {
    if (list_) ImageList_Destroy(list_);
    list_ = list;
  }

 private:
  HIMAGELIST list_ = nullptr;
};

class CZelToolbar : public CWindowImpl<CZelToolbar>, public IToolbarOwner, public IPopupToolbar {
 public:
  DECLARE_WND_SUPERCLASS(ZT("TAMURZELTOOLBAR"), TOOLBARCLASSNAMEW)

  BEGIN_MSG_MAP(CZelToolbar)
  MESSAGE_HANDLER(WM_CREATE, OnCreate)
  MESSAGE_HANDLER(WM_SIZE, OnSize)
  COMMAND_HANDLER(kRatingButtonId, BN_CLICKED, OnButtonClick)
  MESSAGE_HANDLER(WM_COMMAND, OnOtherMessage)
  NOTIFY_CODE_HANDLER(TTN_GETDISPINFOW, OnGetTooltip)
  MESSAGE_HANDLER(WM_NOTIFY, OnOtherMessage)
  END_MSG_MAP()

  CZelToolbar();
  ~CZelToolbar() override;
  CZelToolbar(const CZelToolbar&) = delete;
  CZelToolbar& operator=(const CZelToolbar&) = delete;

  // Keeps a reference to the tab's browser, dropping the one before; null drops it.
  void SetBrowser(IWebBrowser2* webBrowser);
  // Opens url in a new tab of the browser, if there is one; the caller keeps url. Virtual so
  // that tests of the update reply can watch the call.
  void OpenInNewTab(BSTR url) override;
  // Sends the login form's query text (a copy) as the account login request of `query`.
  void Login(BSTR queryText) override;
  CQuery& AccountQuery() override { return query; }
  // What the toolbar shows for the page of a site check: the button's image and enabled state,
  // and the record that the tooltip and the popup read. Not a web address: the grey image,
  // disabled, and a fresh record (the one shown before may carry the user's vote on another
  // site). A cached record: its image, and the record, siteKey and pageUrl kept. None: the grey
  // image, enabled, siteKey kept and a fresh record.
  void ShowSite(const CComBSTR& siteKey, const CComBSTR& pageUrl, bool webAddress,
                const CSiteRating* record);
  // No page address: the toolbar is disabled.
  void ShowNoPage();
  // Builds the popup for the page shown and opens it under the button, within the screen.
  void ShowPopup() override;
  // Renders the popup page of siteKey and rating into the popup.
  void BuildPopupPage(BSTR siteKey, const CSiteRating& rating);

  // The page shown, as the navigation logic stores it.
  CSiteRating rating;
  CComBSTR siteKey;
  CComBSTR pageUrl;
  // The popup page template of the band window (not owned), or null without one.
  const OLECHAR* templateText = nullptr;
  // The process's handle of the named mutex "ZELUpdateChecker". Never closed: while any
  // browser process of the user holds it, no other toolbar asks for updates.
  HANDLE updateMutex = nullptr;
  // The issuer of the update, login and logout requests; its owner is this toolbar.
  CQuery query;
  ImageListOwner imageList;
  CComPtr<IWebBrowser2> browser;
  CPopupWnd* popup = nullptr;
  // The last tooltip text, handed to the tooltip until the next one.
  std::unique_ptr<OLECHAR[]> tooltipText;
  // What the popup window is first created with.
  RECT popupRect{};
  DWORD popupStyle = 0;
  // The tab's thread, the one that made the toolbar.
  const ThreadChecker threadChecker;

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnButtonClick(WORD, WORD, HWND, BOOL&);
  LRESULT OnGetTooltip(int, LPNMHDR header, BOOL&);
  LRESULT OnOtherMessage(UINT, WPARAM, LPARAM, BOOL&) { return -1; }
  // The work of OnCreate and OnGetTooltip, which may throw; the handlers keep it inside.
  LRESULT SetUp();
  LRESULT Tooltip(LPNMHDR header);

  // The button's image and the toolbar's enabled state, once the window exists.
  void ShowButton(int image, bool enable);
  // The zoom of the popup's browser control in percent; 100 when it cannot be read.
  int PopupZoom();
};
