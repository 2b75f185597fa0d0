#include "ui/PopupPage.h"

#include <docobj.h>
#include <zel/ascii.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <algorithm>
#include <climits>
#include <string>

#include "core/Escape.h"
#include "core/Helpers.h"
#include "core/LocalState.h"
#include "core/ModuleGlobals.h"
#include "core/NoThrow.h"
#include "core/Strings.h"
#include "net/AccountState.h"
#include "net/Query.h"
#include "net/QueryOwners.h"
#include "net/ServiceUrls.h"
#include "rating/RatingStorage.h"
#include "ui/ZelToolbar.h"

namespace {

// text with every run of characters that keep refuses percent-encoded as UTF-8 (a surrogate pair
// is one character; a lone surrogate is U+FFFD).
template <class Keep>
zel::OleString PercentEncode(zel::OleStringView text, Keep keep) {
  static constexpr OLECHAR kHex[] = ZT("0123456789ABCDEF");
  zel::OleString out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (keep(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && !keep(text[end])) ++end;
    for (unsigned char byte : zel::Utf8(text.substr(i, end - i))) {
      out += ZT('%');
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
    i = end;
  }
  return out;
}

// The page's address inside a script string: quotes, backslashes, "<", ">", control
// characters and the two line separators percent-encoded, which leaves the same address.
zel::OleString ScriptAddress(zel::OleStringView url) {
  return PercentEncode(url, [](OLECHAR c) {
    return !(c == ZT('"') || c == ZT('\'') || c == ZT('\\') || c == ZT('<') || c == ZT('>') ||
             c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029);
  });
}

// The module resource base where the page uses it: in attributes and unquoted CSS url()s. What
// is not plainly part of a path is percent-encoded; the "res:" reader decodes it again.
zel::OleString ResourceBase(zel::OleStringView base) {
  return PercentEncode(base, [](OLECHAR c) {
    return (c >= ZT('a') && c <= ZT('z')) || (c >= ZT('A') && c <= ZT('Z')) ||
           (c >= ZT('0') && c <= ZT('9')) || c == ZT('-') || c == ZT('.') || c == ZT('_') ||
           c == ZT('~') || c == ZT('/') || c == ZT(':') || c == ZT('%') || c == ZT('+') ||
           c == ZT(',') || c == ZT('=') || c == ZT('@');
  });
}

// The user's vote as a script value. The text is JSON; written raw into the page it could still
// end the script element ("</script>") or, in older engines, a string (U+2028, U+2029). Inside a
// JSON string the escapes below are the same characters.
zel::OleString ScriptValue(zel::OleStringView json) {
  zel::OleString out;
  out.reserve(json.size());
  for (OLECHAR c : json) {
    if (c == ZT('<'))
      out += ZT("\\u003c");
    else if (c == 0x2028)
      out += ZT("\\u2028");
    else if (c == 0x2029)
      out += ZT("\\u2029");
    else
      out += c;
  }
  return out;
}

zel::OleString String(UINT id) { return EscapeForMarkup(GetLocalizedString(id)); }

const OLECHAR* FlagValue(const CSiteRating& rating, RatingFlag flag) {
  return rating.flags[flag] ? ZT(" selected") : ZT("");
}

// The vote form's names, in the order of the record's flags after "domain" and "rating".
constexpr const OLECHAR* kVoteFields[] = {
    ZT("domain"),    ZT("rating"),      ZT("shopping"), ZT("social"),   ZT("news"),  ZT("it"),
    ZT("corporate"), ZT("pornography"), ZT("violence"), ZT("gambling"), ZT("drugs"), ZT("illegal"),
};

int RatingOfMark(int mark) {
  // Mark 2 gives kValues[1] = 75; a mark outside 1 to 5 gives -1, the same value as a vote without
  // a rating.
  constexpr int kValues[] = {100, 75, 50, 25, 0};
  return mark >= 1 && mark <= 5 ? kValues[mark - 1] : -1;
}

}  // namespace

CPopupWnd::~CPopupWnd() {
  threadChecker.Check("~CPopupWnd");
  if (m_hWnd) DestroyWindow();
}

LRESULT CPopupWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  // The host gets both before its window exists. The toolbar is copied here, so it must be set
  // before the popup window is created.
  host.parentWindow = m_hWnd;
  host.toolbar = toolbar;
  RECT rect{0, 0, kPageWidth, kPageHeight};
  host.Create(m_hWnd, rect, nullptr, kHostStyle);
  return 0;
}

