// The account state: the login reply read into it, and its registry copy with the ticket kept
// protected for the current user.
#include <dpapi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zel/text.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/ModuleGlobals.h"
#include "net/AccountState.h"
#include "support/RegistryDump.h"
#include "support/TempRegistry.h"
#include "support/Text.h"
#include "support/Wine.h"

namespace {

// Narrow text can be compared with the plain literals of the tables and is readable in a failure
// message.
std::string Text(const CComBSTR& s) { return Narrow(s.View()); }

struct Reply {
  const char* name;
  const OLECHAR* text;
  bool loggedIn;
  const char* userName;
  const char* uuid;
  const char* tgt;
};

TEST(ParseLoginReply, Cases) {
  const Reply cases[] = {
      {"all pairs", ZT("uuid=u-1;tgt=T-1;name=Ann A;username=ann;confirmed=true"), true, "ann",
       "u-1", "T-1"},
      {"no username", ZT("uuid=u-1;tgt=T-1"), true, "", "u-1", "T-1"},
      {"blank before tgt", ZT("uuid=u-1; tgt=T-1;username=ann"), false, "", "", ""},
      {"second = inside the ticket", ZT("uuid=u-1;tgt=T=1;username=ann"), false, "", "", ""},
      {"== inside the ticket", ZT("uuid=u-1;tgt=T==1"), false, "", "", ""},
      {"base64 padding kept", ZT("uuid=u-1;tgt=VGlja2V0==;username=ann"), true, "ann", "u-1",
       "VGlja2V0=="},
      {"one = of padding", ZT("tgt=QUI=;uuid=u-1"), true, "", "u-1", "QUI="},
      {"two uuid pairs: the later wins", ZT("uuid=first;tgt=T;uuid=second"), true, "", "second",
       "T"},
      {"empty pieces", ZT(";;uuid=u-1;;tgt=T-1;;username=ann;;"), true, "ann", "u-1", "T-1"},
      {"names as written", ZT("UUID=u-1;tgt=T-1"), false, "", "", ""},
      {"empty values", ZT("uuid=;tgt=T-1"), false, "", "", ""},
      {"only padding as value", ZT("uuid=u-1;tgt=="), false, "", "", ""},
      {"no = at all", ZT("uuid;tgt;username"), false, "", "", ""},
      {"empty reply", ZT(""), false, "", "", ""},
      {"leading = of a piece", ZT("=uuid=u-1;tgt=T"), true, "", "u-1", "T"},
  };
  for (const Reply& c : cases) {
    SCOPED_TRACE(c.name);
    AccountState state;
    state.userName = ZT("old");
    state.loginError = true;
    EXPECT_EQ(ParseLoginReply(c.text, state), c.loggedIn);
    EXPECT_EQ(state.loggedIn, c.loggedIn);
    EXPECT_EQ(Text(state.userName), c.userName);
    EXPECT_EQ(Text(state.uuid), c.uuid);
    EXPECT_EQ(Text(state.tgt), c.tgt);
    EXPECT_TRUE(state.loginError) << "left to the reply handler";
  }
}

TEST(ParseLoginReply, HugeReplies) {
  AccountState state;
  zel::OleString noEquals(10 << 20, ZT('x'));
  EXPECT_FALSE(ParseLoginReply(noEquals, state));
  zel::OleString pieces;
  for (int i = 0; i < 200000; ++i) pieces += ZT("name=v;");
  pieces += ZT("uuid=u;tgt=");
  pieces += zel::OleString(1 << 20, ZT('T'));
  EXPECT_TRUE(ParseLoginReply(pieces, state));
  EXPECT_EQ(state.tgt.Length(), 1u << 20);
}

// A registry of its own, with the add-on's key and the account values in it.
class AccountRegistryTest : public TempRegistryTest {
 protected:
  // As a process starts on this registry: what the state holds and what a save compares with.
  void SetUp() override { LoadAccountState(); }

  CRegKey Key() { return CreateKey(kZelKeyPath); }

  void SetState(const OLECHAR* user, const OLECHAR* uuid, const OLECHAR* tgt) {
    AccountAccess account;
    account->Clear();
    account->loggedIn = true;
    account->loginError = true;
    account->userName = user;
    account->uuid = uuid;
    account->tgt = tgt;
  }

  // The state as LoadAccountState leaves it.
  AccountState Loaded() {
    // The load comes before the AccountAccess is made. The caller gets a copy, which later loads
    // and SetState calls do not change.
    LoadAccountState();
    AccountAccess account;
    return *account;
  }

  std::vector<BYTE> Raw(const OLECHAR* name, DWORD* type) {
    CRegKey key = Key();
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return {};
    std::vector<BYTE> data(size);
    RegQueryValueExW(key, name, nullptr, type, data.data(), &size);
    return data;
  }

