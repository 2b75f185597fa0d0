// The registry values that the first add-on object reads at its start-up, seen in what the tab
// then does: the rating cache's registry copy kept or flushed, and the test mode of the
// requests.
#include <gtest/gtest.h>
#include <shlwapi.h>
#include <zel/text.h>

#include <string>

#include "browser/AddonFixture.h"
#include "browser/Startup.h"
#include "core/Helpers.h"
#include "core/LocalState.h"
#include "core/ModuleGlobals.h"

namespace zel::test {
namespace {

constexpr const OLECHAR* kZel = ZT("Software\\Tamur Software\\ZEL");

class RegistrySettingsTest : public AddonBrowserTest {};

TEST_F(RegistrySettingsTest, CacheCopyAndTestModeFollowTheValues) {
  const struct {
    const char* name;
    DWORD flush, random;
    bool requested;  // a rating request was sent
    int image;       // -1: not checked
    bool testHeader;
  } cases[] = {
      // The copy rates the site red (image 9) and visited: no request needed.
      {"the copy is used", 0, 0, false, 9, false},
      {"Flush Ratings drops it", 1, 0, true, kRatedImage, false},
      // The service makes up a rating for marked requests; its image is the service's business.
      {"Random Ratings marks the requests", 1, 1, true, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SHDeleteKeyW(HKEY_CURRENT_USER, kZel);
    CRegKey zel = CreateKey(kZel);
    WriteString(zel, ZT("AddonVersion"), GetBuildVersion());  // the copy is this version's
    RegSetValueExW(zel, ZT("Flush Ratings"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.flush),
                   4);
    RegSetValueExW(zel, ZT("Random Ratings"), 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&c.random), 4);
    CRegKey entry = CreateKey(zel::OleString(kZel) + ZT("\\RatingStorage\\127.0.0.1"));
    WriteString(entry, ZT("rating"),
                ZT("{\"rating\": {\"value\": 10, \"weight\": 80}, \"ttl\": 3600, \"visited\": 1}"));
    WriteString(entry, ZT("expires"), ZT("20991231235959"));
    WriteString(entry, ZT("ph-expires"), ZT("20000101000000"));
    const size_t before = RatingRequests().size();

    int tab = OpenTab();
    ASSERT_TRUE(Load(tab, PageUrl("/a")));
    std::vector<Json::Value> requests = RatingRequestEntries();
    ASSERT_EQ(requests.size(), before + (c.requested ? 1 : 0));
    if (c.image >= 0) {
      EXPECT_EQ(Image(tab), c.image);
    }
    if (c.requested) {
      bool header = false;
      for (const Json::Value& h : requests.back()["headers"]) {
        header =
            header || (h[0].asString() == "TestZEL" && h[1].asString() == "generate_random_values");
      }
      EXPECT_EQ(header, c.testHeader);
    }
    CloseWindow();
  }
}

// A start-up begins from the defaults of what it reads, not from what an earlier run of the
// module in this process left behind; the local service's noPopups comes again with the next
// settings cycle.
TEST(StartUpSettings, BeginFromTheirDefaults) {
  TempRegistry registry;
  noPopups = 1;
  testMode = true;
  flushRatings = true;
  ApplyRegistrySettings();
  EXPECT_EQ(noPopups, 0);
  EXPECT_FALSE(testMode);
  EXPECT_FALSE(flushRatings);
}

}  // namespace
}  // namespace zel::test
