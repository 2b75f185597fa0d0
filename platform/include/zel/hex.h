// Platform extension: hexadecimal digits and percent escapes, for any character type. It needs
// the C++ library alone (no Windows name, nothing of the platform), so that the browser shell and
// the reference services read them as the platform does.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zel {

// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for any other character.
template <class Char>
constexpr int HexDigitValue(Char c) {
  if (c >= Char('0') && c <= Char('9')) return static_cast<int>(c - Char('0'));
  if (c >= Char('a') && c <= Char('f')) return static_cast<int>(c - Char('a')) + 10;
  if (c >= Char('A') && c <= Char('F')) return static_cast<int>(c - Char('A')) + 10;
  return -1;
}

// The byte of the escape "%XX" that begins at text[at]; -1 when none begins there.
template <class Char>
constexpr int PercentEscapeAt(std::basic_string_view<Char> text, size_t at) {
  if (at + 2 >= text.size() || text[at] != Char('%')) return -1;
  const int high = HexDigitValue(text[at + 1]), low = HexDigitValue(text[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// *out: text with each escape "%XX" as its byte and every other character as it is ("+" as a
// blank when plusIsBlank, as form fields write it). False at a "%" that begins no escape; *out
// then holds what came before it.
inline bool PercentDecodeBytes(std::string_view text, std::string* out, bool plusIsBlank = false) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(plusIsBlank && text[i] == '+' ? ' ' : text[i]);
      continue;
    }
    const int byte = PercentEscapeAt(text, i);
    if (byte < 0) return false;
    out->push_back(static_cast<char>(byte));
    i += 2;
  }
  return true;
}

}  // namespace zel