  // Finds nothing in empty data, so a caller that expects false must first make sure there is data
  // to search.
  static bool Contains(const std::vector<BYTE>& data, const std::string& bytes) {
    return std::search(data.begin(), data.end(), bytes.begin(), bytes.end()) != data.end();
  }

  std::string KeyFile() const { return registry_.folder() + "/protect.key"; }

  // The account state outlives the test object, so what a test put there has to be cleared for the
  // next one.
  void TearDown() override {
    AccountAccess account;
    account->Clear();
    account->loginError = false;
  }
};

TEST_F(AccountRegistryTest, TicketIsStoredProtectedAndSurvivesARestart) {
  SetState(ZT("ann"), ZT("u-1"), ZT("VGlja2V0VGlja2V0=="));
  SaveAccountState();

  DWORD type = 0;
  EXPECT_EQ(ReadString(Key(), ZT("username")), ZT("ann"));
  EXPECT_EQ(ReadString(Key(), ZT("uuid")), ZT("u-1"));
  std::vector<BYTE> blob = Raw(ZT("tgt"), &type);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  ASSERT_FALSE(blob.empty());
  std::string wide;
  for (char c : std::string("VGlja2V0VGlja2V0")) wide += {c, '\0'};
  EXPECT_FALSE(Contains(blob, "VGlja2V0VGlja2V0")) << "ticket in the clear";
  EXPECT_FALSE(Contains(blob, wide)) << "ticket in the clear";

  SetState(ZT(""), ZT(""), ZT(""));
  AccountState state = Loaded();
  EXPECT_TRUE(state.loggedIn);
  EXPECT_FALSE(state.loginError);
  EXPECT_EQ(Text(state.userName), "ann");
  EXPECT_EQ(Text(state.uuid), "u-1");
  EXPECT_EQ(Text(state.tgt), "VGlja2V0VGlja2V0==");
}

TEST_F(AccountRegistryTest, TicketsOfAnyKeptLengthSurviveARestart) {
  for (size_t length : {size_t{200}, size_t{4000}, kMaxTicketLength}) {
    SCOPED_TRACE(length);
    const zel::OleString ticket(length, ZT('T'));
    SetState(ZT("ann"), ZT("u-1"), ticket.c_str());
    SaveAccountState();
    SetState(ZT(""), ZT(""), ZT(""));
    AccountState state = Loaded();
    EXPECT_TRUE(state.loggedIn);
    EXPECT_EQ(state.tgt.View(), ticket);
  }
}

// What this process did not change is not written: no write at all for an unchanged login, and
// nothing over what another process saved meanwhile.
TEST_F(AccountRegistryTest, OnlyWhatChangedIsWritten) {
  const OLECHAR* parent = ZT("Software\\Tamur Software");
  SetState(ZT("ann"), ZT("u-1"), ZT("T-1"));
  SaveAccountState();
  ASSERT_TRUE(Loaded().loggedIn);  // a new start
  WriteString(Key(), ZT("uuid"), ZT("u-other"));
  const auto before = KeyWriteTimes(HKEY_CURRENT_USER, parent);
  ASSERT_EQ(before.count(ZT("ZEL")), 1u);
  SaveAccountState();
  EXPECT_EQ(KeyWriteTimes(HKEY_CURRENT_USER, parent), before) << "an unchanged login was written";
  EXPECT_EQ(ReadString(Key(), ZT("uuid")), ZT("u-other"));

  {
    AccountAccess account;
    account->userName = ZT("bob");
  }
  SaveAccountState();
  EXPECT_EQ(ReadString(Key(), ZT("username")), ZT("bob"));
  EXPECT_EQ(ReadString(Key(), ZT("uuid")), ZT("u-other")) << "only the changed value is written";

  {
    AccountAccess account;
    account->Clear();  // logged out: every value goes
  }
  SaveAccountState();
  AccountState state = Loaded();
  EXPECT_FALSE(state.loggedIn);
  EXPECT_EQ(Text(state.userName), "");
  EXPECT_EQ(Text(state.tgt), "");
  EXPECT_EQ(ReadString(Key(), ZT("uuid")), ZT(""));
}

TEST_F(AccountRegistryTest, TicketNeedsTheUsersKey) {
  ZEL_STAND_IN_ONLY("the user's key is a file beside the registry; Windows keeps it itself");
  SetState(ZT("ann"), ZT("u-1"), ZT("T-1"));
  SaveAccountState();
  ASSERT_TRUE(Loaded().loggedIn);

  // Another key (another user's, or a lost one) cannot open it.
  std::filesystem::remove(KeyFile());
  AccountState state = Loaded();
  EXPECT_FALSE(state.loggedIn);
  EXPECT_EQ(Text(state.tgt), "");
  EXPECT_EQ(Text(state.userName), "ann");
}

TEST_F(AccountRegistryTest, TamperedTicketReadsAsNone) {
  ZEL_SKIP_UNDER_WINE(
      "its data protection opens a blob changed in its middle, where Windows \"does an integrity "
      "check of the data\"");
  SetState(ZT("ann"), ZT("u-1"), ZT("T-1"));
  SaveAccountState();
  DWORD type = 0;
  std::vector<BYTE> blob = Raw(ZT("tgt"), &type);
  ASSERT_GT(blob.size(), 10u);
  blob[blob.size() / 2] ^= 0x01;
  ASSERT_EQ(
      RegSetValueExW(Key(), ZT("tgt"), 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())),
      ERROR_SUCCESS);
  AccountState state = Loaded();
  EXPECT_FALSE(state.loggedIn);
  EXPECT_EQ(Text(state.tgt), "");
}

