/*
 * Talks to the local service in the exact bytes of its serialized messages and compares the
 * answers byte for byte. A table of cases goes through Check, which sends them in order to one
 * running service, so a case can see what an earlier one changed. The tests then read the JSON
 * side of the same service: addresses opened, the journal of requests and the relayed update. They
 * cover a service with full data, with added rules, with Vaultex switched off and with no data at
 * all.
 */
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "support/Peer.h"

namespace {

constexpr const char* kData = R"({
  "properties": {"tamurcfg://tamur5/Common/LumvexControl": "1",
                 "tamurcfg://tamur5/Common/LumvexVaultex": "abc"},
  "update": {"plugin": {"version": "20110826"}}
})";

// Command requests as the add-on serializes them.
const std::string kProbe = Bytes({0x08, 0x01});
// 08 announces field 1 as a number, here command 4.
const std::string kQueryVaultex = Bytes({0x08, 0x04});
// Command 2 in field 1, then 12 for field 2 as a text, its length 3 and the address "abc".
const std::string kOpenAbc = Bytes({0x08, 0x02, 0x12, 0x03, 'a', 'b', 'c'});

struct Case {
  const char* what;
  const char* method;
  const char* target;
  std::string body;
  int status;
  std::string reply;  // exact bytes; not compared when empty
};

// The requests share one service and are not reset in between, so the order of the cases is part
// of the test.
void Check(const Peer& peer, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply =
        peer.Send(c.method, c.target, c.body,
                  {{"Content-Type", "application/octet-stream"}, {"pragma", "no-cache"}});
    EXPECT_EQ(reply.status, c.status) << reply.error << reply.body;
    // Without this test an empty expected reply would demand an empty body. Here it means that
    // only the status counts.
    if (!c.reply.empty()) {
      // Compared as hex, so that a mismatch prints readable bytes and not control characters.
      EXPECT_EQ(HexOf(reply.body), HexOf(c.reply));
    }
  }
}

TEST(LocalPeer, AnswersCommandsAndProperties) {
  TempDir dir;
  Peer peer({"local", "--data", dir.Write("local.json", kData)});
  ASSERT_TRUE(peer.ok()) << peer.error();
  // 200 is over 127, so its length takes two bytes in the message: C8 is the low seven bits, 72,
  // plus 128 for "more follows", and 01 stands for the other 128.
  std::string longKey(200, 'k');
  // In the answers 0A starts field 1 and 12 starts field 2, each followed by a length: 05 for
  // "ready", 0B for "unknown key". The keys of 26 hex are 38 characters, so changing a property
  // name means changing that byte. The garbage cases announce a length that never ends or is
  // longer than what follows.
  Check(peer, {
                  {"probe", "POST", "/command", kProbe, 200, Bytes({0x12, 0x05}) + "ready"},
                  {"Vaultex query", "POST", "/command", kQueryVaultex, 200,
                   Bytes({0x12, 0x09}) + "available"},
                  {"open in Vaultex", "POST", "/command", kOpenAbc, 200,
                   Bytes({0x0A, 0x03}) + "abc" + Bytes({0x12, 0x06}) + "opened"},
                  {"open without an address", "POST", "/command", Bytes({0x08, 0x02}), 400, ""},
                  {"open with two addresses", "POST", "/command",
                   Bytes({0x08, 0x02, 0x12, 0x01, 'a', 0x12, 0x01, 'b'}), 400, ""},
                  {"reserved command", "POST", "/command", Bytes({0x08, 0x03}), 400, ""},
                  {"unknown command", "POST", "/command", Bytes({0x08, 0x07}), 400, ""},
                  {"garbage", "POST", "/command", Bytes({0x0A, 0xFF}), 400, ""},
                  {"command by GET", "GET", "/command", "", 405, ""},
                  {"known property", "POST", "/getproperty",
                   Bytes({0x0A, 0x26}) + "tamurcfg://tamur5/Common/LumvexControl", 200,
                   Bytes({0x0A, 0x01, '1'})},
                  {"property as stored", "POST", "/getproperty",
                   Bytes({0x0A, 0x26}) + "tamurcfg://tamur5/Common/LumvexVaultex", 200,
                   Bytes({0x0A, 0x03}) + "abc"},
                  {"unknown property, long key", "POST", "/getproperty",
                   Bytes({0x0A, 0xC8, 0x01}) + longKey, 200, Bytes({0x12, 0x0B}) + "unknown key"},
                  {"property request without a key", "POST", "/getproperty", "", 400, ""},
                  {"property garbage", "POST", "/getproperty", Bytes({0x0A, 0x09, 'x'}), 400, ""},
                  {"unknown path", "POST", "/commands", kProbe, 404, ""},
              });
  HttpReply update = peer.Send("POST", "/v1/update", R"({"plugin": {}, "rules": {"version": ""}})");
  EXPECT_EQ(update.status, 200);
  // Rules were asked about, but this service was given no rules file, so only the plugin part
  // comes back. Comparing parsed values leaves spacing out of it.
  EXPECT_EQ(JsonOf(update.body), JsonOf(R"({"plugin": {"version": "20110826"}})"));
  Json::Value opened = JsonOf(peer.Send("GET", "/vaultex").body);
  // One entry, from the one open command that was accepted. The two malformed ones must not be
  // recorded.
  ASSERT_EQ(opened.size(), 1u) << opened;
  EXPECT_EQ(opened[0], "abc");
}

