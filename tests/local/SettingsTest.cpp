// The four settings as the settings cycle reads them from a real local service, the on/off
// report to the current tab, and the numbers made from configuration texts.
#include <zel/text.h>

#include <climits>

#include "local/LocalFixture.h"
#include "support/Peer.h"
#include "support/ScratchFolder.h"

namespace zel::test {
namespace {

using SettingsTest = LocalTest;

// Runs settings cycles against a local service and compares the stored settings with the texts the
// service held, then checks what the current tab is told and how a text becomes a number.
// LocalData builds the JSON that a Peer serves: four string properties and a flag for whether the
// Vaultex query is accepted. Its arguments go in unescaped, so they must not contain quotes or
// backslashes. Tests that compare all four settings store other values first, so a cycle that
// wrote nothing would be noticed.
std::string LocalData(const std::string& control, const std::string& noPopups,
                      const std::string& phishing, const std::string& vaultex,
                      bool vaultexInstalled) {
  return std::string("{\"properties\": {") + "\"" + kEnabledKey + "\": \"" + control + "\", \"" +
         kNoPopupsKey + "\": \"" + noPopups + "\", \"" + kPhishingFilterKey + "\": \"" + phishing +
         "\", \"" + kVaultexKey + "\": \"" + vaultex +
         "\"}, \"vaultex\": " + (vaultexInstalled ? "true" : "false") + "}";
}

TEST_F(SettingsTest, ReadFromTheServiceAsNumbers) {
  struct Case {
    const char* name;
    std::string data;
    Settings expected;
    bool reportedOn;
  };
  const Case cases[] = {
      {"2 counts as on", LocalData("2", "0", "1", "0", true), {2, 0, 1, 0}, true},
      {"abc counts as off", LocalData("abc", "1", "0", "0", true), {0, 1, 0, 0}, false},
      {"blanks, signs and trailing text",
       LocalData(" +7x", "-1", " 09", "0", true),
       {7, -1, 9, 0},
       true},
      {"Vaultex offered when the service accepts the query",
       LocalData("1", "0", "1", "3", true),
       {1, 0, 1, 1},
       true},
      {"no Vaultex offer when the service refuses the query",
       LocalData("1", "0", "1", "1", false),
       {1, 0, 1, 0},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    SetSettings({9, 9, 9, 9});
    EnabledLog tab;
    // The tab lives for one pass of the loop. Its end clears the current tab, so no case reports
    // to the log of an earlier one.
    SetCurrentTab(&tab);
    ScratchFolder folder;
    Peer local({"local", "--data", folder.Write("local.json", c.data)});
    ASSERT_TRUE(local.ok()) << local.error();
    UsePorts({local.port()});
    CLocalQuery::RunSettingsCycle();
    // The fourth setting is not the plain number: "3" with an accepted query gives 1, "1" with a
    // refused query gives 0, and "0" stays 0 even when the query would be accepted.
    EXPECT_EQ(CurrentSettings(), c.expected);
    // One cycle makes exactly one report, and a first setting other than zero is on: " +7x" is
    // stored as 7 and reported as true.
    EXPECT_EQ(tab.Reports(), std::vector<bool>{c.reportedOn});
  }
}

TEST_F(SettingsTest, UnknownKeysTakeTheirDefaults) {
  Peer local({"local"});  // knows no property
  ASSERT_TRUE(local.ok()) << local.error();
  UsePorts({local.port()});
  SetSettings({0, 5, 0, 5});
  CLocalQuery::RunSettingsCycle();
  EXPECT_EQ(CurrentSettings(), kDefaults);
}

TEST_F(SettingsTest, WithNoServiceEverySettingTakesItsDefault) {
  UsePorts({ClosedPort(), ClosedPort(), ClosedPort()});
  SetSettings({0, 1, 0, 1});
  CLocalQuery::RunSettingsCycle();
  EXPECT_EQ(CurrentSettings(), kDefaults);
  EXPECT_FALSE(CurrentClientState().present);
  EXPECT_EQ(CLocalQuery::GetProperty(Widen(kEnabledKey), ZT("fallback")), ZT("fallback"));
  EXPECT_FALSE(CLocalQuery::QueryVaultex()) << "no command goes anywhere";
  EXPECT_FALSE(CLocalQuery::OpenInVaultex(CComBSTR(ZT("http://a.example/"))));
}

TEST_F(SettingsTest, TheTabIsToldInEveryCycleChangedOrNot) {
  ScriptedLocalService service;
  service.SetProperty(kEnabledKey, "1");
  UsePorts({service.Port()});
  EnabledLog tab;
  SetCurrentTab(&tab);
  CLocalQuery::RunSettingsCycle();
  CLocalQuery::RunSettingsCycle();
  service.SetProperty(kEnabledKey, "0");
  CLocalQuery::RunSettingsCycle();
  EXPECT_EQ(tab.Reports(), (std::vector<bool>{true, true, false}));

  // The tab object is still alive, so only the null pointer stops the reports and the count stays
  // at 3.
  SetCurrentTab(nullptr);
  CLocalQuery::RunSettingsCycle();  // nobody to tell
  EXPECT_EQ(tab.Reports().size(), 3u);
}

TEST_F(SettingsTest, AnEndingTabIsNoLongerCurrent) {
  {
    EnabledLog tab;
    SetCurrentTab(&tab);
  }
  // currentTab is shared between threads, so it is read under moduleLock. The tab's scope has
  // closed, and a pointer left in place would dangle.
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  EXPECT_EQ(currentTab, nullptr);
}

TEST(SettingNumber, ReadsLikeWtoi) {
  const std::pair<zel::OleString, int> cases[] = {
      {ZT("1"), 1},
      {ZT("0"), 0},
      {ZT("2"), 2},
      {ZT("abc"), 0},
      {ZT(""), 0},
      {ZT("  42"), 42},
      {ZT("\t\n\v\f\r5"), 5},
      {ZT("-12"), -12},
      {ZT("+3"), 3},
      {ZT("+-3"), 0},
      {ZT("- 3"), 0},
      {ZT("12abc"), 12},
      {ZT("1 2"), 1},
      {ZT("007"), 7},
      {ZT("2147483647"), INT_MAX},
      {ZT("2147483648"), INT_MAX},
      {ZT("-2147483648"), INT_MIN},
      {ZT("-99999999999999999999"), INT_MIN},
      {ZT("\u0663"), 0},  // digits of other scripts are not digits here
  };
  for (const auto& [text, number] : cases) {
    SCOPED_TRACE(Narrow(text));
    EXPECT_EQ(SettingNumber(text), number);
  }
}

}  // namespace
}  // namespace zel::test
