// The module refuses to load into Windows Explorer: a real second process whose executable is
// named "explorer.exe" in some letter case (a copy of this test program) cannot load it; any
// other name can.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "module/ModuleFixture.h"
#include "support/Process.h"
#include "support/ScratchFolder.h"

namespace zel::test {
namespace {

// The child half: loads the module named by ZEL_LOAD_MODULE and reports the outcome.
TEST(ModuleChild, LoadTheModule) {
  const char* path = std::getenv("ZEL_LOAD_MODULE");
  if (!path) GTEST_SKIP() << "run by ExplorerTest";
  HMODULE module = LoadLibraryW(Widen(path).c_str());
  DWORD error = GetLastError();
  std::printf("module: %s %lu\n", module ? "loaded" : "refused",
              static_cast<unsigned long>(module ? 0 : error));
  if (module) FreeLibrary(module);
}

// What a host of that executable name gets when it loads the module.
std::string LoadAs(const ScratchFolder& folder, const std::string& name) {
  std::string host = folder / name;
  std::filesystem::copy_file(SelfExe(), host);
  RunResult run = Run({host, "--gtest_filter=ModuleChild.LoadTheModule"}, {},
                      {"ZEL_LOAD_MODULE=" + Narrow(AddonModulePath())});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  size_t at = run.out.find("module: ");
  return at == std::string::npos ? run.out
                                 : run.out.substr(at + 8, run.out.find('\n', at) - at - 8);
}

TEST(ExplorerTest, ExplorerInAnyCaseIsRefusedAndOtherHostsAreNot) {
  ScratchFolder folder;
  const std::string refused = "refused " + std::to_string(ERROR_DLL_INIT_FAILED);
  const struct {
    const char* name;
    std::string outcome;
  } cases[] = {
      {"EXPLORER.EXE", refused},    {"explorer.exe", refused},      {"Explorer.Exe", refused},
      {"iexplore.exe", "loaded 0"}, {"explorer.exe.1", "loaded 0"}, {"explorer", "loaded 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadAs(folder, c.name), c.outcome);
  }
}

}  // namespace
}  // namespace zel::test
