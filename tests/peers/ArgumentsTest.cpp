/*
 * Starts the service program with wrong and right command lines and checks how it ends or answers.
 * Wrong ones go through RunPeers, which waits for the process to end and hands over its exit code,
 * standard output and standard error. Right ones go through Peer, which keeps the service running
 * so that requests can be sent to it. Exit code 2 marks a command line that cannot be understood,
 * and 1 marks one that is well formed but names a value, file or port that cannot be used.
 */
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "support/Peer.h"

namespace {

TEST(PeerArguments, RefusesBadOnesWithAMessage) {
  TempDir dir;
  // An empty object is valid data, so in the cases that use this file the fault lies in the other
  // arguments.
  std::string good = dir.Write("good.json", "{}");
  std::string notJson = dir.Write("bad.json", "{\"ratings\": ");
  std::string typo = dir.Write("typo.json", R"({"rating": {}})");
  // The verdict is a number in quotes, which must be refused and not converted.
  std::string badVerdict =
      dir.Write("verdict.json", R"({"verdicts": {"u": {"phishing_url": "2"}}})");
  std::string badProperty = dir.Write("property.json", R"({"properties": {"k": 1}})");
  std::string array = dir.Write("array.json", "[]");
  // The table writes its remaining files while it is being built, so they exist before the first
  // run. 65536 is one above the highest port, and -1 is one below the lowest accepted.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;  // a part of what stderr must say
  } cases[] = {
      {{}, 2, "no service named"},
      {{"billing", "--port", "0"}, 2, "unknown service \"billing\""},
      {{"rating", "--data", good}, 2, "--port is required"},
      {{"rating", "--port", "x", "--data", good}, 2, "--port must be a number"},
      {{"rating", "--port", "65536", "--data", good}, 2, "--port must be a number"},
      {{"rating", "--port", "-1", "--data", good}, 2, "--port must be a number"},
      {{"rating", "--port", "0"}, 2, "--data is required for rating"},
      {{"phishing", "--port=0"}, 2, "--data is required for phishing"},
      {{"rating", "--port", "0", "--data"}, 2, "--data needs a value"},
      {{"rating", "--port", "0", "--port", "1", "--data", good}, 2, "--port given twice"},
      {{"local", "--port", "0", "--db", good}, 2, "unknown option \"--db\" for local"},
      {{"rating", "--port", "0", "--data", good, "extra"}, 2, "unknown option \"extra\""},
      {{"rating", "--port", "0", "--data", dir.Path("missing.json")}, 1, "cannot read the file"},
      {{"rating", "--port", "0", "--data", notJson}, 1, "not valid JSON"},
      {{"rating", "--port", "0", "--data", array}, 1, "must be a JSON object"},
      {{"rating", "--port", "0", "--data", typo}, 1, "unknown member \"rating\""},
      {{"phishing", "--port", "0", "--data", badVerdict}, 1, "must be a 32-bit integer"},
      {{"phishing", "--port", "0", "--data", good, "--client-key", ""}, 1, "must not be empty"},
      {{"local", "--port", "0", "--data", badProperty}, 1, "must be a text"},
      {{"rating", "--port", "0", "--data", good, "--db", dir.Path("no/such/ratings.db")},
       1,
       "cannot open the database"},
      {{"rating", "--port", "0", "--data", good, "--rules", dir.Write("rules.json", "{}")},
       1,
       "\"version\" must be a non-empty text"},
      {{"rating", "--port", "0", "--data", good, "--rules",
        dir.Write("rules2.json", R"({"version": "1", "rules": {"r": {"url": "u"}}})")},
       1,
       "rule \"r\": \"style\" must be a text"},
      {{"all", "--data", dir.Path("no-such-folder")}, 1, "rating.json: cannot read the file"},
      {{"all", "--port", "0", "--data", dir.Path("")}, 2, "unknown option \"--port\" for all"},
      {{"all", "--data", dir.Path(""), "--ports", "1,2,3"}, 2, "--ports takes four ports"},
  };
  for (const Case& c : cases) {
    std::string line;
    // The joined line is only for the failure message. The program gets the separate arguments, so
    // the empty client key reaches it as an argument of its own.
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    PeerRun run = RunPeers(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Refusals go to standard error alone, so a script that reads standard output gets nothing
    // from a failed start.
    EXPECT_EQ(run.out, "");
  }
}

TEST(PeerArguments, RefusesAPortInUse) {
  // Has to stay alive until the second run has ended, because it holds the port that the second
  // one asks for.
  Peer first({"local"});
  ASSERT_TRUE(first.ok()) << first.error();
  PeerRun second = RunPeers({"local", "--port", std::to_string(first.port())});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find("cannot bind 127.0.0.1:" + std::to_string(first.port())),
            std::string::npos)
      << second.err;
}

TEST(PeerArguments, HelpGoesToStandardOutput) {
  PeerRun run = RunPeers({"--help"});
  // Asked-for help is a success with its text on standard output, unlike the refusals above.
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("usage: zel-peers rating"), std::string::npos) << run.out;
}

TEST(PeerArguments, ShippedExamplesLoad) {
  // ZEL_SOURCE_DIR is a macro holding a text, so the example files are read from the source tree
  // wherever the test runs.
  const std::string data = std::string(ZEL_SOURCE_DIR) + "/peers/data/";
  Peer rating({"rating", "--data", data + "rating.json"});
  Peer phishing({"phishing", "--data", data + "phishing.json", "--client-key", "k"});
  Peer local({"local", "--data", data + "local.json"});
  Peer account({"account", "--data", data + "account.json"});
  // Pointers, so that the list copies no peer.
  for (const Peer* peer : {&rating, &phishing, &local, &account}) {
    EXPECT_TRUE(peer->ok()) << peer->error();
  }
  // Beyond starting, three of the services answer a request. The last one needs the user demo with
  // the password "demo password" in the shipped account file, so changing that entry breaks this
  // test.
  EXPECT_EQ(rating.Send("GET", "/v2/rating/good.example").status, 200);
  EXPECT_EQ(local.Send("POST", "/command", Bytes({0x08, 0x01})).status, 200);
  EXPECT_EQ(account
                .Send("POST", "/elogin?service=lumvex",
                      "username=demo&password=demo+password&service=lumvex",
                      {{"Content-Type", "application/x-www-form-urlencoded"}})
                .status,
            200);
}

}  // namespace
