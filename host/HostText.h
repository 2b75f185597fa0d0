// Small text helpers of the shell: UTF-8 for the terminal and the scripts, UTF-16 for the
// platform, and JSON string quoting for the state lines.
#pragma once
#include <windows.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <string>
#include <string_view>

namespace zel::host {

inline std::string Narrow(zel::OleStringView text) { return zel::Utf8(text); }

inline zel::OleString Widen(std::string_view text) { return zel::Utf16(text); }

// A JSON string literal, quotes included. Control characters are escaped, everything else is
// passed through as UTF-8.
inline std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace zel::host
