// Registration of the real module: the toolbar value, the class, the helper object and the type
// library, what registering twice leaves and what unregistering takes away.
#include <gtest/gtest.h>
#include <zel/text.h>

#include <string>
#include <vector>

#include "module/ModuleFixture.h"
#include "support/RegistryDump.h"

namespace zel::test {
namespace {

using Lines = std::vector<std::string>;

constexpr const OLECHAR* kToolbarKey = ZT("Software\\Microsoft\\Internet Explorer\\Toolbar");
constexpr const OLECHAR* kHelperObjects =
    ZT("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects");

class RegistrationTest : public ModuleTest {};

TEST_F(RegistrationTest, WritesToolbarClassHelperObjectAndTypeLibrary) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  const zel::OleString clsid = GuidText(CLSID_ZelBar);
  const std::string c = Narrow(clsid), lib = Narrow(GuidText(LIBID_qndLumvexIELib));
  const std::string path = Narrow(AddonModulePath());

  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE, kToolbarKey), (Lines{"", ":" + c + " = b"}));
  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE, zel::OleString(kHelperObjects) + ZT("\\") + clsid),
            (Lines{"", ":NoExplorer = d1"}));
  EXPECT_EQ(
      DumpKey(HKEY_CLASSES_ROOT, ZT("CLSID\\") + clsid),
      (Lines{"", "= 'tamur! Lumvex'", "InprocServer32", "InprocServer32 = '" + path + "'",
             "InprocServer32:ThreadingModel = 'Apartment'", "ProgID", "ProgID = 'Tamur.ZelBar.1'",
             "Programmable", "TypeLib", "TypeLib = '" + lib + "'", "VersionIndependentProgID",
             "VersionIndependentProgID = 'Tamur.ZelBar'"}));
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, ZT("Tamur.ZelBar.1")),
            (Lines{"", "= 'tamur! Lumvex'", "CLSID", "CLSID = '" + c + "'"}));
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, ZT("Tamur.ZelBar")),
            (Lines{"", "= 'tamur! Lumvex'", "CLSID", "CLSID = '" + c + "'", "CurVer",
                   "CurVer = 'Tamur.ZelBar.1'"}));
  EXPECT_EQ(
      DumpKey(HKEY_CLASSES_ROOT, ZT("TypeLib\\") + GuidText(LIBID_qndLumvexIELib) + ZT("\\1.0")),
      (Lines{"", "= 'qndLumvexIE 1.0 Type Library'", "0", "0\\win32", "0\\win32 = '" + path + "'",
             "FLAGS", "FLAGS = '0'", "HELPDIR",
             "HELPDIR = '" + path.substr(0, path.rfind('/') + 1) + "'"}));
  EXPECT_EQ(
      ReadString(OpenKey(ZT("Interface\\") + GuidText(IID_IZelBar), KEY_READ, HKEY_CLASSES_ROOT),
                 ZT("")),
      ZT("IZelBar"));

  // The browser finds the class through its programmatic identifiers.
  CLSID found{};
  EXPECT_EQ(CLSIDFromProgID(ZT("Tamur.ZelBar"), &found), S_OK);
  EXPECT_EQ(found, CLSID_ZelBar);
  EXPECT_EQ(CLSIDFromProgID(ZT("Tamur.ZelBar.1"), &found), S_OK);
  EXPECT_EQ(found, CLSID_ZelBar);
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneSetOfKeys) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  Lines classes = DumpKey(HKEY_CLASSES_ROOT, ZT("")), machine = DumpKey(HKEY_LOCAL_MACHINE, ZT(""));
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, ZT("")), classes);
  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE, ZT("")), machine);
}

TEST_F(RegistrationTest, UnregisteringRemovesAllButTheSharedKeys) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, ZT("")), (Lines{"", "CLSID", "Interface", "TypeLib"}));
  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE, kToolbarKey), (Lines{""}));
  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE, kHelperObjects), (Lines{""}));
}

}  // namespace
}  // namespace zel::test
