// Text helpers for test messages and fixtures.
#pragma once
#include <windows.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <string>
#include <string_view>

// UTF-8 of a UTF-16 text, for test output.
inline std::string Narrow(zel::OleStringView text) { return zel::Utf8(text); }

inline zel::OleString Widen(std::string_view text) { return zel::Utf16(text); }

// Bytes as the thread's ANSI code page reads them: UTF-8 on this platform, the system's page on
// Windows (the add-on reads the services' JSON texts so).
inline zel::OleString FromThreadCodePage(std::string_view bytes) {
  const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, 0);
  zel::OleString text(static_cast<size_t>(n), ZT('\0'));
  MultiByteToWideChar(CP_THREAD_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                      n);
  return text;
}
