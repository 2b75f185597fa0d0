// The add-on's text is UTF-16 in OLECHAR units: char16_t on this platform, wchar_t on Windows.
// ZT("...") and ZT('.') spell its literals on both (u"..." here, L"..." there); OleString and
// OleStringView are the string types of those units.
#pragma once
#if defined(_WIN32)
#include <wtypes.h>
#define ZT(text) L##text
#else
#include <oaidl.h>
#define ZT(text) u##text
#endif

#include <string>
#include <string_view>

namespace zel {

using OleString = std::basic_string<OLECHAR>;
using OleStringView = std::basic_string_view<OLECHAR>;

}  // namespace zel
