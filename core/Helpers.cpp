/*
 * Takes web addresses apart, fills placeholders in text, and turns a build date and settings into
 * version text and numbers. The address functions share three steps: find where the authority
 * starts, cut it at its end, and skip the user information before its host. AuthorityStart accepts
 * any scheme, while WebOrigin and GetSiteKey treat only http and https as web addresses.
 */
#include "core/Helpers.h"

#include <atlbase.h>
#include <zel/ascii.h>
#include <zel/text.h>

#include <climits>
#include <cstdlib>

namespace {

// Where the authority of "scheme://authority..." starts, or npos for an address without one.
size_t AuthorityStart(zel::OleStringView address) {
  auto letter = [](OLECHAR c) {
    return zel::AsciiLower(c) >= ZT('a') && zel::AsciiLower(c) <= ZT('z');
  };
  if (address.empty() || !letter(address[0])) return zel::OleStringView::npos;
  for (size_t i = 1; i < address.size(); ++i) {
    OLECHAR c = address[i];
    if (c == ZT(':'))
      return address.substr(i + 1, 2) == ZT("//") ? i + 3 : zel::OleStringView::npos;
    if (!letter(c) && !(c >= ZT('0') && c <= ZT('9')) && c != ZT('+') && c != ZT('-') &&
        c != ZT('.'))
      break;
  }
  return zel::OleStringView::npos;
}

// The authority that starts at start, up to the first "/", "?" or "#".
zel::OleStringView AuthorityAt(zel::OleStringView address, size_t start) {
  zel::OleStringView rest = address.substr(start);
  return rest.substr(0, rest.find_first_of(ZT("/?#")));
}

// Where the host of an authority starts: after its last "@", what precedes being user
// information; 0 when it has none.
size_t HostStart(zel::OleStringView authority) {
  size_t at = authority.rfind(ZT('@'));
  return at == zel::OleStringView::npos ? 0 : at + 1;
}

}  // namespace

zel::OleString WithoutUserInfo(zel::OleStringView address) {
  size_t start = AuthorityStart(address);
  if (start == zel::OleStringView::npos) return zel::OleString(address);
  size_t host = HostStart(AuthorityAt(address, start));
  if (host == 0) return zel::OleString(address);
  zel::OleString out(address.substr(0, start));
  out += address.substr(start + host);
  return out;
}

zel::OleString WebOrigin(zel::OleStringView address) {
  size_t start = AuthorityStart(address);
  if (start == zel::OleStringView::npos) return zel::OleString();
  zel::OleString scheme = zel::AsciiLower(address.substr(0, start - 3));
  zel::OleStringView port;
  if (scheme == ZT("http"))
    port = ZT("80");
  else if (scheme == ZT("https"))
    port = ZT("443");
  else
    return zel::OleString();
  zel::OleStringView host = AuthorityAt(address, start);
  host.remove_prefix(HostStart(host));
  // The port follows the last ":" outside an IPv6 literal's brackets.
  size_t colon = host.rfind(ZT(':')), bracket = host.rfind(ZT(']'));
  if (colon != zel::OleStringView::npos &&
      (bracket == zel::OleStringView::npos || colon > bracket)) {
    zel::OleStringView written = host.substr(colon + 1);
    while (written.size() > 1 && written[0] == ZT('0')) written.remove_prefix(1);
    if (!written.empty()) port = written;
    host = host.substr(0, colon);
  }
  return scheme + ZT("://") + zel::AsciiLower(host) + ZT(":") + zel::OleString(port);
}

