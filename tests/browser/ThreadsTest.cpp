// Tab threads and the settings thread together: tabs open, switch and close while settings
// cycles run every few milliseconds and turn the add-on off and on. Meant for the
// ThreadSanitizer build as much as for the ordinary one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/AddonFixture.h"
#include "support/Wait.h"

namespace zel::test {
namespace {

class ThreadsTest : public AddonBrowserTest {
 protected:
  ScopedEnv interval_{"ZEL_SETTINGS_INTERVAL_MS", "5"};
};

TEST_F(ThreadsTest, TabsComeAndGoWhileSettingsCyclesRun) {
  const std::vector<std::string> pages = {PageUrl("/a"), PageUrl("/frames"), "about:blank"};
  size_t cyclesBefore = 0;
  for (int round = 0; round < 4; ++round) {
    std::vector<int> tabs;
    for (const std::string& page : pages) {
      int tab = OpenTab();
      ASSERT_NE(tab, 0);
      Window().Navigate(tab, Widen(page));
      tabs.push_back(tab);
    }
    for (int i = 0; i < 6; ++i) {
      local_.SetProperty(kEnabledSetting, i % 2 ? "1" : "0");
      ASSERT_TRUE(Window().SelectTab(tabs[i % tabs.size()]));
    }
    // Some cycles ran while the tabs were alive, each telling the visible tab its state.
    ASSERT_TRUE(WaitUntil([&] { return local_.CountOf("/getproperty") >= cyclesBefore + 8; }));
    cyclesBefore = local_.CountOf("/getproperty");
    for (int tab : tabs) {
      ASSERT_TRUE(Window().WaitUntilIdle(tab, 20000));
      ASSERT_TRUE(Window().CloseTab(tab));
    }
  }
  // The last cycle reads the add-on as on again; a new tab shows its band.
  local_.SetProperty(kEnabledSetting, "1");
  int tab = OpenTab();
  EXPECT_TRUE(WaitUntil([&] { return BandShown(tab) == true; }));
}

}  // namespace
}  // namespace zel::test
