// The installer on Windows (run by ./zel cross-test in a prefix of its own): a silent install
// puts the module in its folder, registers it and lists it among the installed programs; the
// object can then be created; the uninstaller takes all of that back. A folder that cannot be
// written is refused.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/Process.h"
#include "support/Wait.h"

namespace {

const OLECHAR kUninstallKey[] =
    ZT("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\qndLumvexIE");
const OLECHAR kClassKey[] = ZT("CLSID\\{5C81F2A6-3D94-4B6E-A01F-926D4E7B38C5}");
const OLECHAR kHelperKey[] =
    ZT("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\"
       "{5C81F2A6-3D94-4B6E-A01F-926D4E7B38C5}");

bool KeyExists(HKEY root, const OLECHAR* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A text value, or nothing.
zel::OleString Text(HKEY root, const OLECHAR* path, const OLECHAR* name) {
  OLECHAR text[1024] = {};
  DWORD size = sizeof text - sizeof(OLECHAR);
  if (RegGetValueW(root, path, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
    return {};
  return text;
}

// The installer's Windows path, which the harness gives: NSIS reads /D= only from a command line
// that names it so.
std::string Installer() {
  const char* path = std::getenv("ZEL_INSTALLER");
  return path ? path : "";
}

class InstallerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (Installer().empty()) GTEST_SKIP() << "ZEL_INSTALLER names no installer";
  }
};

TEST_F(InstallerTest, InstallsSilentlyAndTheUninstallerTakesEverythingBack) {
  RunResult setup = ::Run({Installer(), "/S"}, {}, {}, std::chrono::minutes(3));
  ASSERT_EQ(setup.exitCode, 0) << setup.err;
  const zel::OleString folder = Text(HKEY_LOCAL_MACHINE, kUninstallKey, ZT("InstallLocation"));
  ASSERT_FALSE(folder.empty()) << "listed among the installed programs";
  EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kUninstallKey, ZT("DisplayName")), ZT("tamur! Lumvex"));
  const std::filesystem::path module = std::filesystem::path(folder) / "qndLumvexIE.dll";
  EXPECT_TRUE(std::filesystem::exists(module));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "uninstall.exe"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kHelperKey));
  const zel::OleString server = Text(
      HKEY_CLASSES_ROOT, (zel::OleString(kClassKey) + ZT("\\InprocServer32")).c_str(), nullptr);
  EXPECT_EQ(lstrcmpiW(server.c_str(), module.wstring().c_str()), 0) << zel::Utf8(server);

  // The browser's way to the object: its name, then its class.
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(ZT("Tamur.ZelBar"), &clsid), S_OK);
  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  object->Release();
  CoFreeUnusedLibrariesEx(0, 0);

  // The uninstaller runs from a copy of itself and returns at once: its work is waited for.
  const std::string uninstaller = zel::Utf8(folder) + "\\uninstall.exe";
  RunResult removal = ::Run({uninstaller, "/S"}, {}, {}, std::chrono::minutes(3));
  ASSERT_EQ(removal.exitCode, 0) << removal.err;
  EXPECT_TRUE(zel::test::WaitUntil(
      [&] {
        return !KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey) &&
               !std::filesystem::exists(std::filesystem::path(folder));
      },
      std::chrono::minutes(2)))
      << "the folder and the entry are gone";
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kHelperKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ZT("Tamur.ZelBar")));
}

TEST_F(InstallerTest, AFolderThatCannotBeWrittenIsRefused) {
  const char* locked = std::getenv("ZEL_LOCKED_FOLDER");
  if (!locked || !*locked)
    GTEST_SKIP() << "the harness could make no folder that cannot be written (chattr +i needs "
                    "root)";
  const std::string target = std::string(locked) + "\\qndLumvexIE";
  RunResult setup = ::Run({Installer(), "/S", "/D=" + target}, {}, {}, std::chrono::minutes(3));
  EXPECT_EQ(setup.exitCode, 2);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(target) / "qndLumvexIE.dll"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
}

}  // namespace
