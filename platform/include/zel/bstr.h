// Platform extension: a BSTR read as a view of its characters, embedded zeros included.
#pragma once
#include <oleauto.h>
#include <zel/text.h>

#include <string_view>

namespace zel {

// Null reads as the empty text.
inline zel::OleStringView View(BSTR s) { return {s ? s : ZT(""), SysStringLen(s)}; }

}  // namespace zel
