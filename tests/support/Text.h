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
