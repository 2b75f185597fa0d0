#include "ServerSupport.h"

#include <atlbase.h>
#include <objbase.h>
#include <zel/text.h>
#include <zel/utf.h>

namespace zel::com {

std::optional<zel::OleString> ReadRegistryText(HKEY root, const zel::OleString& path,
                                               const OLECHAR* name) {
  CRegKey key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key.m_hKey)) return std::nullopt;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.m_hKey, name, nullptr, &type, nullptr, &size) ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::nullopt;
  zel::OleString text(size / sizeof(OLECHAR) + 1, ZT('\0'));
  if (RegQueryValueExW(key.m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                       &size))
    return std::nullopt;
  text.resize(std::char_traits<OLECHAR>::length(text.c_str()));
  return text;
}

zel::OleString GuidText(REFGUID guid) {
  OLECHAR text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

bool ReadTextResource(HMODULE module, LPCWSTR id, LPCWSTR type, zel::OleString* text) {
  HRSRC found = FindResourceW(module, id, type);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!bytes) return false;
  int size = static_cast<int>(SizeofResource(module, found));
  text->clear();
  if (size > 0) *text = zel::Utf16(std::string_view(bytes, static_cast<size_t>(size)));
  text->resize(std::char_traits<OLECHAR>::length(text->c_str()));
  return true;
}

}  // namespace zel::com
