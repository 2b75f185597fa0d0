// zelhost regsvr and regsvr /u of the real add-on module.
#include <gtest/gtest.h>
#include <zel/text.h>

#include "EndToEnd.h"
#include "support/Text.h"

namespace {

// Registers the real module, follows the class id it wrote to the places where Internet Explorer
// looks for add-ons, then unregisters it and checks that its entries are gone. The toolbar list
// names its classes by values, the helper list by subkeys.
constexpr OLECHAR kToolbars[] = ZT("Software\\Microsoft\\Internet Explorer\\Toolbar");
constexpr OLECHAR kHelpers[] =
    ZT("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects");

// A key that could not be opened counts as empty, so the checks after unregistering hold whether
// the list is empty or gone.
std::vector<zel::OleString> Names(const CRegKey& key, bool values) {
  if (!key) return {};
  return values ? ValueNames(key) : SubkeyNames(key);
}

TEST(RegsvrModule, RegistersAndUnregistersTheAddon) {
  TempRegistry registry;
  RunResult r = Zelhost({"regsvr", kModule});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "DllRegisterServer in \"" + kModule + "\" succeeded.\n");

  std::optional<zel::OleString> clsid =
      ReadString(OpenKey(ZT("Tamur.ZelBar\\CLSID"), KEY_READ, HKEY_CLASSES_ROOT), ZT(""));
  // Must stop the test on failure, as the class id is dereferenced from here on.
  ASSERT_TRUE(clsid.has_value());
  EXPECT_EQ(ReadString(OpenKey(ZT("CLSID\\") + *clsid + ZT("\\InprocServer32"), KEY_READ,
                               HKEY_CLASSES_ROOT),
                       ZT("")),
            Widen(kModule));
  EXPECT_EQ(Names(OpenKey(kToolbars, KEY_READ, HKEY_LOCAL_MACHINE), true),
            std::vector<zel::OleString>{*clsid});
  EXPECT_EQ(Names(OpenKey(kHelpers, KEY_READ, HKEY_LOCAL_MACHINE), false),
            std::vector<zel::OleString>{*clsid});

  r = Zelhost({"regsvr", "/u", "/s", kModule});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(OpenKey(ZT("CLSID\\") + *clsid, KEY_READ, HKEY_CLASSES_ROOT));
  EXPECT_FALSE(OpenKey(ZT("Tamur.ZelBar"), KEY_READ, HKEY_CLASSES_ROOT));
  // The CLSID key is shared by all registered classes, so unregistering may remove only the
  // module's own subkey.
  EXPECT_TRUE(OpenKey(ZT("CLSID"), KEY_READ, HKEY_CLASSES_ROOT));
  EXPECT_TRUE(Names(OpenKey(kToolbars, KEY_READ, HKEY_LOCAL_MACHINE), true).empty());
  EXPECT_TRUE(Names(OpenKey(kHelpers, KEY_READ, HKEY_LOCAL_MACHINE), false).empty());
}

TEST(RegsvrModule, ARegistrationThatFailsIsReported) {
  ScratchFolder folder;
  // A plain file stands where the registry's folder should be, so no database can be opened below
  // it and the registration itself fails.
  const std::string notAFolder = folder.Write("file", "x");
  RunResult r = Zelhost({"regsvr", kModule}, {}, {"ZEL_REGISTRY=" + notAFolder + "/registry.db"});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("DllRegisterServer in \"" + kModule + "\" failed with error code 0x"),
            std::string::npos)
      << r.err;
}

}  // namespace
