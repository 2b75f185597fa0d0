// Text helpers for test messages and fixtures.
#pragma once
#include <windows.h>
#include <zel/utf.h>

#include <string>
#include <string_view>

// UTF-8 of a UTF-16 text, for test output.
inline std::string Narrow(std::u16string_view text) { return zel::Utf8(text); }

inline std::u16string Widen(std::string_view text) { return zel::Utf16(text); }
