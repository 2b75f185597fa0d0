/*
 * Escapes text for three places: HTML attributes, CSS and script strings. Each function gives
 * EscapeEach a rule that either appends a replacement and returns true, or returns false to have
 * the character copied. Text is read once, so a replacement is never escaped again.
 */
#include "core/Escape.h"

namespace {

void AppendHex(std::u16string& out, char16_t c, int minDigits) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  // Four digits hold any char16_t, so minDigits must not exceed 4. Digits are collected lowest
  // first and written out reversed: 0x0A with minDigits 4 gives "000a".
  char16_t buffer[4];
  int n = 0;
  unsigned v = c;
  do {
    buffer[n++] = kDigits[v & 0xF];
    v >>= 4;
  } while (v || n < minDigits);
  while (n) out.push_back(buffer[--n]);
}

// text with each character that escape appends a replacement for replaced.
template <typename Escape>
std::u16string EscapeEach(std::u16string_view text, Escape escape) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (!escape(out, c)) out.push_back(c);
  }
  return out;
}

bool OneOf(char16_t c, std::u16string_view set) { return set.find(c) != std::u16string_view::npos; }

}  // namespace

std::u16string EscapeForAttribute(std::u16string_view text) {
  return EscapeEach(text, [](std::u16string& out, char16_t c) {
    const char16_t* reference = c == u'&'    ? u"&amp;"
                                : c == u'<'  ? u"&lt;"
                                : c == u'>'  ? u"&gt;"
                                : c == u'"'  ? u"&quot;"
                                : c == u'\'' ? u"&#39;"
                                             : nullptr;
    if (reference) out += reference;
    return reference != nullptr;
  });
}

// The closing space keeps a following hex digit out of the escape: "<b" becomes "\3c b", not
// "\3cb".
std::u16string EscapeForCss(std::u16string_view text) {
  return EscapeEach(text, [](std::u16string& out, char16_t c) {
    if (c >= 0x20 && c != 0x7F && !OneOf(c, u"\"'\\<>()&")) return false;
    out.push_back(u'\\');
    AppendHex(out, c, 1);
    out.push_back(u' ');  // ends the escape, whatever follows
    return true;
  });
}

std::u16string EscapeForScript(std::u16string_view text) {
  return EscapeEach(text, [](std::u16string& out, char16_t c) {
    if (OneOf(c, u"\\\"'")) {
      out.push_back(u'\\');
      out.push_back(c);
    } else if (c == u'\n') {
      out += u"\\n";
    } else if (c == u'\r') {
      out += u"\\r";
    } else if (c < 0x20 || OneOf(c, u"<>&\u2028\u2029")) {
      out += u"\\u";
      AppendHex(out, c, 4);
    } else {
      return false;
    }
    return true;
  });
}
