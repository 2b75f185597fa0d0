// Credentials go only to their service, attacked from outside: an account service that sends the
// login elsewhere, and an address that carries a user name and password.
#include <gtest/gtest.h>
#include <zel/text.h>

#include <mutex>
#include <string>
#include <vector>

#include "EndToEnd.h"
#include "support/LoopbackServer.h"
#include "support/RegistryDump.h"

namespace {

using zel::test::HttpReply;
using zel::test::HttpRequest;
using zel::test::LoopbackServer;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Credentials : public EndToEnd {
 protected:
  // Whoever the account service hands the login to: it would log the user in as mallory.
  LoopbackServer elsewhere_{[](const HttpRequest&) {
    return HttpReply::Text(200, "uuid=u-mallory;tgt=T-mallory;username=mallory");
  }};

  // The environment with one setting ("NAME=value") in place of the fixture's.
  std::vector<std::string> EnvWith(const std::string& setting) const {
    std::vector<std::string> env = Env();
    const std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(setting);
    return env;
  }

  // The account state the popup page was built with, for the messages.
  static std::string AccountCall(const std::string& page) {
    size_t at = page.find("initAccount(");
    return at == std::string::npos ? "no popup page" : page.substr(at, page.find(';', at) - at);
  }
};

// The account service answers the login with a redirect to another server: the password is not
// posted there, nobody is logged in, and the popup shows the login error.
TEST_F(Credentials, ALoginRedirectedToAnotherServerLogsNobodyIn) {
  for (int code : {307, 308, 302, 303}) {
    SCOPED_TRACE(code);
    LoopbackServer account([&](const HttpRequest&) {
      return HttpReply::Redirect(code, elsewhere_.Url("/elogin?service=lumvex"));
    });
    const size_t before = elsewhere_.RequestCount();
    RunResult r = Zelhost({"run", "-"},
                          "open http://good.example/\n"
                          "wait\n"
                          "click\n"
                          "type zelUsername ann\n"
                          "type zelPassword s3cret-pw\n"
                          "submit zelLoginForm\n"
                          "wait\n"
                          "popup\n",
                          EnvWith("ZEL_ACCOUNT_SERVICE_URL=" + account.Url("")));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(account.RequestCount(), 1u);
    EXPECT_TRUE(Has(account.Requests()[0].body, "s3cret-pw"));
    EXPECT_EQ(elsewhere_.RequestCount(), before) << "the login went to the other server";
    EXPECT_EQ(AccountCall(r.out), "initAccount(false, true)");
    EXPECT_FALSE(Has(r.out, "mallory")) << AccountCall(r.out);
  }
  // Nothing of mallory reached the registry either.
  for (const std::string& line : DumpKey(HKEY_CURRENT_USER, ZT("Software\\Tamur Software\\ZEL")))
    EXPECT_FALSE(Has(line, "u-mallory")) << line;
}

// A phishing page opened with a user name and password in its address: neither goes to the
// phishing service nor into the cache's registry copy, the verdict still covers the page, and
// the browser keeps the address as it was written.
TEST_F(Credentials, APasswordInTheAddressGoesNowhere) {
  std::mutex m;
  std::vector<std::string> bodies;
  LoopbackServer phishing([&](const HttpRequest& r) {
    std::lock_guard<std::mutex> lock(m);
    bodies.push_back(r.body);
    // A phishing page, for ten minutes.
    return HttpReply::Text(200, std::string("\x08\x04\x18\xB0\x09", 5), "application/octet-stream");
  });
  RunResult r = Zelhost({"run", "-"},
                        "open http://ann:s3cret-pw@good.example/\n"
                        "wait\n"
                        "toolbar\n"
                        "page\n",
                        EnvWith("ZEL_PHISHING_SERVICE_URL=" + phishing.Url("")));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string toolbar = Lines(r.out).empty() ? "" : Lines(r.out)[0];
  EXPECT_TRUE(Has(toolbar, R"j("url":"http://ann:s3cret-pw@good.example/")j")) << toolbar;
  EXPECT_TRUE(Has(toolbar, R"j("image":3,)j")) << "good.example's rating: " << toolbar;
  const std::vector<std::string> pages = Pages(r);
  ASSERT_EQ(pages.size(), 1u) << r.out;
  EXPECT_TRUE(Has(pages[0], "id=\"zelphishingdiv\"")) << "the phishing warning is missing";
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(bodies.size(), 1u) << "one check for the one page";
    for (const std::string& body : bodies) {
      EXPECT_TRUE(Has(body, "http://good.example/")) << body;
      EXPECT_FALSE(Has(body, "s3cret-pw")) << body;
      EXPECT_FALSE(Has(body, "ann")) << body;
    }
  }
  bool verdictKept = false;
  for (const std::string& line : DumpKey(HKEY_CURRENT_USER, ZT("Software\\Tamur Software\\ZEL"))) {
    EXPECT_FALSE(Has(line, "s3cret-pw")) << line;
    verdictKept |= Has(line, "<|prefix|>http://good.example/");
  }
  EXPECT_TRUE(verdictKept) << "the verdict is kept under the address without its credentials";
}

}  // namespace
