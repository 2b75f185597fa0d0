// The demo as a person runs it, against the built tree: every step printed, a picture for
// every step with something to see, and nothing left running afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Zelhost.h"
#include "support/Peer.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

const std::string kRun = ZEL_SOURCE_DIR "/demo/run";

// The demo's processes that still run: those whose ZEL_DEMO_RUN lies under folder.
std::vector<std::string> LeftRunning(const std::string& folder) {
  // Works from the environment that child processes inherit, so it also finds helpers whose parent
  // has already ended.
  std::vector<std::string> left;
  std::error_code ec;
  // With the error code passed, a /proc that cannot be opened gives no passes and an empty list
  // instead of an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    // Entries that are not processes, or that belong to another user or have just ended, give no
    // text here and are skipped below. The variables are separated by zero bytes, which the string
    // keeps and the search passes over.
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    // This is a prefix match, so any run folder below the given one counts. Each test passes its
    // own scratch folder, which keeps other runs of the demo out of the result.
    if (text.find("ZEL_DEMO_RUN=" + folder) == std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string command((std::istreambuf_iterator<char>(cmdline)),
                        std::istreambuf_iterator<char>());
    // The arguments are separated by zero bytes; spaces make them readable in a failure message.
    for (char& c : command) c = c ? c : ' ';
    left.push_back(entry.path().filename().string() + ": " + command);
  }
  return left;
}

// Holds a loopback port, as another program would.
class PortTaker {
 public:
  // If the socket or the bind fails, for example because another program holds the port, taken()
  // stays false and the test adapts its checks instead of failing.
  explicit PortTaker(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The listen runs only after a successful bind. Once it succeeds, connections to this port are
    // accepted by the system, which matters for the port check at the end of the test.
    taken_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             listen(fd_, 1) == 0;
  }
  ~PortTaker() { close(fd_); }
  bool taken() const { return taken_; }

 private:
  int fd_;
  bool taken_ = false;
};

TEST(Demo, WalksTheVisitDrawsEveryVisualStepAndLeavesNothingRunning) {
  ScratchFolder tmp, out;
  // The rating service's own port is taken: it takes a free one.
  PortTaker taker(47101);
  // The leading :: is needed because the test class inherits a private member named Run from
  // gtest, which would otherwise be found first.
  RunResult r =
      ::Run({kRun, ZEL_BUILD_DIR, "--journal"}, {},
            {"TMPDIR=" + tmp.path(), "ZEL_DEMO_OUT=" + out.path()}, std::chrono::seconds(180));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The message is required only when this test holds the port itself.
  if (taker.taken()) {
    EXPECT_NE(r.out.find("demo: rating: port 47101 is taken; a free one instead"),
              std::string::npos)
        << r.out;
  }
  // Every step, in order, with what the add-on did.
  const char* expected[] = {
      " 1. Starts the browser on the home page good.example.",
      "Toolbar green [###] \"This site has a good rating (based on many votes)\"",
      "search rule for find.example",
      "Each result got a rating icon (zel13 zel11 zel22 zel33 zel0 zel11); 1 batch request for "
      "5 sites.",
      "The hover card shows that site's rating: \"This site has a bad rating (based on many "
      "votes)\" (shown).",
      "Toolbar green [#--] \"This site has a good rating (based on a small number of votes)\".",
      "Toolbar red [###] \"This site has a bad rating (based on many votes)\".",
      "Toolbar grey [---] \"This site has no rating (not enough votes)\".",
      "(disabled): no site to rate.",
      "a warning covers the page (shown).",
      "The warning goes for this page (hidden)",
      "(the warning is shown) and clicks \"Trust this domain\".",
      "No warning (none); the trusted domain is not checked again (0 phishing requests).",
      "Toolbar red [##-] \"This site has a bad rating (based on a limited number of votes)\".",
      "the warning shows (shown).",
      "The popup shows the site's details",
      "(value 74, weight 20 before, 79, weight 25 now)",
      "from the cache (categories: news it).",
      "the popup shows the user's name (\"demo\")",
      "The add-on's toolbar goes (toolbar hidden)",
      "20. The suite switches the add-on on again",
      "Toolbar yellow [##-] \"This site has an average rating (based on a limited number of "
      "votes)\".",
  };
  // Each search starts where the previous part was found, so the list must follow the order of the
  // output. The position stays at the start of that match, so two equal neighbours in the list
  // would both be met by one occurrence.
  size_t at = 0;
  for (const char* part : expected) {
    size_t found = r.out.find(part, at);
    EXPECT_NE(found, std::string::npos) << part << "\n" << r.out;
    // A missing part leaves the position alone, so the parts after it are still checked.
    if (found != std::string::npos) at = found;
  }
  // The journal: what the add-on sent and what it was answered.
  for (const char* exchange :
       {"rating: POST /v1/rating {\"uris\":[\"bad.example\",\"mixed.example\"",
        "phishing: POST /P/<client key> url: \"http://phish.example/\"",
        "-> 200 phishing_url: 2, phishing_domain: 2", "rating: PUT /v1/vote/uri {\"uri\":\"shop",
        "account: POST /elogin?service=lumvex username=demo&password=<password>",
        "local: POST /getproperty key: \"tamurcfg://tamur5/Common/LumvexControl\"",
        "-> 200 value: \"0\""}) {
    // Searched from the beginning every time: the order of these exchanges is not checked.
    EXPECT_NE(r.out.find(exchange), std::string::npos) << exchange;
  }
  // The journal entry above shows a placeholder for the password, and the text itself must appear
  // nowhere in the output.
  EXPECT_EQ(r.out.find("demo password"), std::string::npos);

  // A picture for every visual step, each named in the index with its line.
  std::ifstream indexFile(out / "index.html");
  std::stringstream index;
  // A missing index leaves this text empty, and every picture's link check below then fails.
  index << indexFile.rdbuf();
  std::vector<std::string> pictures;
  for (const fs::directory_entry& e : fs::directory_iterator(out.path())) {
    if (e.path().extension() == ".png") pictures.push_back(e.path().filename().string());
  }
  EXPECT_EQ(pictures.size(), 20u);  // every step has something to see
  for (const std::string& picture : pictures) {
    // A minimum size in bytes, so that an empty or barely started file does not count as a
    // picture.
    EXPECT_GT(fs::file_size(out / picture), 5000u) << picture;
    EXPECT_NE(index.str().find("<img src=\"" + picture + "\""), std::string::npos) << picture;
  }
  EXPECT_NE(r.out.find("The pictures, in order with their lines: " + out.path() + "/index.html"),
            std::string::npos);

  // Nothing it started runs any more, and its ports are closed.
  EXPECT_EQ(LeftRunning(tmp.path()), std::vector<std::string>{});
  const std::string loopback = "127.0.0.1:";
  for (size_t at = r.out.find(loopback); at != std::string::npos;
       at = r.out.find(loopback, at + 1)) {
    // Looks at every loopback address in the output, whichever service printed it. Text without a
    // digit after the colon is skipped, since stoi would throw on it.
    size_t digits = at + loopback.size();
    if (digits >= r.out.size() || !std::isdigit(static_cast<unsigned char>(r.out[digits])))
      continue;
    // Five characters hold the longest port number, and stoi stops at the first other character:
    // "8080/" gives 8080.
    int number = std::stoi(r.out.substr(digits, 5));
    // This test's own listener is still open and would accept the connection.
    if (number == 47101 && taker.taken()) continue;
    EXPECT_FALSE(HttpConnection(static_cast<uint16_t>(number)).connected()) << number;
  }
}

