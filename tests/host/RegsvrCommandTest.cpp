// zelhost regsvr: what goes wrong before a module's registration runs, as regsvr32 reports it.
#include <gtest/gtest.h>

#include <algorithm>

#include "Zelhost.h"
#include "support/ScratchFolder.h"
#include "support/TempRegistry.h"

namespace {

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
      {{"regsvr"}, 2, "no module named"},
      {{"regsvr", "/u", "-q", text}, 2, "unknown option \"-q\""},
      {{"regsvr", "/x", text}, 2, "unknown option \"/x\""},
      {{"regsvr", "/i:text", text}, 2, "unknown option \"/i:text\""},
      {{"regsvr", text, text}, 2, "only one module at a time"},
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
  // A module that is not there is one message, whether named by a path or a bare name.
  for (const std::string& missing : {folder / "missing.so", std::string("missing-module.so")}) {
    RunResult r = Zelhost({"regsvr", missing});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_TRUE(SubkeyNames(HKEY_CLASSES_ROOT).empty());
}

}  // namespace
