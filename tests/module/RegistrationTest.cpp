// Registration of the real module: the toolbar value, the class, the helper object and the type
// library, what registering twice leaves and what unregistering takes away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/ModuleFixture.h"
#include "support/RegistryDump.h"

namespace zel::test {
namespace {

using Lines = std::vector<std::string>;

// Both keys sit under HKEY_LOCAL_MACHINE and are shared with other add-ons. Unregistering may
// therefore take only the module's own entries out of them, and the last test expects both keys
// still there, but empty.
constexpr const char16_t* kToolbarKey = u"Software\\Microsoft\\Internet Explorer\\Toolbar";
constexpr const char16_t* kHelperObjects =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

class RegistrationTest : public ModuleTest {};

// Each dump line starts with a path relative to the dumped key. The empty string is the key
// itself, "InprocServer32 = ..." a default value and "InprocServer32:ThreadingModel = ..." a named
// one. The lists are compared whole, so an extra key or value fails the test just as a missing one
// does.
TEST_F(RegistrationTest, WritesToolbarClassHelperObjectAndTypeLibrary) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  const std::u16string clsid = GuidText(CLSID_ZelBar);
  const std::string c = Narrow(clsid), lib = Narrow(GuidText(LIBID_qndLumvexIELib));
  const std::string path = Narrow(AddonModulePath());

  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE, kToolbarKey), (Lines{"", ":" + c + " = b"}));
  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE, std::u16string(kHelperObjects) + u"\\" + clsid),
            (Lines{"", ":NoExplorer = d1"}));
  EXPECT_EQ(
      DumpKey(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid),
      (Lines{"", "= 'tamur! Lumvex'", "InprocServer32", "InprocServer32 = '" + path + "'",
             "InprocServer32:ThreadingModel = 'Apartment'", "ProgID", "ProgID = 'Tamur.ZelBar.1'",
             "Programmable", "TypeLib", "TypeLib = '" + lib + "'", "VersionIndependentProgID",
             "VersionIndependentProgID = 'Tamur.ZelBar'"}));
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, u"Tamur.ZelBar.1"),
            (Lines{"", "= 'tamur! Lumvex'", "CLSID", "CLSID = '" + c + "'"}));
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, u"Tamur.ZelBar"),
            (Lines{"", "= 'tamur! Lumvex'", "CLSID", "CLSID = '" + c + "'", "CurVer",
                   "CurVer = 'Tamur.ZelBar.1'"}));
  // HELPDIR is the module's folder with its slash kept: a module at /a/b.so gives '/a/'.
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, u"TypeLib\\" + GuidText(LIBID_qndLumvexIELib) + u"\\1.0"),
            (Lines{"", "= 'qndLumvexIE 1.0 Type Library'", "0", "0\\win32",
                   "0\\win32 = '" + path + "'", "FLAGS", "FLAGS = '0'", "HELPDIR",
                   "HELPDIR = '" + path.substr(0, path.rfind('/') + 1) + "'"}));
  EXPECT_EQ(
      ReadString(OpenKey(u"Interface\\" + GuidText(IID_IZelBar), KEY_READ, HKEY_CLASSES_ROOT), u""),
      u"IZelBar");

  // The browser finds the class through its programmatic identifiers.
  CLSID found{};
  // Each identifier has a CLSID subkey of its own, so both have to be looked up.
  EXPECT_EQ(CLSIDFromProgID(u"Tamur.ZelBar", &found), S_OK);
  EXPECT_EQ(found, CLSID_ZelBar);
  EXPECT_EQ(CLSIDFromProgID(u"Tamur.ZelBar.1", &found), S_OK);
  EXPECT_EQ(found, CLSID_ZelBar);
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneSetOfKeys) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  // The snapshots cover both roots entirely, so a second registration that adds or changes
  // something outside the module's known keys is noticed too.
  Lines classes = DumpKey(HKEY_CLASSES_ROOT, u""), machine = DumpKey(HKEY_LOCAL_MACHINE, u"");
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, u""), classes);
  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE, u""), machine);
}

TEST_F(RegistrationTest, UnregisteringRemovesAllButTheSharedKeys) {
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
  // Only the three container keys are left, with nothing below them, and both ProgID keys are
  // gone.
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, u""), (Lines{"", "CLSID", "Interface", "TypeLib"}));
  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE, kToolbarKey), (Lines{""}));
  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE, kHelperObjects), (Lines{""}));
}

}  // namespace
}  // namespace zel::test