// A null address gives S_FALSE and leaves both outputs untouched. webAddress may be null, siteKey
// may not, and the caller must free the key with SysFreeString.
HRESULT GetSiteKey(BSTR address, bool* webAddress, BSTR* siteKey) {
  if (!address) return S_FALSE;
  zel::OleStringView rest(address, SysStringLen(address));
  bool web = false;
  for (zel::OleStringView scheme :
       {zel::OleStringView(ZT("http://")), zel::OleStringView(ZT("https://"))}) {
    if (rest.starts_with(scheme)) {
      rest.remove_prefix(scheme.size());
      web = true;
      break;
    }
  }
  // A web address's user information names no site: "http://bank.example:x@evil.example/" is
  // evil.example's page. The authority ends at the first "/", "?" or "#"; what precedes its
  // last "@" is user information.
  if (web) rest.remove_prefix(HostStart(AuthorityAt(rest, 0)));
  if (rest.starts_with(ZT("www."))) rest.remove_prefix(4);
  size_t end = rest.find_first_of(ZT(":/?&#"));
  if (end != zel::OleStringView::npos) rest = rest.substr(0, end);
  BSTR key = SysAllocStringLen(rest.data(), static_cast<UINT>(rest.size()));
  if (!key) AtlThrow(E_OUTOFMEMORY);
  if (webAddress) *webAddress = web;
  *siteKey = key;
  return S_OK;
}

// Matches are tried only at a "$", so a name must begin with one. The first match in array order
// wins: a name that is a prefix of another must come after it. Inserted values are not expanded
// again.
zel::OleString ExpandPlaceholders(zel::OleStringView text, const OLECHAR* const names[],
                                  const OLECHAR* const values[], size_t count) {
  zel::OleString out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t dollar = text.find(ZT('$'), pos);
    if (dollar == zel::OleStringView::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, dollar - pos));
    pos = dollar;
    size_t i = 0;
    for (; i < count; ++i) {
      zel::OleStringView name(names[i]);
      // An empty name would match without moving pos, and the loop would never end.
      if (!name.empty() && text.substr(pos).starts_with(name)) {
        out.append(values[i]);
        pos += name.size();
        break;
      }
    }
    if (i == count) {
      out.push_back(ZT('$'));
      ++pos;
    }
  }
  return out;
}

// The input has the layout of __DATE__: "Mar 14 2021" gives "20210314". Missing characters and an
// unknown month become "?", so the result is always eight characters, which GetBuildVersion's copy
// relies on.
zel::OleString FormatBuildVersion(std::string_view buildDate) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto at = [&](size_t i) -> OLECHAR {
    return i < buildDate.size() ? static_cast<OLECHAR>(static_cast<unsigned char>(buildDate[i]))
                                : ZT('?');
  };
  zel::OleString version;
  for (size_t i = 7; i < 11; ++i) version.push_back(at(i));
  zel::OleString month = ZT("??");
  for (int m = 0; m < 12; ++m) {
    if (buildDate.substr(0, 3) == kMonths[m]) {
      month = {static_cast<OLECHAR>(ZT('0') + (m + 1) / 10),
               static_cast<OLECHAR>(ZT('0') + (m + 1) % 10)};
      break;
    }
  }
  version += month;
  version.push_back(at(4));
  version.push_back(at(5));
  return version;
}

const OLECHAR* GetBuildVersion() {
  static OLECHAR buffer[9];
  zel::OleString v = FormatBuildVersion(__DATE__);
  std::char_traits<OLECHAR>::copy(buffer, v.data(), 8);
  buffer[8] = ZT('\0');
  return buffer;
}

// Reading stops at the first character that is not a digit: " -12x" gives -12, and text without a
// leading number gives 0. Values out of range are clamped.
int SettingNumber(zel::OleStringView text) {
  size_t i = 0;
  auto blank = [](OLECHAR c) { return c == ZT(' ') || (c >= ZT('\t') && c <= ZT('\r')); };
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == ZT('+') || text[i] == ZT('-')))
    negative = text[i++] == ZT('-');
  long long value = 0;
  for (; i < text.size() && text[i] >= ZT('0') && text[i] <= ZT('9'); ++i) {
    value = value * 10 + (text[i] - ZT('0'));
    // Stopping just past INT_MAX + 1 keeps value far from overflow, yet lets "-2147483648" through
    // exactly.
    if (value > static_cast<long long>(INT_MAX) + 1) break;  // far enough to know it overflows
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The whole text must be a number: "250ms" gives the default, as do an unset or empty variable and
// zero.
DWORD IntervalFromEnvironment(const char* name, DWORD defaultMs) {
  const char* text = std::getenv(name);
  if (!text || !*text) return defaultMs;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  return *end || value == 0 || value > 0xFFFFFFFFul ? defaultMs : static_cast<DWORD>(value);
}
