/*
 * Turns a registry subtree into text lines, or into a map of key write times, so that two states
 * can be compared. DumpKey and KeyWriteTimes open the starting key and pass it to a recursive walk
 * that adds to one shared container: Dump lists a key's values before its subkeys, CollectTimes
 * records a subkey before going into it. A subkey that cannot be opened ends that branch without
 * an error.
 */
#include "support/RegistryDump.h"

#include <zel/registry.h>
#include <zel/text.h>

#include <cstdio>

#include "support/TempRegistry.h"
#include "support/Text.h"

namespace {

std::string Data(DWORD type, const std::vector<BYTE>& data) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    // Whole 2-byte units only, less one closing NUL: 6 bytes holding a, b and NUL give 'ab'.
    zel::OleString text(data.size() / 2, ZT('\0'));
    std::copy(data.begin(), data.begin() + static_cast<long>(text.size() * 2),
              reinterpret_cast<BYTE*>(text.data()));
    if (!text.empty() && text.back() == ZT('\0')) text.pop_back();
    return "'" + Narrow(text) + "'";
  }
  if (type == REG_DWORD && data.size() == 4) {
    DWORD n;
    std::copy(data.begin(), data.end(), reinterpret_cast<BYTE*>(&n));
    return "d" + std::to_string(n);
  }
  // Other types, and a REG_DWORD that is not 4 bytes long, end up here: bytes 01 ff give b01ff, no
  // data gives b.
  std::string hex = "b";
  for (BYTE b : data) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

void Dump(HKEY key, const std::string& path, std::vector<std::string>* out) {
  out->push_back(path);
  zel::OleString name(16384, ZT('\0'));
  for (DWORD i = 0;; ++i) {
    // RegEnumValueW overwrites count with the length of the name, so it is set back to the buffer
    // size each round.
    DWORD count = 16384, type = 0, size = 0;
    if (RegEnumValueW(key, i, name.data(), &count, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      break;
    zel::OleString valueName(name.data(), count);
    std::vector<BYTE> data(size);
    RegQueryValueExW(key, valueName.c_str(), nullptr, nullptr, data.data(), &size);
    std::string where = valueName.empty() ? path : path + ":" + Narrow(valueName);
    out->push_back((where.empty() ? "" : where + " ") + "= " + Data(type, data));
  }
  for (const zel::OleString& sub : SubkeyNames(key)) {
    CRegKey child;
    if (RegOpenKeyExW(key, sub.c_str(), 0, KEY_READ, Put(child)) != ERROR_SUCCESS) continue;
    Dump(child, path.empty() ? Narrow(sub) : path + "\\" + Narrow(sub), out);
  }
}

void CollectTimes(HKEY key, const zel::OleString& path, std::map<zel::OleString, uint64_t>* out) {
  OLECHAR name[256];
  for (DWORD i = 0;; ++i) {
    DWORD count = 256;
    FILETIME written{};
    if (RegEnumKeyExW(key, i, name, &count, nullptr, nullptr, nullptr, &written) != ERROR_SUCCESS)
      break;
    zel::OleString sub(name, count);
    zel::OleString where = path.empty() ? sub : path + ZT("\\") + sub;
    (*out)[where] = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    // The time is already recorded, so a subkey that cannot be opened still has its own entry.
    CRegKey child;
    if (RegOpenKeyExW(key, sub.c_str(), 0, KEY_READ, Put(child)) == ERROR_SUCCESS)
      CollectTimes(child, where, out);
  }
}

}  // namespace

std::vector<std::string> DumpKey(HKEY root, zel::OleStringView path) {
  std::vector<std::string> out;
  CRegKey key = OpenKey(path, KEY_READ, root);
  if (key) Dump(key, "", &out);
  return out;
}

bool KeyExists(HKEY root, zel::OleStringView path) {
  return static_cast<bool>(OpenKey(path, KEY_READ, root).m_hKey);
}

std::map<zel::OleString, uint64_t> KeyWriteTimes(HKEY root, zel::OleStringView path) {
  std::map<zel::OleString, uint64_t> out;
  CRegKey key = OpenKey(path, KEY_READ, root);
  if (key) {
    // One snapshot of the whole subtree, and one step per key rather than a search.
    ZelRegistryBeginBatch();
    CollectTimes(key, ZT(""), &out);
    ZelRegistryEndBatch();
  }
  return out;
}
