// zelhost serve: sites by host name, in proxy form and by Host header, kept inside their folder.
#include <gtest/gtest.h>

#include "Zelhost.h"
#include "support/Peer.h"
#include "support/ScratchFolder.h"

namespace {

class ServeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    sites_.Write("good.example/index.html", "<p>good</p>");
    sites_.Write("good.example/style.css", "p{}");
    sites_.Write("good.example/docs/index.html", "<p>docs</p>");
    // This lies in the served root beside the site folders: one ".." from good.example reaches it,
    // so merely joining host and path would hand it out.
    sites_.Write("secret.txt", "outside every site");
    server_ = std::make_unique<SiteServer>(sites_.path());
  }

  HttpReply Raw(const std::string& request) {
    HttpConnection connection(server_->port());
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value, which a function returning
    // HttpReply cannot do.
    EXPECT_TRUE(connection.connected());
    connection.Send(request);
    return connection.Read();
  }

  // Declared before server_ and so destroyed after it: the folder outlasts the server that reads
  // it.
  ScratchFolder sites_;
  std::unique_ptr<SiteServer> server_;
};

TEST_F(ServeCommand, AnswersEachSiteFromItsFolder) {
  // body and type count only for status 200. GOOD.example:8080/style.css?v=1 is answered from
  // good.example/style.css: case, port and query do not matter. "%2e%2e" is refused just as ".."
  // is, so the check has to see through percent coding.
  struct Case {
    std::string target;
    int status;
    std::string body;
    std::string type;
  } cases[] = {
      {"http://good.example/", 200, "<p>good</p>", "text/html; charset=utf-8"},
      {"http://GOOD.example:8080/style.css?v=1", 200, "p{}", "text/css; charset=utf-8"},
      {"http://good.example/docs/", 200, "<p>docs</p>", "text/html; charset=utf-8"},
      {"http://good.example/missing.html", 404, "", ""},
      {"http://other.example/", 404, "", ""},
      {"http://good.example/../secret.txt", 400, "", ""},
      {"http://good.example/%2e%2e/secret.txt", 400, "", ""},
      {"http://../secret.txt", 400, "", ""},
  };
  for (const Case& c : cases) {
    HttpReply reply = HttpExchange(server_->port(), "GET", c.target);
    EXPECT_EQ(reply.status, c.status) << c.target << " " << reply.error;
    if (c.status != 200) continue;
    EXPECT_EQ(reply.body, c.body) << c.target;
    // Header gives a pointer, so a missing type must end the test here, before the next line reads
    // through it.
    ASSERT_NE(reply.Header("Content-Type"), nullptr) << c.target;
    EXPECT_EQ(*reply.Header("Content-Type"), c.type) << c.target;
  }
}

TEST_F(ServeCommand, TakesTheSiteFromTheHostHeaderOfAPlainRequest) {
  HttpReply reply = Raw("GET /docs/ HTTP/1.1\r\nHost: good.example\r\n\r\n");
  EXPECT_EQ(reply.status, 200) << reply.error;
  EXPECT_EQ(reply.body, "<p>docs</p>");
}

TEST_F(ServeCommand, RefusesWhatIsNotAPageRequest) {
  // The address is one the server has, so the method alone brings 405; the two malformed requests
  // after it bring 400.
  EXPECT_EQ(Raw("POST http://good.example/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n").status, 405);
  EXPECT_EQ(Raw("nonsense\r\n\r\n").status, 400);
  EXPECT_EQ(Raw("GET / HTTP/1.1\r\nHost: bad_name!\r\n\r\n").status, 400);
  // Still serving after all of that.
  EXPECT_EQ(HttpExchange(server_->port(), "GET", "http://good.example/").status, 200);
}

TEST_F(ServeCommand, TurnsAwayConnectionsBeyondTheLimitAndRecovers) {
  std::vector<std::unique_ptr<HttpConnection>> open;
  // These connections send nothing, yet each holds one of the server's places while it stays in
  // the vector.
  for (int i = 0; i < 64; ++i) {
    open.push_back(std::make_unique<HttpConnection>(server_->port()));
    ASSERT_TRUE(open.back()->connected()) << i;
  }
  // The server counts them as it accepts them: ask until it has counted them all.
  auto askUntil = [&](int wanted) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // Each pass makes a whole request. After ten seconds the last status is returned, so a failing
    // EXPECT shows what the server answered.
    while ((status = HttpExchange(server_->port(), "GET", "http://good.example/").status) !=
               wanted &&
           std::chrono::steady_clock::now() < until) {
    }
    return status;
  };
  EXPECT_EQ(askUntil(503), 503);
  // Destroying one connection leaves 63, so the next request can be the 64th. The server may
  // notice the close late, hence asking again until 200.
  open.pop_back();
  EXPECT_EQ(askUntil(200), 200);
}

TEST(ServeArguments, BadArgumentsEndWithAMessage) {
  ScratchFolder folder;
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"serve"}, "--root must name a folder"},
      {{"serve", "--root", folder / "missing"}, "--root must name a folder"},
      {{"serve", "--root", folder.path(), "--port", "70000"}, "--port must be a number"},
      {{"serve", "--root", folder.path(), "--what"}, "unknown option \"--what\""},
      {{"serve", "--root", folder.path(), "extra"}, "unexpected argument \"extra\""},
      {{"serve", "--root"}, "--root needs a value"},
  };
  for (const auto& [args, message] : cases) {
    RunResult r = Zelhost(args);
    EXPECT_EQ(r.exitCode, 2) << args.back();
    // The prefix joined on here makes each case check that the message names the command too.
    EXPECT_NE(r.err.find(std::string("zelhost serve: ") + message), std::string::npos) << r.err;
  }
}

}  // namespace
