// The account state: the login reply read into it, and its registry copy with the ticket kept
// protected for the current user.
#include <dpapi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/ModuleGlobals.h"
#include "net/AccountState.h"
#include "support/TempRegistry.h"
#include "support/Text.h"

namespace {

// Narrow text can be compared with the plain literals of the tables and is readable in a failure
// message.
std::string Text(const CComBSTR& s) { return Narrow(s.View()); }

// One reply text and the state expected from it. A reply that does not log in is expected to leave
// all three strings empty, even if some of its pairs were good.
struct Reply {
  const char* name;
  const char16_t* text;
  bool loggedIn;
  const char* userName;
  const char* uuid;
  const char* tgt;
};

// The table fixes the grammar: pieces end at a semicolon, empty pieces are skipped, names must
// match exactly, blanks and case included, and uuid and tgt must both have a value. An equals sign
// at the end of a value is kept as base64 padding, but one with text after it spoils the piece, so
// "tgt=T=1" yields no ticket and the whole reply fails.
TEST(ParseLoginReply, Cases) {
  const Reply cases[] = {
      {"all pairs", u"uuid=u-1;tgt=T-1;name=Ann A;username=ann;confirmed=true", true, "ann", "u-1",
       "T-1"},
      {"no username", u"uuid=u-1;tgt=T-1", true, "", "u-1", "T-1"},
      {"blank before tgt", u"uuid=u-1; tgt=T-1;username=ann", false, "", "", ""},
      {"second = inside the ticket", u"uuid=u-1;tgt=T=1;username=ann", false, "", "", ""},
      {"== inside the ticket", u"uuid=u-1;tgt=T==1", false, "", "", ""},
      {"base64 padding kept", u"uuid=u-1;tgt=VGlja2V0==;username=ann", true, "ann", "u-1",
       "VGlja2V0=="},
      {"one = of padding", u"tgt=QUI=;uuid=u-1", true, "", "u-1", "QUI="},
      {"two uuid pairs: the later wins", u"uuid=first;tgt=T;uuid=second", true, "", "second", "T"},
      {"empty pieces", u";;uuid=u-1;;tgt=T-1;;username=ann;;", true, "ann", "u-1", "T-1"},
      {"names as written", u"UUID=u-1;tgt=T-1", false, "", "", ""},
      {"empty values", u"uuid=;tgt=T-1", false, "", "", ""},
      {"only padding as value", u"uuid=u-1;tgt==", false, "", "", ""},
      {"no = at all", u"uuid;tgt;username", false, "", "", ""},
      {"empty reply", u"", false, "", "", ""},
      {"leading = of a piece", u"=uuid=u-1;tgt=T", true, "", "u-1", "T"},
  };
  for (const Reply& c : cases) {
    SCOPED_TRACE(c.name);
    AccountState state;
    // The old name must vanish even from a successful reply without a username, so a former user's
    // name cannot stay beside a new ticket. loginError starts as true to show that the parser
    // leaves it alone.
    state.userName = u"old";
    state.loginError = true;
    EXPECT_EQ(ParseLoginReply(c.text, state), c.loggedIn);
    EXPECT_EQ(state.loggedIn, c.loggedIn);
    EXPECT_EQ(Text(state.userName), c.userName);
    EXPECT_EQ(Text(state.uuid), c.uuid);
    EXPECT_EQ(Text(state.tgt), c.tgt);
    EXPECT_TRUE(state.loginError) << "left to the reply handler";
  }
}

// Sizes that would break a fixed buffer or a recursion per piece: about 10.5 million characters
// without any pair, then 200000 short pairs ahead of a ticket of 1048576 characters, which must
// arrive uncut.
TEST(ParseLoginReply, HugeReplies) {
  AccountState state;
  std::u16string noEquals(10 << 20, u'x');
  EXPECT_FALSE(ParseLoginReply(noEquals, state));
  std::u16string pieces;
  for (int i = 0; i < 200000; ++i) pieces += u"name=v;";
  pieces += u"uuid=u;tgt=";
  pieces += std::u16string(1 << 20, u'T');
  EXPECT_TRUE(ParseLoginReply(pieces, state));
  EXPECT_EQ(state.tgt.Length(), 1u << 20);
}

// A registry of its own, with the add-on's key and the account values in it.
class AccountRegistryTest : public TempRegistryTest {
 protected:
  CRegKey Key() { return CreateKey(kZelKeyPath); }

