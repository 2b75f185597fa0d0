// The start-up's version check while another process holds the registry: one busy time for all
// its writes, and a version it could not record is recorded before this run's cache is saved,
// so that the next start keeps what this run saved.
#include <gtest/gtest.h>
#include <shlwapi.h>

#include <chrono>

#include "browser/Startup.h"
#include "core/Helpers.h"
#include "support/ScopedEnv.h"
#include "support/TempRegistry.h"

namespace zel::test {
namespace {

constexpr const char16_t* kZel = u"Software\\Tamur Software\\ZEL";

bool HasKey(const std::u16string& path) {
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
    WriteString(zel, u"AddonVersion", u"19990101");
    for (const char16_t* copy :
         {u"\\RatingStorage\\old.example", u"\\RulesVersion", u"\\SearchRules"})
      CreateKey(std::u16string(kZel) + copy);
  }
  {
    RegistryWriteLock other(registry.path());
    const auto start = std::chrono::steady_clock::now();
    ApplyRegistrySettings();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
        << "one busy time for the start-up, not one per write";
  }
  EXPECT_EQ(ReadString(OpenKey(kZel), u"AddonVersion"), u"19990101") << "nothing was written";

  // The run saves its cache: the version and the flush come first.
  RecordPendingVersion();
  EXPECT_EQ(ReadString(OpenKey(kZel), u"AddonVersion"), std::u16string(GetBuildVersion()));
  EXPECT_FALSE(HasKey(std::u16string(kZel) + u"\\RatingStorage\\old.example"));
  CreateKey(std::u16string(kZel) + u"\\RatingStorage\\saved.example");

  // The next start takes the saved copy as this version's.
  ApplyRegistrySettings();
  EXPECT_TRUE(HasKey(std::u16string(kZel) + u"\\RatingStorage\\saved.example"));
  RecordPendingVersion();  // nothing pending
  EXPECT_TRUE(HasKey(std::u16string(kZel) + u"\\RatingStorage\\saved.example"));
}

}  // namespace
}  // namespace zel::test
