// The registry helpers of TempRegistry.h, for both builds.
#include <atlbase.h>
#include <winreg.h>
#include <zel/text.h>

#include <optional>
#include <string>
#include <vector>

#include "support/TempRegistry.h"

// Opens the key if it exists and creates it otherwise. The status is dropped: on failure the
// returned CRegKey is empty, which the caller has to test.
CRegKey CreateKey(zel::OleStringView path, HKEY root) {
  zel::OleString p(path);
  CRegKey key;
  RegCreateKeyExW(root, p.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, Put(key), nullptr);
  return key;
}

CRegKey OpenKey(zel::OleStringView path, REGSAM access, HKEY root) {
  zel::OleString p(path);
  CRegKey key;
  RegOpenKeyExW(root, p.c_str(), 0, access, Put(key));
  return key;
}

LSTATUS WriteString(HKEY key, zel::OleStringView name, zel::OleStringView value) {
  zel::OleString n(name), v(value);
  // The size counts bytes and includes the terminator: with 2-byte characters "ab" is stored as 6
  // bytes.
  return RegSetValueExW(key, n.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                        static_cast<DWORD>((v.size() + 1) * sizeof(OLECHAR)));
}

std::optional<zel::OleString> ReadString(HKEY key, zel::OleStringView name) {
  zel::OleString n(name);
  DWORD size = 0;
  if (RegQueryValueExW(key, n.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  // One unit more than the stored data needs, so the text ends in NUL even when the value was
  // stored without one; the resize below cuts at the first NUL.
  zel::OleString text(size / sizeof(OLECHAR) + 1, ZT('\0'));
  if (RegQueryValueExW(key, n.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                       &size) != ERROR_SUCCESS)
    return std::nullopt;
  text.resize(std::char_traits<OLECHAR>::length(text.c_str()));
  return text;
}

// Collects the names first, so a caller can delete subkeys while going through the result without
// shifting the indexes. count is both buffer size and returned length, hence set anew each round.
std::vector<zel::OleString> SubkeyNames(HKEY key) {
  std::vector<zel::OleString> names;
  OLECHAR name[256];
  for (DWORD i = 0;; ++i) {
    DWORD count = 256;
    if (RegEnumKeyExW(key, i, name, &count, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name, count);
  }
  return names;
}

// The default value, if set, appears as an empty name.
std::vector<zel::OleString> ValueNames(HKEY key) {
  std::vector<zel::OleString> names;
  zel::OleString name(16384, ZT('\0'));
  for (DWORD i = 0;; ++i) {
    DWORD count = 16384;
    if (RegEnumValueW(key, i, name.data(), &count, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    names.emplace_back(name.data(), count);
  }
  return names;
}
