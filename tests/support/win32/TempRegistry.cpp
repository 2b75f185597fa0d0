// TempRegistry on Windows: the system's registry, the user's hive and the classes mapped onto
// fresh keys. The machine's hive stays the system's: the system's own DLLs read their settings
// from it in this process (Wine's data protection finds its cryptographic provider there), so
// the one key that the tests write there, the suite's, is theirs alone and goes at the end.
#include "support/TempRegistry.h"

#include <shlwapi.h>
#include <windows.h>
#include <zel/utf.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

const HKEY kHives[] = {HKEY_CURRENT_USER, HKEY_CLASSES_ROOT};
const OLECHAR* const kHiveNames[] = {ZT("CU"), ZT("CR")};
const OLECHAR kMachineKey[] = ZT("SOFTWARE\\Tamur Software");

// The user's real key that holds every test's keys, opened once before any mapping.
HKEY Scratch() {
  static HKEY scratch = [] {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, ZT("Software\\zel-tests"), 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    return key;
  }();
  return scratch;
}

// Opens (or makes) the keys of the registry `name` and maps the hives onto them.
bool MapHives(const zel::OleString& name, bool create, HKEY* hives) {
  for (size_t i = 0; i < std::size(kHives); ++i) {
    zel::OleString path = name + ZT("\\") + kHiveNames[i];
    LSTATUS r = create ? RegCreateKeyExW(Scratch(), path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                         nullptr, &hives[i], nullptr)
                       : RegOpenKeyExW(Scratch(), path.c_str(), 0, KEY_ALL_ACCESS, &hives[i]);
    if (r != ERROR_SUCCESS || RegOverridePredefKey(kHives[i], hives[i]) != ERROR_SUCCESS)
      return false;
  }
  return true;
}

// The registries alive, innermost last: the end of one maps its outer one back.
std::vector<TempRegistry*>& Active() {
  static std::vector<TempRegistry*> active;
  return active;
}

}  // namespace

TempRegistry::TempRegistry() {
  static_assert(std::size(kHives) <= std::size(decltype(hives_){}));
  if (Active().empty()) {
    HKEY existing = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_READ, &existing) == ERROR_SUCCESS) {
      RegCloseKey(existing);
      throw std::runtime_error(
          "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamur Software exists: the tests write there, run them "
          "in a fresh Wine prefix");
    }
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "zel-registry-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "mkdtemp");
  folder_ = pattern;
  HKEY scratch = Scratch();
  if (!scratch) throw std::runtime_error("the registry has no key for the tests");
  for (unsigned n = 1; name_.empty(); ++n) {
    zel::OleString name =
        ZT("r") + std::to_wstring(GetCurrentProcessId()) + ZT("-") + std::to_wstring(n);
    HKEY probe = nullptr;
    if (RegOpenKeyExW(scratch, name.c_str(), 0, KEY_READ, &probe) == ERROR_SUCCESS) {
      RegCloseKey(probe);
      continue;
    }
    name_ = name;
  }
  if (!MapHives(name_, true, hives_)) throw std::runtime_error("cannot map a hive onto a test key");
  if (const char* old = getenv("ZEL_TEST_REGISTRY")) previous_ = old;
  setenv("ZEL_TEST_REGISTRY", zel::Utf8(name_).c_str(), 1);
  Active().push_back(this);
}

TempRegistry::~TempRegistry() {
  std::vector<TempRegistry*>& active = Active();
  std::erase(active, this);
  for (size_t i = 0; i < std::size(kHives); ++i) {
    RegOverridePredefKey(kHives[i], active.empty() ? nullptr : active.back()->hives_[i]);
    RegCloseKey(hives_[i]);
  }
  SHDeleteKeyW(Scratch(), name_.c_str());
  if (active.empty()) SHDeleteKeyW(HKEY_LOCAL_MACHINE, kMachineKey);
  if (previous_)
    setenv("ZEL_TEST_REGISTRY", previous_->c_str(), 1);
  else
    unsetenv("ZEL_TEST_REGISTRY");
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void JoinInheritedRegistry() {
  const char* name = getenv("ZEL_TEST_REGISTRY");
  static HKEY hives[std::size(kHives)] = {};  // for the life of the process
  if (name && *name && !MapHives(zel::Utf16(name), false, hives))
    throw std::runtime_error("cannot map the hives onto the parent's test registry");
}
