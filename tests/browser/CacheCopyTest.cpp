// When the rating cache reaches its registry copy: at a download during a navigation once ten
// minutes have passed since the copy was last written, and at the end of the last add-on object.
#include <gtest/gtest.h>
#include <zel/clock.h>
#include <zel/text.h>

#include <string>

#include "browser/AddonFixture.h"

namespace zel::test {
namespace {

bool Saved(const zel::OleString& key) {
  CRegKey entry;
  return entry.Open(HKEY_CURRENT_USER,
                    (zel::OleString(kZelKeyPath) + ZT("\\RatingStorage\\") + key).c_str(),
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
  EXPECT_FALSE(Saved(ZT("second.example"))) << "not ten minutes yet";

  ZelAdvanceClock(600001);
  ASSERT_TRUE(Load(tab, PageUrl("/c")));
  EXPECT_TRUE(Saved(ZT("second.example")));

  ASSERT_TRUE(Load(tab, SiteUrl("third.example")));
  EXPECT_FALSE(Saved(ZT("third.example")));
  // The end of the last add-on object writes it, while the module stays loaded.
  ModuleOwner held(LoadLibraryW(AddonModulePath().c_str()));
  CloseWindow(true);
  EXPECT_TRUE(Saved(ZT("third.example")));
}

}  // namespace
}  // namespace zel::test