LRESULT CPopupWnd::OnSize(UINT, WPARAM, LPARAM, BOOL&) {
  CallNoThrow([&] { host.Fit(); });  // the page as it was
  return 0;
}

void CPopupWnd::SetPage(zel::OleString markup) {
  threadChecker.Check("CPopupWnd::SetPage");
  page = std::move(markup);
  host.Show(CComBSTR(page));
}

zel::OleString RenderPopupPage(zel::OleStringView templateText, BSTR siteKey,
                               const CSiteRating& rating, BSTR pageUrl) {
  zel::OleString base;
  {
    CComCritSecLock<CComCriticalSection> guard(moduleLock);
    base = moduleResourceBase;
  }
  bool loggedIn, loginError;
  zel::OleString userName;
  {
    // The state as it is: a login lasts until the user logs out.
    AccountAccess account;
    loggedIn = account->loggedIn;
    loginError = account->loginError;
    if (loggedIn) userName = account->userName.View();
  }
  zel::OleStringView key(siteKey ? siteKey : ZT(""), SysStringLen(siteKey));
  zel::OleStringView url(pageUrl ? pageUrl : ZT(""), SysStringLen(pageUrl));

  // The template's placeholders, each with its value, in the order they are matched.
  const struct {
    const OLECHAR* name;
    zel::OleString value;
  } placeholders[] = {
      {ZT("$DOMAIN"), EscapeForMarkup(key)},
      {ZT("$TEXTSCORE"), String(RatingSentenceId(rating.value))},
      {ZT("$TEXTWEIGHT"), String(ConfidenceSentenceId(rating.weight))},
      {ZT("$CAT_RATING"), GetRatingClass(rating)},
      {ZT("$FL_SHOPPING"), FlagValue(rating, kFlagShopping)},
      {ZT("$FL_SOCIAL"), FlagValue(rating, kFlagSocial)},
      {ZT("$FL_NEWS"), FlagValue(rating, kFlagNews)},
      {ZT("$FL_IT"), FlagValue(rating, kFlagIt)},
      {ZT("$FL_CORPORATE"), FlagValue(rating, kFlagCorporate)},
      {ZT("$FL_PORNOGRAPHY"), FlagValue(rating, kFlagPornography)},
      {ZT("$FL_VIOLENCE"), FlagValue(rating, kFlagViolence)},
      {ZT("$FL_GAMBLING"), FlagValue(rating, kFlagGambling)},
      {ZT("$FL_DRUGS"), FlagValue(rating, kFlagDrugs)},
      {ZT("$FL_ILLEGAL"), FlagValue(rating, kFlagIllegal)},
      {ZT("$GETVOTE_RESPONSE"), rating.userVote ? ScriptValue(rating.userVote.View()) : ZT("null")},
      {ZT("$DLL"), ResourceBase(base)},
      {ZT("$SCORECARDSERVER"), EscapeForMarkup(RatingServiceUrl())},
      {ZT("$OVERALLRATING"), String(IDS_OVERALL_RATING)},
      {ZT("$CASTVOTE"), String(IDS_CAST_VOTE)},
      {ZT("$HOWLIKE"), String(IDS_HOW_DO_YOU_LIKE)},
      {ZT("$WHATCONTENT"), String(IDS_CONTENT_TYPE)},
      {ZT("$CHECKALLAPPLICABLE"), String(IDS_CHECK_ALL)},
      {ZT("$SHOPPING"), String(IDS_SHOPPING)},
      {ZT("$SOCIAL"), String(IDS_SOCIAL)},
      {ZT("$NEWS"), String(IDS_NEWS)},
      {ZT("$IT"), String(IDS_IT)},
      {ZT("$CORPORATE"), String(IDS_CORPORATE)},
      {ZT("$PORNOGRAPHY"), String(IDS_PORNOGRAPHY)},
      {ZT("$VIOLENCE"), String(IDS_VIOLENCE)},
      {ZT("$GAMBLING"), String(IDS_GAMBLING)},
      {ZT("$DRUGS"), String(IDS_DRUGS)},
      {ZT("$ILLEGAL"), String(IDS_ILLEGAL)},
      {ZT("$VOTE"), String(IDS_VOTE)},
      {ZT("$SWITCH_TO_VX"), String(IDS_SWITCH_TO_VAULTEX)},
      {ZT("$LOGIN_DESC"), String(IDS_LOGIN_PROMPT)},
      {ZT("$LOGIN_NAME"), String(IDS_NAME)},
      {ZT("$LOGIN_PSWD"), String(IDS_PASSWORD)},
      {ZT("$LOGIN_FAILED"), String(IDS_LOGIN_FAILED)},
      {ZT("$LOGIN_LOGIN"), String(IDS_LOG_IN)},
      {ZT("$LOGIN_LOGOUT"), String(IDS_LOG_OUT)},
      {ZT("$LGR_IS_LOGGED"), loggedIn ? ZT("true") : ZT("false")},
      {ZT("$LGR_USERNAME"), EscapeForMarkup(userName)},
      {ZT("$LGR_IS_ERROR"), loginError ? ZT("true") : ZT("false")},
      {ZT("$FL_IS_VAULTEX"), vaultexOffer ? ZT("block") : ZT("none")},
      {ZT("$FL_URL"), ScriptAddress(url)},
  };
  constexpr size_t kCount = std::size(placeholders);
  static_assert(kCount == 45);
  const OLECHAR* names[kCount];
  const OLECHAR* values[kCount];
  for (size_t i = 0; i < kCount; ++i) {
    names[i] = placeholders[i].name;
    values[i] = placeholders[i].value.c_str();
  }
  return ExpandPlaceholders(templateText, names, values, kCount);
}

