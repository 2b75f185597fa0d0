// The update check: sent by the first toolbar of the user's browser processes only, and again
// once no process of the user holds the update-checker mutex. The toolbars live in real child
// processes (this program started again in the child mode below), so that the test process's
// own handles of the mutex never count.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ToolbarFixture.h"
#include "support/Process.h"

using namespace toolbartest;

namespace {

// Child mode: reads commands from its input. "toolbar" makes one more band window with its
// toolbar, waits until the requests it sent are answered, and prints "made" and 1 (or 0 when no
// toolbar came about). The end of the input ends the process.
TEST(ToolbarChild, HoldsToolbars) {
  if (!getenv("ZEL_TOOLBAR_CHILD")) GTEST_SKIP() << "started by the update tests";
  ModuleOwner module(LoadLibraryW(TestModulePath("zel_testresources.so").c_str()));
  SetResourceModule(module.get());
  LoadAllStrings();
  BrowserWindow browser(0, 0);
  std::vector<std::unique_ptr<CReflectionWnd>> bands;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "toolbar") continue;
    bands.push_back(std::make_unique<CReflectionWnd>());
    bool made = browser.MakeBand(*bands.back());
    zel::test::PumpUntil(NothingInFlight);
    std::cout << "made " << (made ? 1 : 0) << std::endl;
  }
  bands.clear();
  DestroySearchRules();
  FreeAllStrings();
  SetResourceModule(nullptr);
}

class Browser {
 public:
  explicit Browser(const std::vector<std::string>& env = {})
      : process_({SelfExe(), "--gtest_filter=ToolbarChild.HoldsToolbars"}, With(env)) {}
  // One more toolbar in this process; true once it is made and its requests are answered.
  bool MakeToolbar() {
    if (!process_.Write("toolbar\n")) return false;
    std::string line;
    while (process_.ReadLine(&line)) {
      if (line.rfind("made ", 0) == 0) return line == "made 1";
    }
    return false;
  }
  // Ends the process; its handles go with it.
  bool Quit() {
    process_.CloseInput();
    auto status = process_.Wait();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }

 private:
  static std::vector<std::string> With(std::vector<std::string> env) {
    env.push_back("ZEL_TOOLBAR_CHILD=1");
    return env;
  }
  ChildProcess process_;
};

TEST_F(ToolbarTest, UpdateCheckOncePerUserWhileAnyHolderRuns) {
  Browser first;
  ASSERT_TRUE(first.MakeToolbar());
  EXPECT_EQ(UpdateRequests(), 1u);
  ASSERT_TRUE(first.MakeToolbar());
  EXPECT_EQ(UpdateRequests(), 1u) << "a second toolbar in the same process";

  Browser second;
  ASSERT_TRUE(second.MakeToolbar());
  EXPECT_EQ(UpdateRequests(), 1u) << "another browser process while the first one runs";
  ASSERT_TRUE(first.Quit());
  Browser third;
  ASSERT_TRUE(third.MakeToolbar());
  EXPECT_EQ(UpdateRequests(), 1u) << "the second process still holds the mutex";

  ASSERT_TRUE(second.Quit());
  ASSERT_TRUE(third.Quit());
  Browser fourth;
  ASSERT_TRUE(fourth.MakeToolbar());
  EXPECT_EQ(UpdateRequests(), 2u) << "no browser of the user runs: the next one asks again";
  ASSERT_TRUE(fourth.Quit());

  const auto requests = server_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].body,
            R"({"plugin": {"type": "ie", "version": "20110826"}, "rules": {"version": ""}})");
}

TEST_F(ToolbarTest, NoUpdateCheckWithoutTheMutex) {
  // A mutex folder that others may enter is refused, so no mutex can be made.
  std::string shared = runtime_ / "shared";
  std::string folder = shared + "/zel-" + std::to_string(geteuid());
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  Browser browser({"XDG_RUNTIME_DIR=" + shared});
  ASSERT_TRUE(browser.MakeToolbar()) << "the toolbar itself is made";
  ASSERT_TRUE(browser.Quit());
  EXPECT_EQ(UpdateRequests(), 0u);
}

}  // namespace