// Each case starts from a full copy of the demo's data and spoils one file, so the message can
// only concern that file. The cut rating.json is 12 characters long, so its error is reported at
// column 13, just past the end.
TEST(Demo, StopsCleanlyOnABrokenDataFile) {
  struct Case {
    const char* file;
    const char* content;  // nullptr: the file is missing
    const char* message;
  } cases[] = {
      {"account.json", nullptr, "account.json: missing"},
      {"rating.json", "{\"ratings\": ", "rating.json: not valid JSON: Line 1, Column 13"},
      {"phishing.json", "{\"domains\": \"phish.example\"}",
       "phishing.json: \"domains\" must be an array of texts"},
      {"local.json", "[]", "local.json: the top level must be a JSON object"},
      {"rules.json", "{\"version\": \"1\", \"rules\": []}",
       "rules.json: \"rules\" must be an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchFolder tmp, data, out;
    for (const fs::directory_entry& e : fs::directory_iterator(ZEL_SOURCE_DIR "/demo/data"))
      fs::copy_file(e.path(), data / e.path().filename().string());
    // For the missing-file case this removal is the whole change; the others get a new file in its
    // place.
    fs::remove(data / c.file);
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the demo starts.
    if (c.content) std::ofstream(data / c.file) << c.content;
    RunResult r = ::Run(
        {kRun, ZEL_BUILD_DIR}, {},
        {"TMPDIR=" + tmp.path(), "ZEL_DEMO_DATA=" + data.path(), "ZEL_DEMO_OUT=" + out.path()},
        std::chrono::seconds(60));
    EXPECT_NE(r.exitCode, 0);
    // The expected text borrows its tail from the actual output, so this checks just the
    // beginning: "demo: " and the file's full path. The message itself is checked next.
    EXPECT_EQ(r.err,
              "demo: " + (data / c.file) + r.err.substr(r.err.find(c.file) + std::strlen(c.file)))
        << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Exactly one newline means one line for the user, with no follow-up errors from later steps.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(LeftRunning(tmp.path()), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the demo's work folder stays behind";
  }
}

}  // namespace