// The suite's user switches a setting; the journal shows the add-on's requests in words, with
// the answers, and leaves the switch out.
TEST(LocalPeer, TakesANewSettingAndJournalsTheMessagesInWords) {
  TempDir dir;
  Peer peer(
      {"local", "--data", dir.Write("local.json", kData), "--rules",
       dir.Write("rules.json", R"({"version": "3", "rules": {"r": {"url": "u", "style": "s"}}})")});
  ASSERT_TRUE(peer.ok()) << peer.error();
  const std::string question = Bytes({0x0A, 0x26}) + "tamurcfg://tamur5/Common/LumvexControl";
  // The same question is asked before and after the switch, so the change from "1" to "0" can only
  // come from the PUT between them.
  Check(peer,
        {{"before", "POST", "/getproperty", question, 200, Bytes({0x0A, 0x01, '1'})},
         {"switch", "PUT", "/properties/tamurcfg://tamur5/Common/LumvexControl", "0", 200, "set\n"},
         {"after", "POST", "/getproperty", question, 200, Bytes({0x0A, 0x01, '0'})},
         {"probe", "POST", "/command", kProbe, 200, ""}});
  Json::Value journal = JsonOf(peer.Send("GET", "/requests").body);
  // Three of the four requests: the two questions and the probe.
  ASSERT_EQ(journal.size(), 3u) << journal;
  EXPECT_EQ(journal[0]["body_text"], "key: \"tamurcfg://tamur5/Common/LumvexControl\"");
  EXPECT_EQ(journal[0]["reply_text"], "value: \"1\"");
  EXPECT_EQ(journal[1]["reply_text"], "value: \"0\"");
  EXPECT_EQ(journal[2]["body_text"], "type: CMD_PROBE");
  EXPECT_EQ(journal[2]["reply_text"], "detail: \"ready\"");
  // Asking for what came after the second entry leaves only the probe. The earlier reading of the
  // journal must not have added an entry, or there would be two.
  Json::Value later =
      JsonOf(peer.Send("GET", "/requests?after=" + journal[1]["n"].asString()).body);
  ASSERT_EQ(later.size(), 1u) << later;
  EXPECT_EQ(later[0]["n"], journal[2]["n"]);
  EXPECT_EQ(peer.Send("GET", "/requests?after=x").status, 400);
  // The relayed update carries the rules of the file.
  HttpReply update = peer.Send("POST", "/v1/update", "{}");
  // The request names no rules, yet the answer brings them.
  EXPECT_EQ(JsonOf(update.body)["rules"]["version"], "3") << update.body;
}

TEST(LocalPeer, WithoutVaultexRefusesItsCommands) {
  TempDir dir;
  // Switching Vaultex off refuses the query and the open command with 403, while the probe still
  // gets its answer.
  Peer peer({"local", "--data", dir.Write("local.json", R"({"vaultex": false})")});
  ASSERT_TRUE(peer.ok()) << peer.error();
  Check(peer, {
                  {"probe", "POST", "/command", kProbe, 200, ""},
                  {"Vaultex query", "POST", "/command", kQueryVaultex, 403,
                   Bytes({0x12, 0x0B}) + "unavailable"},
                  {"open in Vaultex", "POST", "/command", kOpenAbc, 403, ""},
              });
  // An empty array and not null: the refused open command leaves no address behind.
  EXPECT_EQ(JsonOf(peer.Send("GET", "/vaultex").body), Json::Value(Json::arrayValue));
}

TEST(LocalPeer, WithoutDataKnowsNoPropertyAndRelaysNoUpdate) {
  // Unlike the other services, this one starts without a data file. A question for a property is
  // still answered with 200, and the text in field 2 says that the key is unknown.
  Peer peer({"local"});
  ASSERT_TRUE(peer.ok()) << peer.error();
  Check(peer, {
                  {"probe", "POST", "/command", kProbe, 200, ""},
                  {"Vaultex query", "POST", "/command", kQueryVaultex, 200, ""},
                  {"any property", "POST", "/getproperty",
                   Bytes({0x0A, 0x26}) + "tamurcfg://tamur5/Common/LumvexControl", 200,
                   Bytes({0x12, 0x0B}) + "unknown key"},
              });
  // With neither plugin data nor rules the relayed update is an empty object, compared as exact
  // text.
  EXPECT_EQ(peer.Send("POST", "/v1/update", "{}").body, "{}");
}

}  // namespace