TEST_F(AccountRegistryTest, StoredValuesAtLoad) {
  auto binary = [](const std::vector<BYTE>& data) { return data; };
  zel::OleString long130(130, ZT('x')), long129(129, ZT('x'));
  zel::OleString ticket200(200, ZT('T')), ticketAtBound(kMaxTicketLength, ZT('T'));
  struct Case {
    const char* name;
    std::optional<zel::OleString> user, uuid, plainTgt;
    DWORD tgtType;  // REG_NONE: plainTgt as REG_SZ
    std::vector<BYTE> tgtData;
    bool loggedIn;
    std::string tgt;
  };
  const Case cases[] = {
      {"plain REG_SZ ticket", ZT("ann"), ZT("u-1"), ZT("plain"), REG_NONE, {}, true, "plain"},
      {"no values", std::nullopt, std::nullopt, std::nullopt, REG_NONE, {}, false, ""},
      {"empty user name", ZT(""), ZT("u-1"), ZT("plain"), REG_NONE, {}, false, "plain"},
      {"129 characters fit", ZT("ann"), long129, long129, REG_NONE, {}, true, Narrow(long129)},
      {"130 characters do not", ZT("ann"), long130, ZT("plain"), REG_NONE, {}, false, "plain"},
      {"a ticket of 200 characters",
       ZT("ann"),
       ZT("u-1"),
       ticket200,
       REG_NONE,
       {},
       true,
       Narrow(ticket200)},
      {"a ticket at its bound",
       ZT("ann"),
       ZT("u-1"),
       ticketAtBound,
       REG_NONE,
       {},
       true,
       Narrow(ticketAtBound)},
      {"a ticket past its bound",
       ZT("ann"),
       ZT("u-1"),
       ticketAtBound + ZT("T"),
       REG_NONE,
       {},
       false,
       ""},
      {"ticket of type DWORD",
       ZT("ann"),
       ZT("u-1"),
       std::nullopt,
       REG_DWORD,
       {1, 0, 0, 0},
       false,
       ""},
      {"binary ticket that is no blob", ZT("ann"), ZT("u-1"), std::nullopt, REG_BINARY,
       binary({'p', 0, 'l', 0}), false, ""},
      {"empty binary ticket", ZT("ann"), ZT("u-1"), std::nullopt, REG_BINARY, {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteKeyW(HKEY_CURRENT_USER, kZelKeyPath);
    CRegKey key = Key();
    if (c.user) WriteString(key, ZT("username"), *c.user);
    if (c.uuid) WriteString(key, ZT("uuid"), *c.uuid);
    if (c.plainTgt) WriteString(key, ZT("tgt"), *c.plainTgt);
    if (c.tgtType != REG_NONE)
      RegSetValueExW(key, ZT("tgt"), 0, c.tgtType, c.tgtData.data(),
                     static_cast<DWORD>(c.tgtData.size()));
    AccountState state = Loaded();
    EXPECT_EQ(state.loggedIn, c.loggedIn);
    EXPECT_FALSE(state.loginError);
    EXPECT_EQ(Text(state.tgt), c.tgt);
  }
}

TEST_F(AccountRegistryTest, KeyFileOthersCanReadKeepsNoTicket) {
  ZEL_STAND_IN_ONLY("the user's key is a file beside the registry; Windows keeps it itself");
  SetState(ZT("ann"), ZT("u-1"), ZT("T-1"));
  SaveAccountState();
  ASSERT_EQ(chmod(KeyFile().c_str(), 0644), 0);

  SetState(ZT("ann"), ZT("u-1"), ZT("T-2"));
  SaveAccountState();
  DWORD type = 0;
  EXPECT_TRUE(Raw(ZT("tgt"), &type).empty()) << "no ticket rather than one in the clear";
  EXPECT_EQ(ReadString(Key(), ZT("uuid")), ZT("u-1"));
  EXPECT_FALSE(Loaded().loggedIn);
}

}  // namespace
