// The update check: where it goes, the release notes it may open and the rules it hands on.
#include <zel/text.h>

#include "net/NetFixture.h"

namespace zel::test {
namespace {

using UpdateTest = NetTest;

TEST_F(UpdateTest, ReleaseNotesOpenOnlyForAnotherVersionAndAWebAddress) {
  struct Case {
    const char* reply;
    bool opens;
  };
  // The javascript case needs the raw string delimiter j, because its text contains a parenthesis
  // followed by a quotation mark, which would end a plain raw string too early.
  const Case cases[] = {
      {R"({"plugin": {"version": "20110826", "release_notes": "http://notes.example/"}})", false},
      {R"({"plugin": {"version": "20120101", "release_notes": "http://notes.example/"}})", true},
      {R"({"plugin": {"version": "20100101", "release_notes": "https://notes.example/"}})", true},
      {R"({"plugin": {"version": "2011082", "release_notes": "HTTPS://notes.example/"}})", true},
      {R"({"plugin": {"version": "20110826 ", "release_notes": "http://notes.example/"}})", true},
      {R"({"plugin": {"version": 20120101, "release_notes": "http://notes.example/"}})", false},
      {R"({"plugin": {"release_notes": "http://notes.example/"}})", false},
      {R"({"plugin": {"version": "20120101", "release_notes": 5}})", false},
      {R"({"plugin": {"version": "20120101"}})", false},
      {R"({"plugin": "20120101"})", false},
      {R"j({"plugin": {"version": "20120101", "release_notes": "javascript:alert(1)"}})j", false},
      {R"({"plugin": {"version": "20120101", "release_notes": "file:///etc/passwd"}})", false},
      {R"({"plugin": {"version": "20120101", "release_notes": "res://x/notes.htm"}})", false},
      {R"({"plugin": {"version": "20120101", "release_notes": "//notes.example/"}})", false},
      {R"({"plugin": {"version": "20120101", "release_notes": " http://notes.example/"}})", false},
      {R"([{"plugin": {"version": "20120101", "release_notes": "http://notes.example/"}}])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // A new toolbar for each reply, so that opened holds only what this reply caused.
    RecordingToolbar toolbar;
    ApplyUpdateReply(CComBSTR(Widen(c.reply)), &toolbar);
    std::string notes = c.reply;
    // The text searched for is 18 characters long, so at + 18 is the first character of the
    // address. The position is used only for replies that open something, and those all contain
    // it.
    size_t at = notes.find("\"release_notes\": \"");
    std::vector<zel::OleString> expected;
    if (c.opens) {
      notes = notes.substr(at + 18);
      expected.push_back(Widen(notes.substr(0, notes.find('"'))));
    }
    // For the other replies expected is still empty, so this also proves that nothing was opened.
    EXPECT_EQ(toolbar.opened, expected);
    ApplyUpdateReply(CComBSTR(Widen(c.reply)), nullptr);  // no toolbar: nothing to tell
  }
}

// Follows one reply through all its effects: the notes open, the rules reach the store and the
// registry, a new store loads them, and the next request names their version.
TEST_F(UpdateTest, RepliedRulesAreSavedAndReloaded) {
  // In the raw string the doubled backslashes are JSON escapes. The decoded pattern has single
  // ones, which is the text that the C++ literal for loaded[0].url below spells.
  ReplyJson(R"({"plugin": {"version": "20120101", "release_notes": "http://notes.example/new"},
               "rules": {"version": "7", "rules": {"search": {
                 "url": "http://search\\.example/\\?q=.*", "style": "a.ZELN{background:url(IMAGE)}",
                 "ignore": ""}}}})");
  RecordingToolbar toolbar;
  ASSERT_TRUE(toolbar.query.RequestUpdate());
  // The reply is handled while messages are pumped, so none of the checks below would hold before
  // this returns.
  ASSERT_TRUE(PumpUntilAllGone());
  EXPECT_EQ(toolbar.opened, std::vector<zel::OleString>{ZT("http://notes.example/new")});
  // One entry, equal to this thread: the toolbar was called once and on the thread that made the
  // request.
  EXPECT_EQ(toolbar.threads, std::vector<DWORD>{GetCurrentThreadId()});
  EXPECT_EQ(GetRulesStore()->GetVersion(), ZT("7"));
  CRegKey version = OpenKey(ZT("Software\\Tamur Software\\ZEL\\RulesVersion"));
  EXPECT_EQ(ReadString(version, ZT("")), ZT("7"));
  CRegKey rules = OpenKey(ZT("Software\\Tamur Software\\ZEL\\SearchRules"));
  // Each rule has a subkey named after its member in the reply.
  EXPECT_EQ(SubkeyNames(rules), std::vector<zel::OleString>{ZT("search")});

  // A store that starts afresh reads the same rules back from the registry.
  DestroySearchRules();
  CSearchRules* store = GetRulesStore();
  EXPECT_EQ(store->GetVersion(), ZT("7"));
  std::vector<SearchRule> loaded = store->GetRules();
  // Has to stop the test on any other size, since loaded[0] is read next.
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].url, ZT("http://search\\.example/\\?q=.*"));
  EXPECT_FALSE(loaded[0].iconCss.empty());
  // The escaped dot and question mark match themselves and the final .* takes "zel".
  EXPECT_TRUE(store->Match(ZT("http://search.example/?q=zel")));

  // The next check carries that version.
  ASSERT_TRUE(toolbar.query.RequestUpdate());
  ASSERT_TRUE(PumpUntilAllGone());
  // The server keeps all requests of the test, so the newest is the last one. An unchanged request
  // would still have an empty version here.
  EXPECT_NE(server_.Requests().back().body.find(R"("rules": {"version": "7"}})"),
            std::string::npos);
}

// Covers rules given as a string and as an array, an object whose version is empty, and a reply
// cut short. All passes share one store, so a version taken from any of them would also show in
// the later ones.
TEST_F(UpdateTest, RulesThatAreNotAnObjectLeaveTheStoreAlone) {
  for (const char* reply : {R"({"rules": "7"})", R"({"rules": [{"version": "7"}]})",
                            R"({"rules": {"version": "", "rules": {}}})", "{\"rules\": "}) {
    SCOPED_TRACE(reply);
    ReplyJson(reply);
    CZelToolbar toolbar;
    ASSERT_TRUE(toolbar.query.RequestUpdate());
    ASSERT_TRUE(PumpUntilAllGone());
    EXPECT_EQ(GetRulesStore()->GetVersion(), ZT(""));
    // The key must not even exist: a refused reply leaves no empty SearchRules behind.
    EXPECT_FALSE(OpenKey(ZT("Software\\Tamur Software\\ZEL\\SearchRules")));
  }
}

// The same toolbar asks twice and only the presence of the local service changes in between, so
// the choice is made for each request and not once per toolbar.
TEST_F(UpdateTest, GoesToTheLocalServiceWhileItIsPresent) {
  LoopbackServer local;
  SetLocalService(true, Widen(local.Url("/v1/update")));
  CZelToolbar toolbar;
  ASSERT_TRUE(toolbar.query.RequestUpdate());
  ASSERT_TRUE(PumpUntilAllGone());
  ASSERT_EQ(local.RequestCount(), 1u);
  EXPECT_EQ(local.Requests()[0].method + " " + local.Requests()[0].target, "POST /v1/update");
  EXPECT_EQ(server_.RequestCount(), 0u);

  // The address stays as it was; only the flag is now false. A choice made by the address alone
  // would still go to the local server.
  SetLocalService(false, Widen(local.Url("/v1/update")));
  ASSERT_TRUE(toolbar.query.RequestUpdate());
  ASSERT_TRUE(PumpUntilAllGone());
  // The count runs over the whole test, so 1 is the first request and nothing has been added to
  // it.
  EXPECT_EQ(local.RequestCount(), 1u);
  EXPECT_EQ(server_.RequestCount(), 1u) << "without the local service: the rating service";
}

}  // namespace
}  // namespace zel::test
