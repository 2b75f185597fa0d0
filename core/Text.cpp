/*
 * Fills templates and reads numbers from settings, without shared state. Both functions go left to
 * right through a view of the caller's text, which needs no terminating zero; the names and values
 * of the placeholder table do need one.
 */
#include "core/Text.h"

#include <climits>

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
      // Table order decides between names that begin alike: "$AB" has to stand before "$A" to be
      // found. An empty name is passed over, since it would match without moving pos and the loop
      // would not end.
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

int SettingNumber(std::u16string_view text) {
  size_t i = 0;
  auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // value is at most 2147483648 before each digit, hence below 21474836490 after it, well inside
    // long long.
    if (value > static_cast<long long>(INT_MAX) + 1) break;  // far enough to know it overflows
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}
