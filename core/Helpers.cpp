/*
 * Turns outside text into the small values the add-on works with: an address into a site key, a
 * build date into a version, a setting or environment text into a number, a template into its
 * filled-in form. The functions don't build on one another, except that GetBuildVersion stores the
 * result of FormatBuildVersion in a static buffer. That buffer is the only writable state here
 * that outlives a call.
 */
#include "core/Helpers.h"

#include <atlbase.h>

#include <climits>
#include <cstdlib>

HRESULT GetSiteKey(BSTR address, bool* webAddress, BSTR* siteKey) {
  if (!address) return S_FALSE;
  std::u16string_view rest(address, SysStringLen(address));
  bool web = false;
  for (std::u16string_view scheme :
       {std::u16string_view(u"http://"), std::u16string_view(u"https://")}) {
    if (rest.starts_with(scheme)) {
      rest.remove_prefix(scheme.size());
      web = true;
      break;
    }
  }
  // A web address's user information names no site: "http://bank.example:x@evil.example/" is
  // evil.example's page. The authority ends at the first "/", "?" or "#"; what precedes its
  // last "@" is user information.
  if (web) {
    std::u16string_view authority = rest.substr(0, rest.find_first_of(u"/?#"));
    size_t at = authority.rfind(u'@');
    if (at != std::u16string_view::npos) rest.remove_prefix(at + 1);
  }
  if (rest.starts_with(u"www.")) rest.remove_prefix(4);
  size_t end = rest.find_first_of(u":/?&#");
  if (end != std::u16string_view::npos) rest = rest.substr(0, end);
  // Both results are written after the allocation, so a throw leaves the caller's variables
  // untouched.
  BSTR key = SysAllocStringLen(rest.data(), static_cast<UINT>(rest.size()));
  if (!key) AtlThrow(E_OUTOFMEMORY);
  if (webAddress) *webAddress = web;
  *siteKey = key;
  return S_OK;
}

std::u16string ExpandPlaceholders(std::u16string_view text, const char16_t* const names[],
                                  const char16_t* const values[], size_t count) {
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t dollar = text.find(u'$', pos);
    if (dollar == std::u16string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, dollar - pos));
    pos = dollar;
    size_t i = 0;
    for (; i < count; ++i) {
      std::u16string_view name(names[i]);
      if (!name.empty() && text.substr(pos).starts_with(name)) {
        out.append(values[i]);
        pos += name.size();
        break;
      }
    }
    if (i == count) {
      out.push_back(u'$');
      ++pos;
    }
  }
  return out;
}

// The year is characters 7 to 10, the month the first three, the day characters 4 and 5: "Mar  7
// 2012" becomes "201203 7". The result has eight characters for any input, which GetBuildVersion's
// copy relies on.
std::u16string FormatBuildVersion(std::string_view buildDate) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto at = [&](size_t i) -> char16_t {
    return i < buildDate.size() ? static_cast<char16_t>(static_cast<unsigned char>(buildDate[i]))
                                : u'?';
  };
  std::u16string version;
  for (size_t i = 7; i < 11; ++i) version.push_back(at(i));
  std::u16string month = u"??";
  for (int m = 0; m < 12; ++m) {
    if (buildDate.substr(0, 3) == kMonths[m]) {
      month = {static_cast<char16_t>(u'0' + (m + 1) / 10),
               static_cast<char16_t>(u'0' + (m + 1) % 10)};
      break;
    }
  }
  version += month;
  version.push_back(at(4));
  version.push_back(at(5));
  return version;
}

const char16_t* GetBuildVersion() {
  static char16_t buffer[9];
  std::u16string v = FormatBuildVersion(__DATE__);
  std::char_traits<char16_t>::copy(buffer, v.data(), 8);
  buffer[8] = u'\0';
  return buffer;
}

int SettingNumber(std::u16string_view text) {
  size_t i = 0;
  auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // One past INT_MAX is let through, because with a minus sign it is exactly INT_MIN; stopping
    // beyond it keeps value far from overflowing long long.
    if (value > static_cast<long long>(INT_MAX) + 1) break;  // far enough to know it overflows
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

DWORD IntervalFromEnvironment(const char* name, DWORD defaultMs) {
  const char* text = std::getenv(name);
  if (!text || !*text) return defaultMs;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  // "250" gives 250, while "250ms" leaves end at "m" and gives the default, as does "0".
  return *end || value == 0 || value > 0xFFFFFFFFul ? defaultMs : static_cast<DWORD>(value);
}
