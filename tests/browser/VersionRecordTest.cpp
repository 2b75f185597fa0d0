// The start-up's version check while another process holds the registry: one busy time for all
// its writes, and a version it could not record is recorded before this run's cache is saved,
// so that the next start keeps what this run saved.
#include <gtest/gtest.h>
#include <shlwapi.h>
#include <zel/text.h>

#include <chrono>

#include "browser/Startup.h"
#include "core/Helpers.h"
#include "support/ScopedEnv.h"
#include "support/TempRegistry.h"

namespace zel::test {
namespace {

constexpr const OLECHAR* kZel = ZT("Software\\Tamur Software\\ZEL");

bool HasKey(const zel::OleString& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

TEST(VersionRecord, AVersionTheStartUpCouldNotWriteIsWrittenBeforeTheNextSave) {
  TempRegistry registry;
  ScopedEnv budget("ZEL_REGISTRY_BUSY_TIMEOUT_MS", "500");
  {
    CRegKey zel = CreateKey(kZel);
    WriteString(zel, ZT("AddonVersion"), ZT("19990101"));
    for (const OLECHAR* copy :
         {ZT("\\RatingStorage\\old.example"), ZT("\\RulesVersion"), ZT("\\SearchRules")})
      CreateKey(zel::OleString(kZel) + copy);
  }
  {
    RegistryWriteLock other(registry.path());
    const auto start = std::chrono::steady_clock::now();
    ApplyRegistrySettings();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
        << "one busy time for the start-up, not one per write";
  }
  EXPECT_EQ(ReadString(OpenKey(kZel), ZT("AddonVersion")), ZT("19990101")) << "nothing was written";

  // The run saves its cache: the version and the flush come first.
  RecordPendingVersion();
  EXPECT_EQ(ReadString(OpenKey(kZel), ZT("AddonVersion")), zel::OleString(GetBuildVersion()));
  EXPECT_FALSE(HasKey(zel::OleString(kZel) + ZT("\\RatingStorage\\old.example")));
  CreateKey(zel::OleString(kZel) + ZT("\\RatingStorage\\saved.example"));

  // The next start takes the saved copy as this version's.
  ApplyRegistrySettings();
  EXPECT_TRUE(HasKey(zel::OleString(kZel) + ZT("\\RatingStorage\\saved.example")));
  RecordPendingVersion();  // nothing pending
  EXPECT_TRUE(HasKey(zel::OleString(kZel) + ZT("\\RatingStorage\\saved.example")));
}

}  // namespace
}  // namespace zel::test
