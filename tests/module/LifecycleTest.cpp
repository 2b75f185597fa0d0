// The process-wide start-up and teardown of the real module: once for many objects, again after
// the last one ended, the version check of the registry copies, and the settings thread's
// bounded stop.
#include <gtest/gtest.h>
#include <zel/text.h>

#include <chrono>
#include <optional>
#include <vector>

#include "core/Helpers.h"
#include "module/ModuleFixture.h"
#include "support/Wait.h"

namespace zel::test {
namespace {

constexpr const OLECHAR* kZel = ZT("Software\\Tamur Software\\ZEL");

zel::OleString StoredVersion() {
  return ReadString(OpenKey(kZel), ZT("AddonVersion")).value_or(ZT("(none)"));
}
void StoreVersion(zel::OleStringView text) {
  WriteString(CreateKey(kZel), ZT("AddonVersion"), text);
}

class LifecycleTest : public ModuleTest {};

TEST_F(LifecycleTest, TenObjectsStartUpOnceAndTearDownOnce) {
  // Settings cycles every few milliseconds show whether a settings thread runs.
  ScopedEnv interval("ZEL_SETTINGS_INTERVAL_MS", "5");
  auto cycleRuns = [&] {
    size_t before = local_.CountOf("/getproperty");
    return WaitUntil([&] { return local_.CountOf("/getproperty") >= before + 8; });
  };
  const zel::OleString version = GetBuildVersion();
  std::vector<CComPtr<IUnknown>> bars;
  bars.push_back(CreateBar());
  EXPECT_EQ(StoredVersion(), version);  // the start-up ran

  // A second start-up would write the version again.
  StoreVersion(ZT("19990101"));
  for (int i = 1; i < 10; ++i) bars.push_back(CreateBar());
  EXPECT_EQ(StoredVersion(), ZT("19990101"));

  // Nine gone: no teardown, the settings thread goes on.
  while (bars.size() > 1) bars.pop_back();
  EXPECT_TRUE(cycleRuns());
  EXPECT_EQ(StoredVersion(), ZT("19990101"));

  // The last one tears down; the next object starts up again, with a new settings thread.
  bars.clear();
  bars.push_back(CreateBar());
  EXPECT_EQ(StoredVersion(), version);
  EXPECT_TRUE(cycleRuns());
  bars.clear();
}

TEST_F(LifecycleTest, AddonVersionDecidesWhetherTheRegistryCopiesStay) {
  const zel::OleString version = GetBuildVersion();
  const struct {
    const char* name;
    std::optional<zel::OleString> stored;
    DWORD bytes;  // as stored; 0: with its terminator
    bool kept;
  } cases[] = {
      {"the same version", version, 0, true},
      {"the same eight characters, no terminator", version, 16, true},
      {"none", std::nullopt, 0, false},
      {"another version", ZT("20000101"), 0, false},
      {"shorter", version.substr(0, 6), 0, false},
      {"longer than 18 bytes", version + ZT("1"), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRegistry registry;  // no settings thread runs between the cases
    CRegKey zel = CreateKey(kZel);
    if (c.stored) {
      DWORD bytes = c.bytes ? c.bytes : static_cast<DWORD>((c.stored->size() + 1) * 2);
      RegSetValueExW(zel, ZT("AddonVersion"), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(c.stored->c_str()), bytes);
    }
    WriteString(CreateKey(ZT("Software\\Tamur Software\\ZEL\\RatingStorage\\a.example")),
                ZT("rating"), ZT("{}"));
    WriteString(CreateKey(ZT("Software\\Tamur Software\\ZEL\\RulesVersion")), ZT(""), ZT("3"));
    CreateKey(ZT("Software\\Tamur Software\\ZEL\\SearchRules\\engine"));

    CComPtr<IUnknown> bar = CreateBar();
    for (const OLECHAR* sub : {ZT("RatingStorage"), ZT("RulesVersion"), ZT("SearchRules")}) {
      EXPECT_EQ(OpenKey(zel::OleString(kZel) + ZT("\\") + sub).m_hKey != nullptr, c.kept)
          << Narrow(sub);
    }
    if (!c.kept) {
      DWORD type = 0, size = 0;
      EXPECT_EQ(RegQueryValueExW(zel, ZT("AddonVersion"), nullptr, &type, nullptr, &size),
                ERROR_SUCCESS);
      EXPECT_EQ(type, DWORD{REG_SZ});
      EXPECT_EQ(size, 18u);
      EXPECT_EQ(StoredVersion(), version);
    }
    bar.Release();
  }
}

TEST_F(LifecycleTest, TeardownInterruptsAHangingSettingsExchange) {
  local_.silent = true;
  CComPtr<IUnknown> bar = CreateBar();
  // The settings thread is now inside its probe, which the service never answers.
  ASSERT_TRUE(local_.server().WaitForRequests(1));
  auto start = std::chrono::steady_clock::now();
  bar.Release();
  // Bounded by the 500 ms stop, far below the 30 s after which the request would fail by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // localLock was let go: the next start-up's thread finds the service and reads the settings.
  local_.silent = false;
  bar = CreateBar();
  EXPECT_TRUE(WaitUntil([&] { return local_.CountOf("/getproperty") == 4; }));
}

}  // namespace
}  // namespace zel::test
