// Platform extension: UTF-16 to a code page and back in one call, through the code-page
// functions (ill-formed input becomes U+FFFD). Utf8 and Utf16 are the UTF-8 forms.
#pragma once
#include <winbase.h>
#include <zel/text.h>

#include <string>
#include <string_view>

namespace zel {

inline std::string ToCodePage(zel::OleStringView text, UINT codePage) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

inline zel::OleString FromCodePage(std::string_view text, UINT codePage) {
  if (text.empty()) return {};
  if (codePage == CP_UTF8) {
    // Most texts are ASCII: widen them directly.
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    if (i == text.size()) return zel::OleString(text.begin(), text.end());
  }
  int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  zel::OleString out(static_cast<size_t>(n > 0 ? n : 0), ZT('\0'));
  if (n > 0) {
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return out;
}

inline std::string Utf8(zel::OleStringView text) { return ToCodePage(text, CP_UTF8); }
inline zel::OleString Utf16(std::string_view text) { return FromCodePage(text, CP_UTF8); }

}  // namespace zel
