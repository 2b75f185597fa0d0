/*
 * Runs a phishing peer on fixed data and checks, byte for byte, the protobuf replies it gives over
 * HTTP. Question serialises a URL into a request, Ask posts it under /P/ followed by the client
 * key, and the tests compare the status, the reply bytes and the journal served at /requests. The
 * fixture builds a new peer for each test, so the journal starts empty each time. Every test
 * checks ok() before it sends anything.
 */
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "support/Peer.h"
#include "zel_gpb.pb.h"

namespace {

// The key contains a slash, so after /P/ it spans two path segments and has to be compared as one
// string.
constexpr const char* kKey = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789+/abcdefghij";
constexpr const char* kData = R"({
  "ttl": 600,
  "urls": ["http://bank-login.example/signin"],
  "domains": ["phish.example"],
  "verdicts": {
    "http://brief.example/": {"phishing_url": 2, "phishing_ttl": 60},
    "http://ageless.example/": {"phishing_url": 2}
  }
})";

std::string Question(const std::string& url) {
  zel_gpb::All::Phishing::Request request;
  request.set_url(url);
  return request.SerializeAsString();
}

class PhishingPeerTest : public testing::Test {
 protected:
  HttpReply Ask(std::string_view body, std::string_view key = kKey) {
    return peer_.Send("POST", "/P/" + std::string(key), body,
                      {{"Content-Type", "application/octet-stream"}});
  }
  TempDir dir_;
  // Must stay declared after dir_: members are initialised in order, and this initialiser already
  // calls dir_.Write.
  Peer peer_{{"phishing", "--data", dir_.Write("phishing.json", kData), "--client-key", kKey}};
};

TEST_F(PhishingPeerTest, AnswersVerdictsAsBytes) {
  ASSERT_TRUE(peer_.ok()) << peer_.error();
  // phishing_url, phishing_domain and phishing_ttl are ZigZag varints: 1 is 02, 2 is 04, and
  // 600 is 1200, the varint b0 09.
  struct Case {
    const char* url;
    std::string reply;
  } cases[] = {
      {"http://bank-login.example/signin", Bytes({0x08, 0x04, 0x10, 0x02, 0x18, 0xB0, 0x09})},
      {"http://bank-login.example/signin?", Bytes({0x08, 0x02, 0x10, 0x02, 0x18, 0xB0, 0x09})},
      {"http://phish.example/", Bytes({0x08, 0x04, 0x10, 0x04, 0x18, 0xB0, 0x09})},
      {"https://user@WWW.Phish.Example:8443/a?b",
       Bytes({0x08, 0x04, 0x10, 0x04, 0x18, 0xB0, 0x09})},
      {"http://notphish.example/", Bytes({0x08, 0x02, 0x10, 0x02, 0x18, 0xB0, 0x09})},
      {"http://brief.example/", Bytes({0x08, 0x04, 0x18, 0x78})},
      {"http://ageless.example/", Bytes({0x08, 0x04})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpReply reply = Ask(Question(c.url));
    ASSERT_EQ(reply.status, 200) << reply.error << reply.body;
    EXPECT_EQ(HexOf(reply.body), HexOf(c.reply));
    EXPECT_EQ(*reply.Header("Content-Type"), "application/octet-stream");
  }
}

TEST_F(PhishingPeerTest, RefusesWrongKeysAndBadBodies) {
  ASSERT_TRUE(peer_.ok()) << peer_.error();
  const std::string good = Question("http://a.example/");
  // The truncated field announces 5 bytes and brings one; in the invalid tag the continuation bit
  // is set in every byte, so the varint never ends. An empty body is a well-formed message,
  // refused because it carries no url.
  struct Case {
    const char* what;
    std::string method, target, body;
    int status;
  } cases[] = {
      {"wrong key", "POST", "/P/wrong", good, 403},
      {"key with one more character", "POST", std::string("/P/") + kKey + "k", good, 403},
      {"no key", "POST", "/P/", good, 403},
      {"truncated field", "POST", std::string("/P/") + kKey, Bytes({0x0A, 0x05, 0x61}), 400},
      {"invalid tag", "POST", std::string("/P/") + kKey, Bytes({0xFF, 0xFF, 0xFF}), 400},
      {"no address", "POST", std::string("/P/") + kKey, "", 400},
      {"by GET", "GET", std::string("/P/") + kKey, "", 405},
      {"other path", "POST", "/Q/x", good, 404},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(peer_.Send(c.method, c.target, c.body).status, c.status) << c.what;
  }
  EXPECT_EQ(Ask(good).status, 200) << "still serving";
}

TEST_F(PhishingPeerTest, JournalHidesTheClientKey) {
  ASSERT_TRUE(peer_.ok()) << peer_.error();
  ASSERT_EQ(Ask(Question("http://a.example/")).status, 200);
  ASSERT_EQ(Ask(Question("http://a.example/"), "guess").status, 403);
  HttpReply journal = peer_.Send("GET", "/requests");
  EXPECT_EQ(journal.body.find(kKey), std::string::npos) << journal.body;
  Json::Value entries = JsonOf(journal.body);
  ASSERT_EQ(entries.size(), 2u) << journal.body;
  EXPECT_EQ(entries[0]["target"], "/P/<client key>");
  EXPECT_EQ(entries[1]["target"], "/P/<wrong key>");
  // 0a is field 1 with a length, and 11 is that length, the 17 bytes of the URL.
  EXPECT_EQ(entries[0]["body_hex"], "0a11687474703a2f2f612e6578616d706c652f");
  EXPECT_EQ(entries[0]["body_text"], "url: \"http://a.example/\"");
  EXPECT_EQ(entries[0]["status"], 200);
  EXPECT_TRUE(entries[0]["reply_text"].asString().starts_with("phishing_url: 1, ")) << entries[0];
  EXPECT_EQ(entries[1]["reply"], "unknown client key\n");
}

TEST(PhishingPeerKey, DefaultsToTheEnvironmentSetting) {
  TempDir dir;
  std::string data = dir.Write("phishing.json", "{}");
  // Set before the peer is built and removed before the first assertion, so a failing ASSERT
  // cannot leave it behind for later tests. The 200 below comes after the removal, so the key was
  // taken at the start.
  setenv("ZEL_PHISHING_CLIENT_KEY", "from-environment", 1);
  Peer peer({"phishing", "--data", data});
  unsetenv("ZEL_PHISHING_CLIENT_KEY");
  ASSERT_TRUE(peer.ok()) << peer.error();
  EXPECT_EQ(peer.Send("POST", "/P/from-environment", Question("http://a.example/")).status, 200);
}

}  // namespace
