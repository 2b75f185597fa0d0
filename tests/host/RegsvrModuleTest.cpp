// zelhost regsvr and regsvr /u of the real add-on module.
#include <gtest/gtest.h>

#include "EndToEnd.h"
#include "support/Text.h"

namespace {

// Registers the real module with regsvr, follows the registry entries from its ProgID to its class
// id and file path, then unregisters it and checks that they are gone. The class id is read from
// the registry, and the later checks build on it. A second test makes registration itself fail.
constexpr char16_t kToolbars[] = u"Software\\Microsoft\\Internet Explorer\\Toolbar";
constexpr char16_t kHelpers[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

// A key that cannot be opened gives an empty list, so after unregistering, a removed key and an
// emptied one both pass. Toolbars are listed as value names, helpers as subkeys.
std::vector<std::u16string> Names(const CRegKey& key, bool values) {
  if (!key) return {};
  return values ? ValueNames(key) : SubkeyNames(key);
}

TEST(RegsvrModule, RegistersAndUnregistersTheAddon) {
  TempRegistry registry;
  RunResult r = Zelhost({"regsvr", kModule});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "DllRegisterServer in \"" + kModule + "\" succeeded.\n");

  std::optional<std::u16string> clsid =
      ReadString(OpenKey(u"Tamur.ZelBar\\CLSID", KEY_READ, HKEY_CLASSES_ROOT), u"");
  ASSERT_TRUE(clsid.has_value());
  EXPECT_EQ(
      ReadString(OpenKey(u"CLSID\\" + *clsid + u"\\InprocServer32", KEY_READ, HKEY_CLASSES_ROOT),
                 u""),
      Widen(kModule));
  EXPECT_EQ(Names(OpenKey(kToolbars, KEY_READ, HKEY_LOCAL_MACHINE), true),
            std::vector<std::u16string>{*clsid});
  EXPECT_EQ(Names(OpenKey(kHelpers, KEY_READ, HKEY_LOCAL_MACHINE), false),
            std::vector<std::u16string>{*clsid});

  r = Zelhost({"regsvr", "/u", "/s", kModule});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(OpenKey(u"CLSID\\" + *clsid, KEY_READ, HKEY_CLASSES_ROOT));
  EXPECT_FALSE(OpenKey(u"Tamur.ZelBar", KEY_READ, HKEY_CLASSES_ROOT));
  // The parent key is shared by all classes and must outlive this one.
  EXPECT_TRUE(OpenKey(u"CLSID", KEY_READ, HKEY_CLASSES_ROOT));
  EXPECT_TRUE(Names(OpenKey(kToolbars, KEY_READ, HKEY_LOCAL_MACHINE), true).empty());
  EXPECT_TRUE(Names(OpenKey(kHelpers, KEY_READ, HKEY_LOCAL_MACHINE), false).empty());
}

TEST(RegsvrModule, ARegistrationThatFailsIsReported) {
  ScratchFolder folder;
  const std::string notAFolder = folder.Write("file", "x");
  // The path runs through a plain file, so no database can be created there.
  RunResult r = Zelhost({"regsvr", kModule}, {}, {"ZEL_REGISTRY=" + notAFolder + "/registry.db"});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("DllRegisterServer in \"" + kModule + "\" failed with error code 0x"),
            std::string::npos)
      << r.err;
}

}  // namespace
