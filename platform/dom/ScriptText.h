// Text between the platform (UTF-16) and Duktape (CESU-8: UTF-8 with each surrogate of a pair
// encoded on its own, so any UTF-16 text goes through unchanged). Internal to the platform.
#pragma once
#include <zel/text.h>

#include <string>
#include <string_view>

namespace zel::dom {

inline std::string ToScriptText(zel::OleStringView text) {
  std::string out;
  out.reserve(text.size());
  for (OLECHAR c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

inline zel::OleString FromScriptText(std::string_view text) {
  zel::OleString out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    auto cont = [&](size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) & 0x3F : 0;
    };
    if (b < 0x80) {
      out.push_back(b);
      i += 1;
    } else if (b < 0xE0) {
      out.push_back(static_cast<OLECHAR>(((b & 0x1F) << 6) | cont(1)));
      i += 2;
    } else if (b < 0xF0) {
      out.push_back(static_cast<OLECHAR>(((b & 0x0F) << 12) | (cont(1) << 6) | cont(2)));
      i += 3;
    } else {
      // Four bytes (a code point above the BMP, as Duktape writes some): a surrogate pair.
      char32_t cp = ((b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
      if (cp >= 0x10000 && cp < 0x110000) {
        cp -= 0x10000;
        out.push_back(static_cast<OLECHAR>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<OLECHAR>(0xDC00 + (cp & 0x3FF)));
      } else {
        out.push_back(ZT('\uFFFD'));
      }
      i += 4;
    }
  }
  return out;
}

}  // namespace zel::dom
