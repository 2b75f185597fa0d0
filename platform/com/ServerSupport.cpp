/*
 * Turns registry values, GUIDs and UTF-8 module resources into UTF-16 strings, cutting registry
 * and resource text at its first null; the functions share no state.
 */
#include "ServerSupport.h"

#include <atlbase.h>
#include <objbase.h>
#include <zel/utf.h>

namespace zel::com {

std::optional<std::u16string> ReadRegistryText(HKEY root, const std::u16string& path,
                                               const char16_t* name) {
  CRegKey key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key.m_hKey)) return std::nullopt;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.m_hKey, name, nullptr, &type, nullptr, &size) ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::nullopt;
  // The extra zeroed character ends the text even if the stored value has no terminator: 6 bytes
  // give 4 characters, and the read fills at most 3.
  std::u16string text(size / sizeof(char16_t) + 1, u'\0');
  if (RegQueryValueExW(key.m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                       &size))
    return std::nullopt;
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

std::u16string GuidText(REFGUID guid) {
  // 38 characters for the braced form plus the terminator.
  char16_t text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

bool ReadTextResource(HMODULE module, LPCWSTR id, LPCWSTR type, std::u16string* text) {
  HRSRC found = FindResourceW(module, id, type);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!bytes) return false;
  int size = static_cast<int>(SizeofResource(module, found));
  text->clear();
  // The length comes from the resource size, as the data need not end in a null. An empty resource
  // succeeds with empty text.
  if (size > 0) *text = zel::Utf16(std::string_view(bytes, static_cast<size_t>(size)));
  text->resize(std::char_traits<char16_t>::length(text->c_str()));
  return true;
}

}  // namespace zel::com
