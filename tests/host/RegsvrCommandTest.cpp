// zelhost regsvr: what goes wrong before a module's registration runs, as regsvr32 reports it.
#include <gtest/gtest.h>

#include "Zelhost.h"
#include "support/ScratchFolder.h"
#include "support/TempRegistry.h"

namespace {

// Runs regsvr with arguments that fail at successive stages and checks the exit code and message
// of each. Bad arguments give 1, a file that is missing or cannot be loaded gives 3, and a module
// without the wanted entry point gives 4. Standard output must stay empty.
TEST(RegsvrCommand, EachFailureHasItsMessageAndExitCode) {
  TempRegistry registry;
  ScratchFolder folder;
  const std::string text = folder.Write("notes.so", "not a module");
  // A module that loads fine but is no server.
  const std::string resources = ZEL_BUILD_DIR "/zel_testresources.so";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  } cases[] = {
      {{"regsvr"}, 1, "no module named"},
      {{"regsvr", "/u", "-q", text}, 1, "unknown option \"-q\""},
      {{"regsvr", text, text}, 1, "only one module at a time"},
      {{"regsvr", folder / "missing.so"}, 3, "was not found"},
      {{"regsvr", text}, 3, "could not be loaded"},
      {{"regsvr", resources}, 4, "entry point DllRegisterServer was not found"},
      {{"regsvr", "/U", resources}, 4, "entry point DllUnregisterServer was not found"},
  };
  for (const Case& c : cases) {
    RunResult r = Zelhost(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back() << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Checked once after all the cases, in the same temporary registry, to show that none of them
  // left a class registration behind.
  EXPECT_TRUE(SubkeyNames(HKEY_CLASSES_ROOT).empty());
}

}  // namespace
