#include "ui/PopupPage.h"

#include <docobj.h>
#include <zel/text.h>

#include <algorithm>
#include <climits>
#include <string>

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

constexpr OLECHAR kHex[] = ZT("0123456789ABCDEF");

void AppendReference(zel::OleString& out, unsigned code) {
  std::string digits = std::to_string(code);
  out += ZT("&#");
  out.append(digits.begin(), digits.end());
  out += ZT(';');
}

// Text for the page's markup: it shows as it is in element text, in a quoted attribute and in a
// script string, and can end none of them (no quote, no "<", no backslash, no line break).
zel::OleString MarkupText(zel::OleStringView text) {
  zel::OleString out;
  out.reserve(text.size());
  for (OLECHAR c : text) {
    switch (c) {
      case ZT('&'):
        out += ZT("&amp;");
        break;
      case ZT('<'):
        out += ZT("&lt;");
        break;
      case ZT('>'):
        out += ZT("&gt;");
        break;
      case ZT('"'):
        out += ZT("&quot;");
        break;
      case ZT('\''):
        out += ZT("&#39;");
        break;
      default:
        if (c == ZT('\\') || c < 0x20 || c == 0x2028 || c == 0x2029)
          AppendReference(out, c);
        else
          out += c;
    }
  }
  return out;
}

void AppendPercent(zel::OleString& out, unsigned byte) {
  out += ZT('%');
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// The character at text[i] (a surrogate pair taken whole) as percent-encoded UTF-8.
size_t AppendPercentUtf8(zel::OleString& out, zel::OleStringView text, size_t i) {
  char32_t c = text[i];
  size_t used = 1;
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    used = 2;
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    c = 0xFFFD;
  }
  if (c < 0x80) {
    AppendPercent(out, c);
  } else if (c < 0x800) {
    AppendPercent(out, 0xC0 | (c >> 6));
    AppendPercent(out, 0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    AppendPercent(out, 0xE0 | (c >> 12));
    AppendPercent(out, 0x80 | ((c >> 6) & 0x3F));
    AppendPercent(out, 0x80 | (c & 0x3F));
  } else {
    AppendPercent(out, 0xF0 | (c >> 18));
    AppendPercent(out, 0x80 | ((c >> 12) & 0x3F));
    AppendPercent(out, 0x80 | ((c >> 6) & 0x3F));
    AppendPercent(out, 0x80 | (c & 0x3F));
  }
  return used;
}

// text with every character that keep refuses percent-encoded as UTF-8.
template <class Keep>
zel::OleString PercentEncode(zel::OleStringView text, Keep keep) {
  zel::OleString out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (keep(text[i]))
      out += text[i++];
    else
      i += AppendPercentUtf8(out, text, i);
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

zel::OleString String(UINT id) { return MarkupText(GetLocalizedString(id)); }

const OLECHAR* FlagValue(const CSiteRating& rating, RatingFlag flag) {
  return rating.flags[flag] ? ZT(" selected") : ZT("");
}

constexpr const OLECHAR* kPlaceholders[] = {
    ZT("$DOMAIN"),
    ZT("$TEXTSCORE"),
    ZT("$TEXTWEIGHT"),
    ZT("$CAT_RATING"),
    ZT("$FL_SHOPPING"),
    ZT("$FL_SOCIAL"),
    ZT("$FL_NEWS"),
    ZT("$FL_IT"),
    ZT("$FL_CORPORATE"),
    ZT("$FL_PORNOGRAPHY"),
    ZT("$FL_VIOLENCE"),
    ZT("$FL_GAMBLING"),
    ZT("$FL_DRUGS"),
    ZT("$FL_ILLEGAL"),
    ZT("$GETVOTE_RESPONSE"),
    ZT("$DLL"),
    ZT("$SCORECARDSERVER"),
    ZT("$OVERALLRATING"),
    ZT("$CASTVOTE"),
    ZT("$HOWLIKE"),
    ZT("$WHATCONTENT"),
    ZT("$CHECKALLAPPLICABLE"),
    ZT("$SHOPPING"),
    ZT("$SOCIAL"),
    ZT("$NEWS"),
    ZT("$IT"),
    ZT("$CORPORATE"),
    ZT("$PORNOGRAPHY"),
    ZT("$VIOLENCE"),
    ZT("$GAMBLING"),
    ZT("$DRUGS"),
    ZT("$ILLEGAL"),
    ZT("$VOTE"),
    ZT("$SWITCH_TO_VX"),
    ZT("$LOGIN_DESC"),
    ZT("$LOGIN_NAME"),
    ZT("$LOGIN_PSWD"),
    ZT("$LOGIN_FAILED"),
    ZT("$LOGIN_LOGIN"),
    ZT("$LOGIN_LOGOUT"),
    ZT("$LGR_IS_LOGGED"),
    ZT("$LGR_USERNAME"),
    ZT("$LGR_IS_ERROR"),
    ZT("$FL_IS_VAULTEX"),
    ZT("$FL_URL"),
};
constexpr size_t kPlaceholderCount = std::size(kPlaceholders);
static_assert(kPlaceholderCount == 45);

// The vote form's names, in the order of the record's flags after "domain" and "rating".
constexpr const OLECHAR* kVoteFields[] = {
    ZT("domain"),    ZT("rating"),      ZT("shopping"), ZT("social"),   ZT("news"),  ZT("it"),
    ZT("corporate"), ZT("pornography"), ZT("violence"), ZT("gambling"), ZT("drugs"), ZT("illegal"),
};

bool SameLetters(zel::OleStringView a, zel::OleStringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    OLECHAR x = a[i], y = b[i];
    if (x >= ZT('A') && x <= ZT('Z')) x += 32;
    if (y >= ZT('A') && y <= ZT('Z')) y += 32;
    if (x != y) return false;
  }
  return true;
}

int RatingOfMark(int mark) {
  constexpr int kValues[] = {100, 75, 50, 25, 0};
  return mark >= 1 && mark <= 5 ? kValues[mark - 1] : -1;
}

}  // namespace

