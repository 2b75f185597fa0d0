// Another process holds the registry's write lock while the browser runs (as one in the middle
// of a long batch would): the shell's deadlines hold, and what the add-on could not store then
// it stores at its next chance.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EndToEnd.h"

namespace {

const OLECHAR* kRulesPath = ZT("Software\\Tamur Software\\ZEL\\SearchRules");
const OLECHAR* kVersionPath = ZT("Software\\Tamur Software\\ZEL\\RulesVersion");

class LockedRegistry : public EndToEnd {
 protected:
  std::string RulesData() const override {
    return R"({"version": "7", "rules": {"find": {"url": "http://find\\.example/.*",
               "style": ".ZELN { background: url(\"IMAGE\"); }"}}})";
  }
};

// Every registry call of the browser would wait for the lock up to its busy time of 30 s; the
// browse ends at its own deadline all the same, its start-up and its closing included.
TEST_F(LockedRegistry, ABrowseEndsAtItsDeadline) {
  RegistryWriteLock otherProcess(registry_.path());
  RunResult r = Zelhost({"browse", "--timeout", "2", "http://good.example/"}, {}, FirstBrowserEnv(),
                        std::chrono::seconds(25));
  EXPECT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(Lines(r.out).size(), 1u) << r.out << r.err;
}

// The update's search rules could not be stored while the lock was held; once it is let go,
// the browser stores them at its next chance (here its closing), without a second message.
TEST_F(LockedRegistry, RulesThatCouldNotBeStoredAreStoredAtTheNextChance) {
  auto otherProcess = std::make_unique<RegistryWriteLock>(registry_.path());
  std::vector<std::string> env = FirstBrowserEnv();
  env.push_back("ZEL_REGISTRY_BUSY_TIMEOUT_MS=200");  // each call gives up soon
  ChildProcess browser({kZelhost, "run", "--lines", "-"}, env);
  ASSERT_TRUE(browser.Write("open http://good.example/\nwait\necho waited\n"));
  std::string line;
  ASSERT_TRUE(browser.ReadLine(&line, std::chrono::seconds(60)));
  ASSERT_EQ(line, "waited");
  EXPECT_FALSE(OpenKey(kRulesPath).m_hKey) << "stored under the lock";

  otherProcess.reset();
  ASSERT_TRUE(browser.Write("quit\n"));
  browser.CloseInput();
  std::optional<int> status = browser.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  CRegKey find = OpenKey(zel::OleString(kRulesPath) + ZT("\\find"));
  ASSERT_TRUE(find.m_hKey);
  EXPECT_EQ(ReadString(find, ZT("url")), zel::OleString(ZT("http://find\\.example/.*")));
  CRegKey version = OpenKey(kVersionPath);
  ASSERT_TRUE(version.m_hKey);
  EXPECT_EQ(ReadString(version, ZT("")), zel::OleString(ZT("7")));
}

}  // namespace