void CZelToolbar::BuildPopupPage(BSTR key, const CSiteRating& record) {
  threadChecker.Check("CZelToolbar::BuildPopupPage");
  if (!popup) return;
  zel::OleString page;
  if (templateText) page = RenderPopupPage(templateText, key, record, pageUrl);
  popup->SetPage(std::move(page));
}

std::optional<zel::OleString> ParseVoteForm(zel::OleStringView address, CSiteRating& vote) {
  size_t query = address.find(ZT('?'));
  if (query == zel::OleStringView::npos) return std::nullopt;
  zel::OleStringView rest = address.substr(query + 1);

  std::optional<zel::OleStringView> fields[std::size(kVoteFields)];
  size_t at = 0;
  auto skipSeparators = [&] {
    while (at < rest.size() && (rest[at] == ZT('=') || rest[at] == ZT('&'))) ++at;
  };
  auto readUpTo = [&](OLECHAR end) {
    size_t stop = rest.find(end, at);
    if (stop == zel::OleStringView::npos) stop = rest.size();
    zel::OleStringView text = rest.substr(at, stop - at);
    at = stop;
    return text;
  };
  while (true) {
    skipSeparators();
    if (at >= rest.size()) break;
    zel::OleStringView name = readUpTo(ZT('='));
    skipSeparators();
    zel::OleStringView value = readUpTo(ZT('&'));
    for (size_t i = 0; i < std::size(kVoteFields); ++i) {
      if (zel::AsciiEqualsIgnoreCase(name, kVoteFields[i])) fields[i] = value;
    }
  }
  if (!fields[0]) return std::nullopt;

  vote.ttl = -1;
  vote.visited = true;
  vote.value = fields[1] ? RatingOfMark(SettingNumber(*fields[1])) : -1;
  for (int flag = 0; flag < kFlagCount; ++flag) {
    const auto& field = fields[2 + flag];
    vote.flags[flag] = field && SettingNumber(*field) != 0;
  }
  return zel::OleString(*fields[0]);
}

void SubmitVote(BSTR address, CQuery& voteQuery, HWND popupWindow) {
  CSiteRating vote;
  std::optional<zel::OleString> domain =
      ParseVoteForm(zel::OleStringView(address ? address : ZT(""), SysStringLen(address)), vote);
  if (domain && !domain->empty()) {
    CComBSTR key(*domain);
    auto record = std::make_unique<CSiteRating>();
    CRatingStorage* cache = GetRatingStorage();
    cache->Lookup(key, *record);
    record->userVote = CComBSTR(FormatVoteJson(vote));
    cache->Remove(key);
    cache->Insert(key, std::move(record));

    // The current tab is the one whose popup is open; its check runs here only when it lives on
    // this thread, as every call into a tab must. Its thread is read under moduleLock, which
    // keeps a tab of another thread from ending meanwhile; one of this thread cannot end before
    // the check.
    ITabOwner* tab = nullptr;
    {
      CComCritSecLock<CComCriticalSection> guard(moduleLock);
      if (currentTab && currentTab->OwnerThread() == GetCurrentThreadId()) tab = currentTab;
    }
    if (tab) tab->CheckSite(false);
    voteQuery.SendVote(vote, key);
  }
  if (popupWindow) ShowWindow(popupWindow, SW_HIDE);
}

int CZelToolbar::PopupZoom() {
  // The caller must have checked popup. A missing control, a failed query or a zoom below 1 counts
  // as 100.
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
  threadChecker.Check("CZelToolbar::ShowPopup");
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
