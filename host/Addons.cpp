/*
 * Builds one list of add-ons from two registry keys: the names under a key are collected first,
 * then each is checked and merged into the list by class id. A class found under both keys stays
 * one entry with both flags set, at the place its toolbar value gave it. A key that cannot be
 * opened adds nothing.
 */
#include "Addons.h"

#include <atlbase.h>
#include <objbase.h>
#include <winreg.h>
#include <zel/text.h>

#include "HostText.h"

namespace zel::host {
namespace {

constexpr const OLECHAR* kToolbarKey = ZT("Software\\Microsoft\\Internet Explorer\\Toolbar");
constexpr const OLECHAR* kHelperKey =
    ZT("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects");

// Names of values (toolbars) or subkeys (helpers) of a key.
std::vector<zel::OleString> Names(const OLECHAR* path, bool values) {
  std::vector<zel::OleString> names;
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // Set anew each round, because the call overwrites it with the length of the name it returned.
    DWORD length = 256;
    LSTATUS status =
        values ? RegEnumValueW(key.m_hKey, i, name, &length, nullptr, nullptr, nullptr, nullptr)
               : RegEnumKeyExW(key.m_hKey, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;  // no class id is that long
    // The end of the key and real failures both stop here, keeping the names read so far.
    if (status != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

void Add(std::vector<RegisteredAddon>* addons, const zel::OleString& name, bool toolbar,
         std::vector<std::string>* warnings) {
  CLSID clsid;
  if (name.empty() || name.front() != ZT('{')) return;  // the browser's own settings live here too
  if (FAILED(CLSIDFromString(name.c_str(), &clsid))) {
    warnings->push_back("ignoring the " + std::string(toolbar ? "toolbar" : "helper object") +
                        " entry \"" + Narrow(name) + "\": not a class id");
    return;
  }
  // Comparing the parsed ids rather than the text lets "{AB...}" and "{ab...}" meet in one entry,
  // which keeps the first spelling.
  for (RegisteredAddon& a : *addons) {
    if (a.clsid == clsid) {
      (toolbar ? a.toolbar : a.helper) = true;
      return;
    }
  }
  RegisteredAddon addon{clsid, name, toolbar, !toolbar};
  addons->push_back(addon);
}

}  // namespace

std::vector<RegisteredAddon> FindRegisteredAddons(std::vector<std::string>* warnings) {
  std::vector<RegisteredAddon> addons;
  for (const zel::OleString& name : Names(kToolbarKey, true)) Add(&addons, name, true, warnings);
  for (const zel::OleString& name : Names(kHelperKey, false)) Add(&addons, name, false, warnings);
  return addons;
}

}  // namespace zel::host
