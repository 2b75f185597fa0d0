#include "ui/ZelToolbar.h"

#include <zel/text.h>

#include <algorithm>
#include <string_view>

#include "core/NoThrow.h"
#include "core/Strings.h"

namespace {

// The button's images, in image list order: the grey meter, then green, yellow and red with one
// to three bars.
constexpr WORD kButtonBitmaps[] = {224, 221, 222, 223, 225, 226, 227, 228, 229, 230};
constexpr int kImageSize = 22;
constexpr COLORREF kTransparent = RGB(255, 255, 255);

}  // namespace

int ButtonImage(int value, int weight) {
  int colour = ColourBand(value), level = LevelBand(weight);
  if (colour == 0 || level == 0) return 0;
  return (colour - 1) * 3 + level;
}

UINT RatingSentenceId(int value) {
  constexpr UINT kByColour[] = {IDS_NO_RATING, IDS_GOOD_RATING, IDS_AVERAGE_RATING, IDS_BAD_RATING};
  return kByColour[ColourBand(value)];
}

UINT ConfidenceSentenceId(int weight) {
  constexpr UINT kByLevel[] = {IDS_NOT_ENOUGH_VOTES, IDS_FEW_VOTES, IDS_LIMITED_VOTES,
                               IDS_MANY_VOTES};
  return kByLevel[LevelBand(weight)];
}

CZelToolbar::CZelToolbar() : query(this) {}

CZelToolbar::~CZelToolbar() {
  threadChecker.Check("~CZelToolbar");
  imageList.reset();
  browser.Release();
  if (m_hWnd) DestroyWindow();
  tooltipText.reset();
}

void CZelToolbar::SetBrowser(IWebBrowser2* webBrowser) {
  threadChecker.Check("CZelToolbar::SetBrowser");
  browser = webBrowser;
}

void CZelToolbar::OpenInNewTab(BSTR url) {
  threadChecker.Check("CZelToolbar::OpenInNewTab");
  if (!browser) return;
  CComVariant flags(static_cast<int>(navOpenInNewTab));
  CComVariant none;
  browser->Navigate(url, &flags, &none, &none, &none);
}

void CZelToolbar::Login(BSTR queryText) {
  threadChecker.Check("CZelToolbar::Login");
  CComBSTR copy(queryText);
  query.RequestLogin(copy);
}

void CZelToolbar::ShowButton(int image, bool enable) {
  if (!m_hWnd) return;
  ::SendMessageW(m_hWnd, TB_CHANGEBITMAP, kRatingButtonId, MAKELPARAM(image, 0));
  ::EnableWindow(m_hWnd, enable ? TRUE : FALSE);
}

void CZelToolbar::ShowSite(const CComBSTR& key, const CComBSTR& address, bool webAddress,
                           const CSiteRating* record) {
  threadChecker.Check("CZelToolbar::ShowSite");
  if (!webAddress) {
    ShowButton(0, false);
    rating = CSiteRating();
  } else if (record) {
    ShowButton(ButtonImage(record->value, record->weight), true);
    siteKey = key;
    pageUrl = address;
    rating = *record;
  } else {
    ShowButton(0, true);
    siteKey = key;
    rating = CSiteRating();
  }
}

void CZelToolbar::ShowNoPage() {
  threadChecker.Check("CZelToolbar::ShowNoPage");
  if (m_hWnd) ::EnableWindow(m_hWnd, FALSE);
}

LRESULT CZelToolbar::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  // A toolbar that could not be set up is not made (-1 ends the creation).
  return CallNoThrow(LRESULT{-1}, [&] { return SetUp(); });
}

LRESULT CZelToolbar::SetUp() {
  SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON));
  SendMessage(TB_SETMAXTEXTROWS, 1);

  HMODULE module = GetResourceModule();
  imageList.reset(ImageList_Create(kImageSize, kImageSize, ILC_COLOR32 | ILC_MASK, 1, 0));
  for (WORD id : kButtonBitmaps) {
    auto bitmap = static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0,
                                                  LR_DEFAULTSIZE | LR_LOADTRANSPARENT));
    ImageList_AddMasked(imageList.get(), bitmap, kTransparent);
    if (bitmap) DeleteObject(bitmap);
  }
  SendMessage(TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(imageList.get()));
  TBBUTTON button{};
  button.iBitmap = 0;
  button.idCommand = kRatingButtonId;
  button.fsState = TBSTATE_ENABLED;
  button.fsStyle = BTNS_AUTOSIZE;
  button.iString = -1;
  SendMessage(TB_INSERTBUTTONW, 0, reinterpret_cast<LPARAM>(&button));

  // Enabled by the navigation logic once a page with a site key is shown.
  EnableWindow(FALSE);

  // The platform keeps every named mutex to the current user (its processes at any integrity
  // may open it, other users cannot), which is the access this marker needs.
  updateMutex = CreateMutexW(nullptr, FALSE, ZT("ZELUpdateChecker"));
  if (updateMutex && GetLastError() != ERROR_ALREADY_EXISTS) query.RequestUpdate();

  MoveWindow(0, 0, 100, 26, TRUE);
  return 0;
}

LRESULT CZelToolbar::OnSize(UINT, WPARAM, LPARAM, BOOL&) {
  SendMessage(TB_SETINDENT, 0);
  return 0;
}

LRESULT CZelToolbar::OnButtonClick(WORD, WORD, HWND, BOOL&) {
  CallNoThrow([&] { ShowPopup(); });  // no popup this time
  return 0;
}

LRESULT CZelToolbar::OnGetTooltip(int, LPNMHDR header, BOOL&) {
  return CallNoThrow(LRESULT{0}, [&] { return Tooltip(header); });  // no text this time
}

LRESULT CZelToolbar::Tooltip(LPNMHDR header) {
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
  info->hinst = GetResourceModule();
  if (header->idFrom != static_cast<UINT_PTR>(kRatingButtonId)) return -1;
  zel::OleStringView score = GetLocalizedString(RatingSentenceId(rating.value));
  zel::OleStringView confidence = GetLocalizedString(ConfidenceSentenceId(rating.weight));
  // "%s %s" and its terminator.
  auto text = std::make_unique<OLECHAR[]>(score.size() + confidence.size() + 2);
  OLECHAR* end = std::copy(score.begin(), score.end(), text.get());
  *end++ = ZT(' ');
  std::copy(confidence.begin(), confidence.end(), end);
  tooltipText = std::move(text);
  info->lpszText = tooltipText.get();
  return 0;
}