CPopupWnd::~CPopupWnd() {
  threadChecker.Check("~CPopupWnd");
  if (m_hWnd) DestroyWindow();
}

LRESULT CPopupWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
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

  const zel::OleString values[] = {
      MarkupText(key),
      String(RatingSentenceId(rating.value)),
      String(ConfidenceSentenceId(rating.weight)),
      GetRatingClass(rating),
      FlagValue(rating, kFlagShopping),
      FlagValue(rating, kFlagSocial),
      FlagValue(rating, kFlagNews),
      FlagValue(rating, kFlagIt),
      FlagValue(rating, kFlagCorporate),
      FlagValue(rating, kFlagPornography),
      FlagValue(rating, kFlagViolence),
      FlagValue(rating, kFlagGambling),
      FlagValue(rating, kFlagDrugs),
      FlagValue(rating, kFlagIllegal),
      rating.userVote ? ScriptValue(rating.userVote.View()) : ZT("null"),
      ResourceBase(base),
      MarkupText(RatingServiceUrl()),
      String(IDS_OVERALL_RATING),
      String(IDS_CAST_VOTE),
      String(IDS_HOW_DO_YOU_LIKE),
      String(IDS_CONTENT_TYPE),
      String(IDS_CHECK_ALL),
      String(IDS_SHOPPING),
      String(IDS_SOCIAL),
      String(IDS_NEWS),
      String(IDS_IT),
      String(IDS_CORPORATE),
      String(IDS_PORNOGRAPHY),
      String(IDS_VIOLENCE),
      String(IDS_GAMBLING),
      String(IDS_DRUGS),
      String(IDS_ILLEGAL),
      String(IDS_VOTE),
      String(IDS_SWITCH_TO_VAULTEX),
      String(IDS_LOGIN_PROMPT),
      String(IDS_NAME),
      String(IDS_PASSWORD),
      String(IDS_LOGIN_FAILED),
      String(IDS_LOG_IN),
      String(IDS_LOG_OUT),
      loggedIn ? ZT("true") : ZT("false"),
      MarkupText(userName),
      loginError ? ZT("true") : ZT("false"),
      vaultexOffer ? ZT("block") : ZT("none"),
      ScriptAddress(url),
  };
  static_assert(std::size(values) == kPlaceholderCount);
  const OLECHAR* pointers[kPlaceholderCount];
  for (size_t i = 0; i < kPlaceholderCount; ++i) pointers[i] = values[i].c_str();
  return ExpandPlaceholders(templateText, kPlaceholders, pointers, kPlaceholderCount);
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
      if (SameLetters(name, kVoteFields[i])) fields[i] = value;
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
