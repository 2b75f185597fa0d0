/*
 * Turns a registry subtree into values a test can compare: text lines from Dump, or last write
 * times from CollectTimes. Both walkers go depth first, numbering entries from 0 until the
 * enumeration call fails, and build each path from the one passed down. The public functions open
 * the starting key and return an empty result when that fails.
 */
#include "support/RegistryDump.h"

#include <zel/registry.h>

#include <cstdio>

#include "support/TempRegistry.h"
#include "support/Text.h"

namespace {

// An odd last byte of a text is dropped, and one terminator at most is removed, so further ones
// stay visible. A REG_DWORD of 10 gives "d10"; one that is not four bytes long falls through to
// hex, where bytes 01 ff give "b01ff" and no data gives "b".
std::string Data(DWORD type, const std::vector<BYTE>& data) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::u16string text(data.size() / 2, u'\0');
    std::copy(data.begin(), data.begin() + static_cast<long>(text.size() * 2),
              reinterpret_cast<BYTE*>(text.data()));
    if (!text.empty() && text.back() == u'\0') text.pop_back();
    return "'" + Narrow(text) + "'";
  }
  if (type == REG_DWORD && data.size() == 4) {
    DWORD n;
    std::copy(data.begin(), data.end(), reinterpret_cast<BYTE*>(&n));
    return "d" + std::to_string(n);
  }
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
  std::u16string name(16384, u'\0');
  for (DWORD i = 0;; ++i) {
    // The call overwrites count with the name's length, so the full capacity must be set again for
    // each value.
    DWORD count = 16384, type = 0, size = 0;
    if (RegEnumValueW(key, i, name.data(), &count, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      break;
    std::u16string valueName(name.data(), count);
    std::vector<BYTE> data(size);
    RegQueryValueExW(key, valueName.c_str(), nullptr, nullptr, data.data(), &size);
    // The default value has an empty name, so at the starting key both parts are empty and the
    // line begins with "= ".
    std::string where = valueName.empty() ? path : path + ":" + Narrow(valueName);
    out->push_back((where.empty() ? "" : where + " ") + "= " + Data(type, data));
  }
  for (const std::u16string& sub : SubkeyNames(key)) {
    CRegKey child;
    if (RegOpenKeyExW(key, sub.c_str(), 0, KEY_READ, Put(child)) != ERROR_SUCCESS) continue;
    Dump(child, path.empty() ? Narrow(sub) : path + "\\" + Narrow(sub), out);
  }
}

void CollectTimes(HKEY key, const std::u16string& path, std::map<std::u16string, uint64_t>* out) {
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD count = 256;
    FILETIME written{};
    if (RegEnumKeyExW(key, i, name, &count, nullptr, nullptr, nullptr, &written) != ERROR_SUCCESS)
      break;
    std::u16string sub(name, count);
    // The time is stored before the subkey is opened, so a subkey that cannot be opened still has
    // an entry, though nothing below it has.
    std::u16string where = path.empty() ? sub : path + u"\\" + sub;
    (*out)[where] = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    CRegKey child;
    if (RegOpenKeyExW(key, sub.c_str(), 0, KEY_READ, Put(child)) == ERROR_SUCCESS)
      CollectTimes(child, where, out);
  }
}

}  // namespace

// A key that exists but is bare gives one empty line, which keeps it distinct from a missing key's
// empty vector.
std::vector<std::string> DumpKey(HKEY root, std::u16string_view path) {
  std::vector<std::string> out;
  CRegKey key = OpenKey(path, KEY_READ, root);
  if (key) Dump(key, "", &out);
  return out;
}

bool KeyExists(HKEY root, std::u16string_view path) {
  return static_cast<bool>(OpenKey(path, KEY_READ, root).m_hKey);
}

std::map<std::u16string, uint64_t> KeyWriteTimes(HKEY root, std::u16string_view path) {
  std::map<std::u16string, uint64_t> out;
  CRegKey key = OpenKey(path, KEY_READ, root);
  if (key) {
    // One snapshot of the whole subtree, and one step per key rather than a search.
    ZelRegistryBeginBatch();
    CollectTimes(key, u"", &out);
    ZelRegistryEndBatch();
  }
  return out;
}
