/*
 * Fills the popup's HTML template with a site's rating, the account state and localized texts,
 * shows it below the toolbar, and takes the user's vote back from the page's form. ShowPopup
 * creates the window, has BuildPopupPage render the page and hand it to CPopupWnd, and then places
 * the window at the control's zoom. On the way back, SubmitVote parses the form's address, stores
 * the vote in the rating cache and sends it. The encoders at the top each fit one kind of place in
 * the page, so they are not interchangeable. Data shared across the module is copied out under
 * moduleLock.
 */
#include "ui/PopupPage.h"

#include <docobj.h>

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

constexpr char16_t kHex[] = u"0123456789ABCDEF";

// A decimal character reference: a backslash (92) becomes "&#92;".
void AppendReference(std::u16string& out, unsigned code) {
  std::string digits = std::to_string(code);
  out += u"&#";
  out.append(digits.begin(), digits.end());
  out += u';';
}

// Text for the page's markup: it shows as it is in element text, in a quoted attribute and in a
// script string, and can end none of them (no quote, no "<", no backslash, no line break).
std::u16string MarkupText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'"':
        out += u"&quot;";
        break;
      case u'\'':
        out += u"&#39;";
        break;
      default:
        if (c == u'\\' || c < 0x20 || c == 0x2028 || c == 0x2029)
          AppendReference(out, c);
        else
          out += c;
    }
  }
  return out;
}

