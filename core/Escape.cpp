/*
 * Copies text one character at a time, swapping those that would be special where the text lands.
 * Each of the four escapers passes EscapeEach a callback that either appends a replacement and
 * returns true, or appends nothing and returns false to have the character copied as it is.
 * Replacements are not scanned again, so an "&" written by one is not escaped twice within a call.
 */
#include "core/Escape.h"

#include <zel/text.h>

#include <string>

namespace {

// Digits come out lowest first into the buffer and are then popped in reverse. Zeros pad up to
// minDigits, so 0xA gives "a" with 1 and "000a" with 4; minDigits must stay within the buffer's
// four.
void AppendHex(zel::OleString& out, OLECHAR c, int minDigits) {
  static constexpr OLECHAR kDigits[] = ZT("0123456789abcdef");
  OLECHAR buffer[4];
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
zel::OleString EscapeEach(zel::OleStringView text, Escape escape) {
  zel::OleString out;
  out.reserve(text.size());
  for (OLECHAR c : text) {
    if (!escape(out, c)) out.push_back(c);
  }
  return out;
}

bool OneOf(OLECHAR c, zel::OleStringView set) { return set.find(c) != zel::OleStringView::npos; }

// The character reference of an attribute value for c, or null.
const OLECHAR* AttributeReference(OLECHAR c) {
  return c == ZT('&')    ? ZT("&amp;")
         : c == ZT('<')  ? ZT("&lt;")
         : c == ZT('>')  ? ZT("&gt;")
         : c == ZT('"')  ? ZT("&quot;")
         : c == ZT('\'') ? ZT("&#39;")
                         : nullptr;
}

}  // namespace

zel::OleString EscapeForAttribute(zel::OleStringView text) {
  return EscapeEach(text, [](zel::OleString& out, OLECHAR c) {
    const OLECHAR* reference = AttributeReference(c);
    if (reference) out += reference;
    return reference != nullptr;
  });
}

zel::OleString EscapeForMarkup(zel::OleStringView text) {
  return EscapeEach(text, [](zel::OleString& out, OLECHAR c) {
    if (const OLECHAR* reference = AttributeReference(c)) {
      out += reference;
    } else if (c == ZT('\\') || c < 0x20 || c == 0x2028 || c == 0x2029) {
      out += ZT("&#");
      for (char digit : std::to_string(static_cast<unsigned>(c)))
        out.push_back(static_cast<OLECHAR>(digit));
      out.push_back(ZT(';'));
    } else {
      return false;
    }
    return true;
  });
}

zel::OleString EscapeForCss(zel::OleStringView text) {
  return EscapeEach(text, [](zel::OleString& out, OLECHAR c) {
    if (c >= 0x20 && c != 0x7F && !OneOf(c, ZT("\"'\\<>()&"))) return false;
    out.push_back(ZT('\\'));
    AppendHex(out, c, 1);
    // Without the space, a quote followed by "b" would read as the single escape "\22b".
    out.push_back(ZT(' '));  // ends the escape, whatever follows
    return true;
  });
}

zel::OleString EscapeForScript(zel::OleStringView text) {
  return EscapeEach(text, [](zel::OleString& out, OLECHAR c) {
    if (OneOf(c, ZT("\\\"'"))) {
      out.push_back(ZT('\\'));
      out.push_back(c);
    } else if (c == ZT('\n')) {
      out += ZT("\\n");
    } else if (c == ZT('\r')) {
      out += ZT("\\r");
    } else if (c < 0x20 || OneOf(c, ZT("<>&\u2028\u2029"))) {
      out += ZT("\\u");
      AppendHex(out, c, 4);
    } else {
      return false;
    }
    return true;
  });
}
