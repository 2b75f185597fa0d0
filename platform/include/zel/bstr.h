// Platform extension: a BSTR read as a view of its characters, embedded zeros included.
#pragma once
#include <oleauto.h>

#include <string_view>

namespace zel {

// Null reads as the empty text.
inline std::u16string_view View(BSTR s) { return {s ? s : u"", SysStringLen(s)}; }

}  // namespace zel