  // Fills the account state in memory only; nothing reaches the registry until SaveAccountState.
  // loginError is set to true so that the tests can see a load reset it.
  void SetState(const char16_t* user, const char16_t* uuid, const char16_t* tgt) {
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

  // Reads a value in two steps: the call without a buffer gives type and size, the second fills a
  // buffer of that size. A missing value and one without bytes both come back as an empty vector.
  std::vector<BYTE> Raw(const char16_t* name, DWORD* type) {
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
  SetState(u"ann", u"u-1", u"VGlja2V0VGlja2V0==");
  SaveAccountState();

  DWORD type = 0;
  EXPECT_EQ(ReadString(Key(), u"username"), u"ann");
  EXPECT_EQ(ReadString(Key(), u"uuid"), u"u-1");
  std::vector<BYTE> blob = Raw(u"tgt", &type);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  ASSERT_FALSE(blob.empty());
  // The ticket as UTF-16 bytes, each character followed by a zero byte: V, 0, G, 0 and so on.
  // Searching for the narrow form alone would miss a ticket stored as wide text.
  std::string wide;
  for (char c : std::string("VGlja2V0VGlja2V0")) wide += {c, '\0'};
  EXPECT_FALSE(Contains(blob, "VGlja2V0VGlja2V0")) << "ticket in the clear";
  EXPECT_FALSE(Contains(blob, wide)) << "ticket in the clear";

  // Stands in for the restart: with the strings in memory blanked, the values checked below can
  // only come from the registry.
  SetState(u"", u"", u"");
  AccountState state = Loaded();
  EXPECT_TRUE(state.loggedIn);
  EXPECT_FALSE(state.loginError);
  EXPECT_EQ(Text(state.userName), "ann");
  EXPECT_EQ(Text(state.uuid), "u-1");
  EXPECT_EQ(Text(state.tgt), "VGlja2V0VGlja2V0==");
}

TEST_F(AccountRegistryTest, TicketNeedsTheUsersKey) {
  SetState(u"ann", u"u-1", u"T-1");
  SaveAccountState();
  ASSERT_TRUE(Loaded().loggedIn);

  // Another key (another user's, or a lost one) cannot open it.
  std::filesystem::remove(KeyFile());
  // Only the ticket depends on the key file, so the user name still loads, while the missing
  // ticket is enough to end the login.
  AccountState state = Loaded();
  EXPECT_FALSE(state.loggedIn);
  EXPECT_EQ(Text(state.tgt), "");
  EXPECT_EQ(Text(state.userName), "ann");
}

TEST_F(AccountRegistryTest, TamperedTicketReadsAsNone) {
  SetState(u"ann", u"u-1", u"T-1");
  SaveAccountState();
  DWORD type = 0;
  std::vector<BYTE> blob = Raw(u"tgt", &type);
  // Makes sure the middle byte lies well inside the blob. Flipping its lowest bit always changes
  // it, and size and type stay as saved, so only the content can give the change away.
  ASSERT_GT(blob.size(), 10u);
  blob[blob.size() / 2] ^= 0x01;
  ASSERT_EQ(
      RegSetValueExW(Key(), u"tgt", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())),
      ERROR_SUCCESS);
  AccountState state = Loaded();
  EXPECT_FALSE(state.loggedIn);
  EXPECT_EQ(Text(state.tgt), "");
}

TEST_F(AccountRegistryTest, StoredValuesAtLoad) {
  auto binary = [](const std::vector<BYTE>& data) { return data; };
  // 129 characters is the longest value accepted. A uuid of 130 costs the login, though the ticket
  // beside it is still read.
  std::u16string long130(130, u'x'), long129(129, u'x');
  // An absent optional leaves its value out of the registry, whereas an empty string writes an
  // empty value. loggedIn and tgt are expected separately because a ticket can load while the
  // login fails, as with the empty user name.
  struct Case {
    const char* name;
    std::optional<std::u16string> user, uuid, plainTgt;
    DWORD tgtType;  // REG_NONE: plainTgt as REG_SZ
    std::vector<BYTE> tgtData;
    bool loggedIn;
    std::string tgt;
  };
  const Case cases[] = {
      {"plain REG_SZ ticket", u"ann", u"u-1", u"plain", REG_NONE, {}, true, "plain"},
      {"no values", std::nullopt, std::nullopt, std::nullopt, REG_NONE, {}, false, ""},
      {"empty user name", u"", u"u-1", u"plain", REG_NONE, {}, false, "plain"},
      {"129 characters fit", u"ann", long129, long129, REG_NONE, {}, true, Narrow(long129)},
      {"130 characters do not", u"ann", long130, u"plain", REG_NONE, {}, false, "plain"},
      {"ticket of type DWORD", u"ann", u"u-1", std::nullopt, REG_DWORD, {1, 0, 0, 0}, false, ""},
      {"binary ticket that is no blob", u"ann", u"u-1", std::nullopt, REG_BINARY,
       binary({'p', 0, 'l', 0}), false, ""},
      {"empty binary ticket", u"ann", u"u-1", std::nullopt, REG_BINARY, {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case without the key, or a value written by the case before would fill in for
    // one that this case leaves out.
    RegDeleteKeyW(HKEY_CURRENT_USER, kZelKeyPath);
    CRegKey key = Key();
    if (c.user) WriteString(key, u"username", *c.user);
    if (c.uuid) WriteString(key, u"uuid", *c.uuid);
    if (c.plainTgt) WriteString(key, u"tgt", *c.plainTgt);
    if (c.tgtType != REG_NONE)
      RegSetValueExW(key, u"tgt", 0, c.tgtType, c.tgtData.data(),
                     static_cast<DWORD>(c.tgtData.size()));
    AccountState state = Loaded();
    EXPECT_EQ(state.loggedIn, c.loggedIn);
    EXPECT_FALSE(state.loginError);
    EXPECT_EQ(Text(state.tgt), c.tgt);
  }
}

// Mode 0644 lets group and others read the key file. Saving must then store no ticket at all, and
// must also drop the blob of T-1 from the first save, or the old ticket would be loaded beside the
// new state.
TEST_F(AccountRegistryTest, KeyFileOthersCanReadKeepsNoTicket) {
  SetState(u"ann", u"u-1", u"T-1");
  SaveAccountState();
  ASSERT_EQ(chmod(KeyFile().c_str(), 0644), 0);

  SetState(u"ann", u"u-1", u"T-2");
  SaveAccountState();
  DWORD type = 0;
  EXPECT_TRUE(Raw(u"tgt", &type).empty()) << "no ticket rather than one in the clear";
  EXPECT_EQ(ReadString(Key(), u"uuid"), u"u-1");
  EXPECT_FALSE(Loaded().loggedIn);
}

}  // namespace
