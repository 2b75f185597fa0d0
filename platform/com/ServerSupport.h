// Shared by the class lookup, the registrar and the type libraries of the com piece.
#pragma once
#include <guiddef.h>
#include <windows.h>
#include <zel/text.h>

#include <optional>
#include <string>

namespace zel::com {

// The value name (null: the default value) of root\path as text, when it is REG_SZ or
// REG_EXPAND_SZ; up to its first null.
std::optional<zel::OleString> ReadRegistryText(HKEY root, const zel::OleString& path,
                                               const OLECHAR* name);

// A GUID in registry form, "{...}".
zel::OleString GuidText(REFGUID guid);

// The resource id of type type in module as UTF-8 text (up to a terminating null, if it has
// one). False, with the last error set, when it cannot be found or loaded.
bool ReadTextResource(HMODULE module, LPCWSTR id, LPCWSTR type, zel::OleString* text);

}  // namespace zel::com
