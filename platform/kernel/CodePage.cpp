// Code-page conversions. Every ANSI code page of this platform is UTF-8. Ill-formed input
// becomes U+FFFD (toward UTF-16) or the UTF-8 of U+FFFD (toward UTF-8), unless the caller asks
// for failure with MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS (ERROR_NO_UNICODE_TRANSLATION).
#include <locale.h>
#include <stringapiset.h>
#include <wctype.h>
#include <winbase.h>
#include <zel/ascii.h>
#include <zel/text.h>

#include <string>

#include "CaseFold.h"

#define ERROR_NO_UNICODE_TRANSLATION 1113L

namespace {

// Both public conversions refuse a page outside these four with ERROR_INVALID_PARAMETER, so a
// legacy page such as 1252 fails instead of being misread as UTF-8.
bool IsUtf8Page(UINT cp) {
  return cp == CP_ACP || cp == CP_THREAD_ACP || cp == CP_UTF8 || cp == CP_OEMCP;
}

// Returns false only in strict mode, at the first ill-formed sequence; out then holds the text
// before it, which the caller drops. Reserving n units is enough, since no sequence yields more
// UTF-16 units than it has bytes (four bytes give two).
bool DecodeUtf8(const unsigned char* s, size_t n, bool strict, zel::OleString* out) {
  out->reserve(n);
  size_t i = 0;
  while (i < n) {
    unsigned c = s[i];
    if (c < 0x80) {
      out->push_back(static_cast<OLECHAR>(c));
      ++i;
      continue;
    }
    // The count of continuation bytes that the lead byte calls for. Zero marks a byte that cannot
    // lead: a stray continuation byte, C0 and C1 (overlong forms only), and F5 upward.
    unsigned need = c >= 0xF0 && c <= 0xF4   ? 3
                    : c >= 0xE0              ? (c <= 0xEF ? 2 : 0)
                    : c >= 0xC2 && c <= 0xDF ? 1
                                             : 0;
    // Keeps the lead's payload bits; the loop adds six per continuation byte. E2 82 AC runs 0x2,
    // 0x82, 0x20AC.
    unsigned cp = need == 3 ? c & 0x07 : need == 2 ? c & 0x0F : c & 0x1F;
    bool ok = need > 0;
    size_t j = 1;
    for (; ok && j <= need; ++j) {
      if (i + j >= n || (s[i + j] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      unsigned b = s[i + j];
      if (j == 1) {
        // Reject overlong forms, surrogates and values above U+10FFFF.
        if ((c == 0xE0 && b < 0xA0) || (c == 0xED && b > 0x9F) || (c == 0xF0 && b < 0x90) ||
            (c == 0xF4 && b > 0x8F)) {
          ok = false;
          break;
        }
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    // Here j is at least 1, so the loop moves on, and the byte that broke the sequence is not
    // consumed but read again as a lead: E2 82 41 gives one U+FFFD and then "A".
    if (!ok) {
      if (strict) return false;
      out->push_back(ZT('\xFFFD'));
      i += j;  // skip the maximal ill-formed prefix
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      cp -= 0x10000;
      out->push_back(static_cast<OLECHAR>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<OLECHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<OLECHAR>(cp));
    }
    i += need + 1;
  }
  return true;
}

bool EncodeUtf8(const OLECHAR* s, size_t n, bool strict, std::string* out) {
  out->reserve(n + n / 2);
  for (size_t i = 0; i < n; ++i) {
    unsigned c = s[i];
    // A high surrogate pairs only with a low one directly after it and within n; at the end of the
    // input it counts as lone.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) return false;
      // The replacement goes through the branches below like any character and comes out as EF BF
      // BD.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace

// Converts into a temporary first, so that dst stays untouched on failure. With cch zero the
// needed size is returned and nothing is written.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR src, int cb, LPWSTR dst, int cch) {
  if (!IsUtf8Page(CodePage) || !src || cb == 0 || cch < 0 || (cch > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative length takes in the terminator, so "abc" with -1 yields 4; with an explicit length
  // none is added to the output.
  size_t n = cb < 0 ? std::char_traits<char>::length(src) + 1 : static_cast<size_t>(cb);
  zel::OleString wide;
  if (!DecodeUtf8(reinterpret_cast<const unsigned char*>(src), n, dwFlags & MB_ERR_INVALID_CHARS,
                  &wide)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (cch == 0) return static_cast<int>(wide.size());
  if (wide.size() > static_cast<size_t>(cch)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::char_traits<OLECHAR>::copy(dst, wide.data(), wide.size());
  return static_cast<int>(wide.size());
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR src, int cch, LPSTR dst, int cb,
                        LPCSTR, LPBOOL usedDefault) {
  if (!IsUtf8Page(CodePage) || !src || cch == 0 || cb < 0 || (cb > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefault) *usedDefault = FALSE;
  size_t n = cch < 0 ? std::char_traits<OLECHAR>::length(src) + 1 : static_cast<size_t>(cch);
  std::string narrow;
  if (!EncodeUtf8(src, n, dwFlags & WC_ERR_INVALID_CHARS, &narrow)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (cb == 0) return static_cast<int>(narrow.size());
  if (narrow.size() > static_cast<size_t>(cb)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::char_traits<char>::copy(dst, narrow.data(), narrow.size());
  return static_cast<int>(narrow.size());
}

int lstrlenW(LPCWSTR s) { return s ? static_cast<int>(std::char_traits<OLECHAR>::length(s)) : 0; }

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  return zel::AsciiCompareIgnoreCase(zel::OleStringView(a ? a : ZT("")),
                                     zel::OleStringView(b ? b : ZT("")));
}

namespace zel::kernel {

// The C.UTF-8 locale is made once, at the first non-ASCII character, so the result does not depend
// on the process's own locale. If it cannot be made, such characters stay as they are.
OLECHAR OrdinalUpper(OLECHAR c) {
  if (c < 0x80) return c >= ZT('a') && c <= ZT('z') ? static_cast<OLECHAR>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!unicode) return c;
  wint_t upper = towupper_l(c, unicode);
  return upper <= 0xFFFF && (upper < 0xD800 || upper > 0xDFFF) ? static_cast<OLECHAR>(upper) : c;
}

}  // namespace zel::kernel

// Success is never zero, since zero reports bad arguments; test equality against CSTR_EQUAL. A
// length of -1 means zero-terminated, and null is accepted as empty with length 0 or -1.
int CompareStringOrdinal(LPCWSTR a, int na, LPCWSTR b, int nb, BOOL ignoreCase) {
  if (na < -1 || nb < -1 || (!a && na != 0 && na != -1) || (!b && nb != 0 && nb != -1)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  zel::OleStringView x = na == -1 ? zel::OleStringView(a ? a : ZT("")) : zel::OleStringView(a, na);
  zel::OleStringView y = nb == -1 ? zel::OleStringView(b ? b : ZT("")) : zel::OleStringView(b, nb);
  size_t n = x.size() < y.size() ? x.size() : y.size();
  for (size_t i = 0; i < n; ++i) {
    OLECHAR p = x[i], q = y[i];
    if (ignoreCase && p != q) {
      p = zel::kernel::OrdinalUpper(p);
      q = zel::kernel::OrdinalUpper(q);
    }
    // The order is by code unit, so a surrogate pair sorts before U+E000 to U+FFFF.
    if (p != q) return p < q ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  // One string is a prefix of the other here, and the shorter sorts first.
  if (x.size() == y.size()) return CSTR_EQUAL;
  return x.size() < y.size() ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}
