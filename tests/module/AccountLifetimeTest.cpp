// The account state lives from the module's load to its unload: read from the registry the
// process is configured with when the module is loaded, written back (the ticket protected) when
// it is unloaded and only when something changed, with no add-on object in between.
#include <dpapi.h>
#include <gtest/gtest.h>
#include <zel/text.h>

#include <string>
#include <vector>

#include "core/ModuleGlobals.h"
#include "support/AddonModule.h"
#include "support/RegistryDump.h"
#include "support/TempRegistry.h"

namespace {

TEST(AccountLifetime, LoadedAtModuleLoadSavedAtUnload) {
  TempRegistry registry;  // configured before the module loads
  {
    CRegKey key = CreateKey(kZelKeyPath);
    WriteString(key, ZT("username"), ZT("ann"));
    WriteString(key, ZT("uuid"), ZT("u-1"));
    WriteString(key, ZT("tgt"), ZT("T-plain=="));  // as an older version kept it
  }
  ModuleOwner module(LoadLibraryW(AddonModulePath().c_str()));
  ASSERT_TRUE(module.get());
  module = ModuleOwner();  // unloads it

  CRegKey key = OpenKey(kZelKeyPath);
  EXPECT_EQ(ReadString(key, ZT("username")), ZT("ann"));
  EXPECT_EQ(ReadString(key, ZT("uuid")), ZT("u-1"));
  DWORD type = REG_NONE, size = 0;
  ASSERT_EQ(RegQueryValueExW(key, ZT("tgt"), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY)) << "saved protected";
  std::vector<BYTE> blob(size);
  RegQueryValueExW(key, ZT("tgt"), nullptr, &type, blob.data(), &size);
  DATA_BLOB in{size, blob.data()}, out{0, nullptr};
  ASSERT_TRUE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(zel::OleString(reinterpret_cast<const OLECHAR*>(out.pbData)), ZT("T-plain=="));
  LocalFree(out.pbData);
}

// A login that nothing changed costs no write when the module goes: the second unload below
// leaves the whole product key as the first one left it.
TEST(AccountLifetime, AnUnchangedLoginIsNotWrittenAtUnload) {
  TempRegistry registry;
  {
    CRegKey key = CreateKey(kZelKeyPath);
    WriteString(key, ZT("username"), ZT("ann"));
    WriteString(key, ZT("uuid"), ZT("u-1"));
    WriteString(key, ZT("tgt"), zel::OleString(200, ZT('T')));
  }
  ModuleOwner first(LoadLibraryW(AddonModulePath().c_str()));
  ASSERT_TRUE(first.get());
  first = ModuleOwner();  // protects the plain ticket
  const auto before = KeyWriteTimes(HKEY_CURRENT_USER, ZT("Software\\Tamur Software"));
  ASSERT_EQ(before.count(ZT("ZEL")), 1u);

  ModuleOwner second(LoadLibraryW(AddonModulePath().c_str()));
  ASSERT_TRUE(second.get());
  second = ModuleOwner();
  EXPECT_EQ(KeyWriteTimes(HKEY_CURRENT_USER, ZT("Software\\Tamur Software")), before);
}

}  // namespace
