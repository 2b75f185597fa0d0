/*
 * Loads and frees test modules through the Windows module calls and checks the handles, load
 * counts, name lookup, file names and error codes they give. The fixture points
 * ZEL_TEST_MODULE_LOG at a file in its scratch folder, and the tests read back from there what
 * DllMain was told, as one growing history. ZEL_TEST_MODULE_REFUSE makes DllMain turn a load down.
 * Both are variables of the whole process, so they have to be set before the load they are to
 * affect and are removed after each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>
#include <zel/text.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/ScratchFolder.h"
#include "support/TestModules.h"
#include "support/Text.h"

namespace {

typedef HINSTANCE (*InstanceProc)();

class ModuleTest : public testing::Test {
 protected:
  // The refusal is cleared here too, so a value inherited from the environment cannot make the
  // loads fail.
  void SetUp() override {
    setenv("ZEL_TEST_MODULE_LOG", log_.c_str(), 1);
    unsetenv("ZEL_TEST_MODULE_REFUSE");
  }
  void TearDown() override {
    unsetenv("ZEL_TEST_MODULE_LOG");
    unsetenv("ZEL_TEST_MODULE_REFUSE");
  }

  // What the test module's DllMain was told so far.
  std::string Log() const {
    // Before the first DllMain call there may be no file; the stream then yields an empty string.
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A missing export is recorded as a failure and gives null, so the test goes on without calling
  // through a null pointer.
  HINSTANCE Call(HMODULE module, const char* name) {
    auto proc = reinterpret_cast<InstanceProc>(GetProcAddress(module, name));
    EXPECT_NE(proc, nullptr) << name;
    return proc ? proc() : nullptr;
  }

  ScratchFolder folder_;
  std::string log_ = folder_ / "dllmain.log";
  const zel::OleString path_ = TestModulePath("zel_testresources.so");
};

TEST_F(ModuleTest, DllMainRunsOnFirstLoadAndLastFree) {
  HMODULE first = LoadLibraryW(path_.c_str());
  ASSERT_NE(first, nullptr);
  // The second load gives the same handle and no second "attach", but it counts: two frees are
  // needed below.
  EXPECT_EQ(LoadLibraryW(path_.c_str()), first);
  EXPECT_EQ(Log(), "attach\n");
  // The instance DllMain gets is the handle, and code inside the module finds the same one.
  EXPECT_EQ(Call(first, "ZelTestGivenInstance"), first);
  EXPECT_EQ(Call(first, "ZelTestOwnInstance"), first);

  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(Log(), "attach\n");
  EXPECT_EQ(GetModuleHandleW(ZT("zel_testresources.so")), first);

  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(Log(), "attach\ndetach\n");
  EXPECT_EQ(GetModuleHandleW(ZT("zel_testresources.so")), nullptr);
  SetLastError(0);
  // A third free has no load to match, so the stale handle is refused.
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  ModuleOwner again(LoadLibraryW(path_.c_str()));
  ASSERT_NE(again.get(), nullptr);
  EXPECT_EQ(Log(), "attach\ndetach\nattach\n");
}

TEST_F(ModuleTest, RefusalByDllMainUnloadsTheModule) {
  setenv("ZEL_TEST_MODULE_REFUSE", "1", 1);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(path_.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  // A refused attach is still followed by a detach, and the module is gone afterwards.
  EXPECT_EQ(Log(), "attach\ndetach\n");
  EXPECT_EQ(GetModuleHandleW(ZT("zel_testresources.so")), nullptr);

  unsetenv("ZEL_TEST_MODULE_REFUSE");
  ModuleOwner module(LoadLibraryW(path_.c_str()));
  EXPECT_NE(module.get(), nullptr);
  EXPECT_EQ(Log(), "attach\ndetach\nattach\n");
}

TEST_F(ModuleTest, ModuleWithoutDllMainAndExports) {
  ModuleOwner module(LoadLibraryW(TestModulePath("zel_testbadresources.so").c_str()));
  ASSERT_NE(module.get(), nullptr);
  EXPECT_NE(GetProcAddress(module.get(), "ZelModuleResources"), nullptr);
  // Exports of the platform library it links against are not its own.
  for (const char* missing : {"DllMain", "LoadLibraryW", "NoSuchExport"}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module.get(), missing), nullptr) << missing;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << missing;
  }
}

TEST_F(ModuleTest, MissingModule) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(Widen(folder_ / "absent.so").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModuleTest, BackslashesAndNamesFindTheSameModule) {
  ModuleOwner module(LoadLibraryW(path_.c_str()));
  ASSERT_NE(module.get(), nullptr);
  zel::OleString backslashed = path_;
  std::replace(backslashed.begin(), backslashed.end(), ZT('/'), ZT('\\'));
  ModuleOwner second(LoadLibraryW(backslashed.c_str()));
  EXPECT_EQ(second.get(), module.get());
  // Lookup ignores case, takes either slash and works without the extension; a different
  // extension, as in the check after the loop, does not match.
  for (const OLECHAR* name : {ZT("zel_testresources.so"), ZT("ZEL_TestResources.SO"),
                              ZT("zel_testresources"), backslashed.c_str(), path_.c_str()}) {
    EXPECT_EQ(GetModuleHandleW(name), module.get()) << Narrow(name);
  }
  EXPECT_EQ(GetModuleHandleW(ZT("zel_testresources.dll")), nullptr);
}

TEST_F(ModuleTest, ExecutableIsTheNullModule) {
  HMODULE exe = GetModuleHandleW(nullptr);
  ASSERT_NE(exe, nullptr);
  zel::OleString self = Widen(std::filesystem::read_symlink("/proc/self/exe").string());
  WCHAR name[MAX_PATH];
  for (HMODULE h : {static_cast<HMODULE>(nullptr), exe}) {
    // The length returned leaves out the terminator.
    ASSERT_EQ(GetModuleFileNameW(h, name, MAX_PATH), self.size());
    EXPECT_EQ(zel::OleString(name), self);
  }
  HMODULE found = nullptr;
  // The address of a function linked into the test program stands for the program. The count is
  // left unchanged, so found needs no FreeLibrary.
  EXPECT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&TestModulePath), &found));
  EXPECT_EQ(found, exe);
}

TEST_F(ModuleTest, ModuleFileNameTruncation) {
  ModuleOwner module(LoadLibraryW(path_.c_str()));
  ASSERT_NE(module.get(), nullptr);
  const DWORD length = static_cast<DWORD>(path_.size());
  struct Case {
    DWORD size;
    DWORD result;
    DWORD copied;  // characters before the terminator
    bool insufficient;
  };
  // A size of length + 1 is the smallest that fits. At size 5, four characters and the terminator
  // are written and the result is 5, the size itself; at size 1 only the terminator is.
  for (const Case& c :
       {Case{length + 10, length, length, false}, Case{length + 1, length, length, false},
        Case{length, length, length - 1, true}, Case{5, 5, 4, true}, Case{1, 1, 0, true}}) {
    // Filled with '#', so a terminator found at c.copied was written by the call.
    zel::OleString buffer(length + 10, ZT('#'));
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(module.get(), buffer.data(), c.size), c.result) << c.size;
    EXPECT_EQ(buffer.substr(0, c.copied), path_.substr(0, c.copied)) << c.size;
    EXPECT_EQ(buffer[c.copied], ZT('\0')) << c.size;
    EXPECT_EQ(GetLastError(), c.insufficient ? static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER) : 0u)
        << c.size;
  }
  WCHAR untouched = ZT('#');
  // With size 0 not even a terminator may be written.
  EXPECT_EQ(GetModuleFileNameW(module.get(), &untouched, 0), 0u);
  EXPECT_EQ(untouched, ZT('#'));

  int notAModule = 0;
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&notAModule), &untouched, 1), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
