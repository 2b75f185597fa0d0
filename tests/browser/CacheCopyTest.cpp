// When the rating cache reaches its registry copy: at a download during a navigation once ten
// minutes have passed since the copy was last written, and at the end of the last add-on object.
#include <gtest/gtest.h>
#include <zel/clock.h>

#include <string>

#include "browser/AddonFixture.h"

namespace zel::test {
namespace {

bool Saved(const std::u16string& key) {
  CRegKey entry;
  return entry.Open(HKEY_CURRENT_USER,
                    (std::u16string(kZelKeyPath) + u"\\RatingStorage\\" + key).c_str(),
                    KEY_READ) == ERROR_SUCCESS;
}

class CacheCopyTest : public AddonBrowserTest {};

TEST_F(CacheCopyTest, WrittenTenMinutesAfterTheLastWriteAndWhenTheBrowserCloses) {
  int tab = OpenTab();
  // A fresh registry has no copy to read, so the first download writes one.
  ZelAdvanceClock(600001);
  ASSERT_TRUE(Load(tab, PageUrl("/a")));
  ASSERT_TRUE(Load(tab, SiteUrl("second.example")));
  ASSERT_TRUE(Load(tab, PageUrl("/b")));
  EXPECT_FALSE(Saved(u"second.example")) << "not ten minutes yet";

  ZelAdvanceClock(600001);
  ASSERT_TRUE(Load(tab, PageUrl("/c")));
  EXPECT_TRUE(Saved(u"second.example"));

  ASSERT_TRUE(Load(tab, SiteUrl("third.example")));
  EXPECT_FALSE(Saved(u"third.example"));
  // The end of the last add-on object writes it, while the module stays loaded.
  ModuleOwner held(LoadLibraryW(AddonModulePath().c_str()));
  CloseWindow(true);
  EXPECT_TRUE(Saved(u"third.example"));
}

}  // namespace
}  // namespace zel::test
