// A fresh, private registry for one test.
//
//   TEST(MyThing, Saves) {
//     TempRegistry registry;            // ZEL_REGISTRY now names an empty database
//     ... RegCreateKeyExW(HKEY_CURRENT_USER, ...) ...
//   }                                   // folder removed, ZEL_REGISTRY restored
//
// or, for a whole suite, derive the fixture from TempRegistryTest.
//
// The constructor makes a new folder under the temporary directory ($TMPDIR, else /tmp) and
// points ZEL_REGISTRY at "registry.db" inside it; the registry opens that database on its next
// call. Child processes started while it lives inherit the setting and so share the database.
// The key file of CryptProtectData lives in the same folder, so each TempRegistry also has its
// own data-protection key. The destructor closes the registry's connection, restores the
// previous ZEL_REGISTRY (or unsets it) and removes the folder with everything in it. Handles
// still open by then become invalid.
//
// Create it on the test's main thread, before threads that use the registry start, and let it
// end after they have stopped: setting the environment is not thread-safe.
//
// On Windows (tests/support/win32) the registry is the system's: the constructor makes fresh
// keys under the user's real key and maps HKEY_CURRENT_USER and HKEY_CLASSES_ROOT onto them
// (RegOverridePredefKey, process-wide); the destructor maps back what was there before and
// deletes the keys. HKEY_LOCAL_MACHINE, where the system's own DLLs find their settings, stays
// the system's: the suite's key there (SOFTWARE\Tamur Software) must not exist before the
// first TempRegistry and is deleted after the last. ZEL_TEST_REGISTRY names the keys while it
// lives, and a test program started meanwhile maps its own hives onto them at its start
// (JoinInheritedRegistry), so that children share the registry as they do here. There is no
// database file, and data protection is the user's own.
#pragma once
#include <atlbase.h>
#include <gtest/gtest.h>
#include <winreg.h>
#include <zel/text.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TempRegistry {
 public:
  TempRegistry();
  ~TempRegistry();
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  // The folder that holds the database (and anything else a test wants to put there).
  const std::string& folder() const { return folder_; }
#if !defined(_WIN32)
  // The database file: the value of ZEL_REGISTRY while this object lives.
  const std::string& path() const { return path_; }
#endif

 private:
  std::string folder_;
  std::string path_;
  std::optional<std::string> previous_;
#if defined(_WIN32)
  zel::OleString name_;  // of the keys below the real user's scratch key
  HKEY hives_[2] = {};
#endif
};

#if !defined(_WIN32)
// Another connection to the registry's database that holds its write lock while it lives, as
// another process in the middle of a batch does: reads go on, every write of this process
// fails once its busy time (ZEL_REGISTRY_BUSY_TIMEOUT_MS) is out. It works for root too.
class RegistryWriteLock {
 public:
  explicit RegistryWriteLock(const std::string& databasePath);
  ~RegistryWriteLock();
  RegistryWriteLock(const RegistryWriteLock&) = delete;
  RegistryWriteLock& operator=(const RegistryWriteLock&) = delete;

 private:
  struct sqlite3* db_ = nullptr;
};
#endif

#if defined(_WIN32)
// Maps this process's hives onto the keys that ZEL_TEST_REGISTRY names, if it names any: the
// parent's TempRegistry. The Windows test programs' main calls it first.
void JoinInheritedRegistry();
#endif

// A fixture whose every test runs on its own fresh registry.
class TempRegistryTest : public ::testing::Test {
 protected:
  TempRegistry registry_;
};

// For a key handle out-parameter: closes the key held first, as the next call writes a new one.
inline HKEY* Put(CRegKey& key) {
  key.Close();
  return &key.m_hKey;
}

// Small readers and writers for test fixtures and checks (HKEY_CURRENT_USER unless given).
// Creates (or opens) root\path with full access; a null key when that fails.
CRegKey CreateKey(zel::OleStringView path, HKEY root = HKEY_CURRENT_USER);
// Opens root\path with the given access; a null key when that fails.
CRegKey OpenKey(zel::OleStringView path, REGSAM access = KEY_READ, HKEY root = HKEY_CURRENT_USER);
// Writes a REG_SZ value with its terminator, as the add-on does.
LSTATUS WriteString(HKEY key, zel::OleStringView name, zel::OleStringView value);
// A value's data as text (any type; up to the first terminator), or nullopt when it is missing.
std::optional<zel::OleString> ReadString(HKEY key, zel::OleStringView name);
// The names of a key's subkeys or values, in enumeration order.
std::vector<zel::OleString> SubkeyNames(HKEY key);
std::vector<zel::OleString> ValueNames(HKEY key);