// The byte must be at most 0xFF, since its upper half indexes kHex directly; 0xE2 gives "%E2".
void AppendPercent(std::u16string& out, unsigned byte) {
  out += u'%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// The character at text[i] (a surrogate pair taken whole) as percent-encoded UTF-8.
size_t AppendPercentUtf8(std::u16string& out, std::u16string_view text, size_t i) {
  char32_t c = text[i];
  size_t used = 1;
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
    // written below as "%F0%9F%98%80".
    c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    used = 2;
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    // Half a pair has no UTF-8 form, so the replacement character stands in for it, as
    // "%EF%BF%BD".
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
  // The number of UTF-16 units consumed, 1 or 2 and never 0, which keeps the loop in PercentEncode
  // moving.
  return used;
}

// text with every character that keep refuses percent-encoded as UTF-8.
template <class Keep>
std::u16string PercentEncode(std::u16string_view text, Keep keep) {
  std::u16string out;
  out.reserve(text.size());
  // Both branches advance i. The test sees single UTF-16 units, so a keep that accepts surrogates
  // copies a pair in two steps, while one that refuses them has the whole pair encoded at once.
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
std::u16string ScriptAddress(std::u16string_view url) {
  // A "%" passes, so escapes already in the address are not encoded twice; "?q='x'" becomes
  // "?q=%27x%27".
  return PercentEncode(url, [](char16_t c) {
    return !(c == u'"' || c == u'\'' || c == u'\\' || c == u'<' || c == u'>' || c < 0x20 ||
             c == 0x7F || c == 0x2028 || c == 0x2029);
  });
}

// The module resource base where the page uses it: in attributes and unquoted CSS url()s. What
// is not plainly part of a path is percent-encoded; the "res:" reader decodes it again.
std::u16string ResourceBase(std::u16string_view base) {
  // Spaces, backslashes, quotes and parentheses would break an unquoted url(), so "C:\a b" becomes
  // "C:%5Ca%20b".
  return PercentEncode(base, [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'.' || c == u'_' || c == u'~' || c == u'/' || c == u':' ||
           c == u'%' || c == u'+' || c == u',' || c == u'=' || c == u'@';
  });
}

// The user's vote as a script value. The text is JSON; written raw into the page it could still
// end the script element ("</script>") or, in older engines, a string (U+2028, U+2029). Inside a
// JSON string the escapes below are the same characters.
std::u16string ScriptValue(std::u16string_view json) {
  std::u16string out;
  out.reserve(json.size());
  for (char16_t c : json) {
    if (c == u'<')
      out += u"\\u003c";
    else if (c == 0x2028)
      out += u"\\u2028";
    else if (c == 0x2029)
      out += u"\\u2029";
    else
      out += c;
  }
  return out;
}

std::u16string String(UINT id) { return MarkupText(GetLocalizedString(id)); }

const char16_t* FlagValue(const CSiteRating& rating, RatingFlag flag) {
  return rating.flags[flag] ? u" selected" : u"";
}

// Matched by position with the values in RenderPopupPage: a new name needs its value at the same
// place there. The asserts compare counts only and do not notice two swapped entries.
constexpr const char16_t* kPlaceholders[] = {
    u"$DOMAIN",
    u"$TEXTSCORE",
    u"$TEXTWEIGHT",
    u"$CAT_RATING",
    u"$FL_SHOPPING",
    u"$FL_SOCIAL",
    u"$FL_NEWS",
    u"$FL_IT",
    u"$FL_CORPORATE",
    u"$FL_PORNOGRAPHY",
    u"$FL_VIOLENCE",
    u"$FL_GAMBLING",
    u"$FL_DRUGS",
    u"$FL_ILLEGAL",
    u"$GETVOTE_RESPONSE",
    u"$DLL",
    u"$SCORECARDSERVER",
    u"$OVERALLRATING",
    u"$CASTVOTE",
    u"$HOWLIKE",
    u"$WHATCONTENT",
    u"$CHECKALLAPPLICABLE",
    u"$SHOPPING",
    u"$SOCIAL",
    u"$NEWS",
    u"$IT",
    u"$CORPORATE",
    u"$PORNOGRAPHY",
    u"$VIOLENCE",
    u"$GAMBLING",
    u"$DRUGS",
    u"$ILLEGAL",
    u"$VOTE",
    u"$SWITCH_TO_VX",
    u"$LOGIN_DESC",
    u"$LOGIN_NAME",
    u"$LOGIN_PSWD",
    u"$LOGIN_FAILED",
    u"$LOGIN_LOGIN",
    u"$LOGIN_LOGOUT",
    u"$LGR_IS_LOGGED",
    u"$LGR_USERNAME",
    u"$LGR_IS_ERROR",
    u"$FL_IS_VAULTEX",
    u"$FL_URL",
};
constexpr size_t kPlaceholderCount = std::size(kPlaceholders);
static_assert(kPlaceholderCount == 45);

// The vote form's names, in the order of the record's flags after "domain" and "rating".
constexpr const char16_t* kVoteFields[] = {
    u"domain",    u"rating",      u"shopping", u"social",   u"news",  u"it",
    u"corporate", u"pornography", u"violence", u"gambling", u"drugs", u"illegal",
};

// Folds the case of A to Z only, whatever the locale.
bool SameLetters(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x += 32;
    if (y >= u'A' && y <= u'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

int RatingOfMark(int mark) {
  // Mark 2 gives kValues[1] = 75; a mark outside 1 to 5 gives -1, the same value as a vote without
  // a rating.
  constexpr int kValues[] = {100, 75, 50, 25, 0};
  return mark >= 1 && mark <= 5 ? kValues[mark - 1] : -1;
}

}  // namespace

CPopupWnd::~CPopupWnd() {
  // The host's window is a child and goes with this one, before the host member itself is
  // destroyed.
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
  // No exception may leave a window message handler. Before the first page there is no kept text,
  // and Rebuild does nothing.
  CallNoThrow([&] { host.Rebuild(); });  // the page as it was
  return 0;
}

void CPopupWnd::SetPage(std::u16string markup) {
  page = std::move(markup);
  // This call stores the text in the host, which Rebuild then writes again into a window of the
  // right size; the order cannot be turned round. With empty markup Rebuild returns at once.
  host.SetPage(CComBSTR(page));
  host.Rebuild();
}

std::u16string RenderPopupPage(std::u16string_view templateText, BSTR siteKey,
                               const CSiteRating& rating, BSTR pageUrl) {
  std::u16string base;
  {
    CComCritSecLock<CComCriticalSection> guard(moduleLock);
    base = moduleResourceBase;
  }
  bool loggedIn, loginError;
  std::u16string userName;
  {
    // The state as it is: a login lasts until the user logs out.
    AccountAccess account;
    loggedIn = account->loggedIn;
    loginError = account->loginError;
    // Stays empty when nobody is logged in, so the name's placeholder then expands to nothing.
    if (loggedIn) userName = account->userName.View();
  }
  std::u16string_view key(siteKey ? siteKey : u"", SysStringLen(siteKey));
  std::u16string_view url(pageUrl ? pageUrl : u"", SysStringLen(pageUrl));

  const std::u16string values[] = {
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
      rating.userVote ? ScriptValue(rating.userVote.View()) : u"null",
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
      loggedIn ? u"true" : u"false",
      MarkupText(userName),
      loginError ? u"true" : u"false",
      vaultexOffer ? u"block" : u"none",
      ScriptAddress(url),
  };
  static_assert(std::size(values) == kPlaceholderCount);
  const char16_t* pointers[kPlaceholderCount];
  // The pointers borrow from values, which must stay alive and unchanged until ExpandPlaceholders
  // has returned.
  for (size_t i = 0; i < kPlaceholderCount; ++i) pointers[i] = values[i].c_str();
  return ExpandPlaceholders(templateText, kPlaceholders, pointers, kPlaceholderCount);
}

void CZelToolbar::BuildPopupPage(BSTR key, const CSiteRating& record) {
  if (!popup) return;
  std::u16string page;
  // Without a template the page stays empty, and it still replaces the one shown before.
  if (templateText) page = RenderPopupPage(templateText, key, record, pageUrl);
  popup->SetPage(std::move(page));
}

std::optional<std::u16string> ParseVoteForm(std::u16string_view address, CSiteRating& vote) {
  size_t query = address.find(u'?');
  if (query == std::u16string_view::npos) return std::nullopt;
  std::u16string_view rest = address.substr(query + 1);

  // These are views into address; only the domain is copied, on return, so that it can outlive the
  // address.
  std::optional<std::u16string_view> fields[std::size(kVoteFields)];
  size_t at = 0;
  auto skipSeparators = [&] {
    while (at < rest.size() && (rest[at] == u'=' || rest[at] == u'&')) ++at;
  };
  auto readUpTo = [&](char16_t end) {
    size_t stop = rest.find(end, at);
    if (stop == std::u16string_view::npos) stop = rest.size();
    std::u16string_view text = rest.substr(at, stop - at);
    at = stop;
    return text;
  };
  // For "domain=a.com&rating=2" the first round reads "domain" up to "=", then "a.com" up to "&";
  // the second reads "rating" and "2". A name starts at a non-separator, so each round moves
  // forward and the loop ends.
  while (true) {
    skipSeparators();
    if (at >= rest.size()) break;
    std::u16string_view name = readUpTo(u'=');
    skipSeparators();
    std::u16string_view value = readUpTo(u'&');
    // Unknown names are dropped, and the last of several equal names wins.
    for (size_t i = 0; i < std::size(kVoteFields); ++i) {
      if (SameLetters(name, kVoteFields[i])) fields[i] = value;
    }
  }
  if (!fields[0]) return std::nullopt;

  vote.ttl = -1;
  vote.visited = true;
  vote.value = fields[1] ? RatingOfMark(SettingNumber(*fields[1])) : -1;
  // Flag n is read from fields[2 + n], so kVoteFields must have a name for each flag, in the same
  // order. A flag missing from the form is cleared.
  for (int flag = 0; flag < kFlagCount; ++flag) {
    const auto& field = fields[2 + flag];
    vote.flags[flag] = field && SettingNumber(*field) != 0;
  }
  return std::u16string(*fields[0]);
}

void SubmitVote(BSTR address, CQuery& voteQuery, HWND popupWindow) {
  CSiteRating vote;
  std::optional<std::u16string> domain =
      ParseVoteForm(std::u16string_view(address ? address : u"", SysStringLen(address)), vote);
  // Without a domain nothing is stored or sent, but the popup is still hidden.
  if (domain && !domain->empty()) {
    CComBSTR key(*domain);
    auto record = std::make_unique<CSiteRating>();
    CRatingStorage* cache = GetRatingStorage();
    // Starts from the cached record so that only its userVote changes; RenderPopupPage later puts
    // that JSON back into the page.
    cache->Lookup(key, *record);
    record->userVote = CComBSTR(FormatVoteJson(vote));
    cache->Remove(key);
    cache->Insert(key, std::move(record));

    // The current tab is the one whose popup is open; its check runs here only when it lives on
    // this thread, as every call into a tab must.
    ITabOwner* tab;
    {
      // Held only to read the pointer, not while CheckSite runs.
      CComCritSecLock<CComCriticalSection> guard(moduleLock);
      tab = currentTab;
    }
    if (tab && tab->OwnerThread() == GetCurrentThreadId()) tab->CheckSite(false);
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
  if (!popup) return;
  if (!popup->m_hWnd) popup->Create(m_hWnd, popupRect, nullptr, popupStyle, 0);
  // Comes before PopupZoom, because setting the page can replace the control that is asked for its
  // zoom.
  BuildPopupPage(siteKey, rating);

  RECT client{};
  GetClientRect(&client);
  // 64-bit products: a control that reports an absurd zoom must not overflow the arithmetic.
  const long long zoom = PopupZoom();
  auto clamp = [](long long v) {
    return static_cast<LONG>(std::clamp<long long>(v, INT_MIN, INT_MAX));
  };
  POINT topLeft{client.left, client.bottom};
  // The products are scaled per cent: a zoom of 150 gives one and a half times the base size.
  POINT bottomRight{clamp(topLeft.x + zoom * kPopupWidth / 100),
                    clamp(topLeft.y + zoom * kPopupHeight / 100)};

  // In a right-to-left browser the popup grows from the button towards the left.
  SHANDLE_PTR top = 0;
  if (browser && SUCCEEDED(browser->get_HWND(&top)) && top &&
      (::GetWindowLongPtrW(reinterpret_cast<HWND>(top), GWL_EXSTYLE) & WS_EX_LAYOUTRTL)) {
    // In a mirrored window client x runs leftwards, so the larger x lies further left on the
    // screen; after the swap topLeft holds the left edge again.
    std::swap(topLeft.x, bottomRight.x);
  }
  if (ClientToScreen(&topLeft)) ClientToScreen(&bottomRight);

  const LONG screenWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  // Moves the popup without changing its width: with a screenWidth of 1920, edges at 1500 and 2170
  // become 1250 and 1920.
  if (bottomRight.x > screenWidth) {
    topLeft.x -= bottomRight.x - screenWidth;
    bottomRight.x = screenWidth;
  }
  // Done second, so the left edge wins when the popup is wider than the screen. Subtracting the
  // negative x moves the right edge: -30 and 640 become 0 and 670.
  if (topLeft.x < 0) {
    bottomRight.x -= topLeft.x;
    topLeft.x = 0;
  }
  // A change of size sends WM_SIZE, and OnSize then rebuilds the host with the page just set.
  popup->MoveWindow(topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y,
                    TRUE);
  popup->ShowWindow(SW_SHOW);
}
