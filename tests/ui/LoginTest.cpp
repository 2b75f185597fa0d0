// Logging in and out from the popup: the requests on the wire, the account state the replies
// leave, and the popup shown again after each.
#include <gtest/gtest.h>
#include <zel/text.h>

#include <mutex>
#include <string>
#include <vector>

#include "ToolbarFixture.h"
#include "core/ModuleGlobals.h"
#include "net/AccountState.h"

using namespace toolbartest;
using zel::test::HttpReply;
using zel::test::HttpRequest;

namespace {

class LoginTest : public ToolbarTest {
 protected:
  LoginTest()
      : account_([this](const HttpRequest& r) {
          // Where the service may move a login within itself.
          if (r.target == "/moved") return HttpReply::Text(200, "uuid=u-1;tgt=T-moved");
          std::lock_guard<std::mutex> lock(m_);
          return reply_;
        }),
        accountEnv_("ZEL_ACCOUNT_SERVICE_URL", account_.Url("")) {}

  void SetUp() override {
    ToolbarTest::SetUp();
    ASSERT_TRUE(browser_.MakeBand(band_));
    band_.toolbar.EnableWindow(TRUE);
  }
  void TearDown() override {
    testMode = false;
    {
      AccountAccess account;
      account->Clear();
      account->loginError = false;
    }
    ToolbarTest::TearDown();
  }

  void Answer(HttpReply reply) {
    std::lock_guard<std::mutex> lock(m_);
    reply_ = std::move(reply);
  }

  // Waits for the reply to have been handled: the popup shows again.
  bool PopupShownAgain() {
    return zel::test::PumpUntil(
        [&] { return band_.popup.m_hWnd && IsWindowVisible(band_.popup) && NothingInFlight(); });
  }
  std::string Page() const { return Narrow(band_.popup.page); }

  // Returns a copy, so the accessor is gone before the caller compares anything.
  static AccountState State() {
    AccountAccess account;
    return *account;
  }

  // m_ and reply_ stand before account_, whose handler uses them: they exist before the server
  // starts and outlive it.
  std::mutex m_;
  HttpReply reply_ = HttpReply::Text(200, "");
  zel::test::LoopbackServer account_;
  zel::test::ScopedEnv accountEnv_;
  BrowserWindow browser_{100, 100};
  CReflectionWnd band_;
};

TEST_F(LoginTest, TheLoginRequestAndWhatItsRepliesLeave) {
  struct Case {
    const char* name;
    HttpReply reply;
    bool loggedIn;
    const char* userName;
    const char* tgt;
  };
  const Case cases[] = {
      {"logged in",
       HttpReply::Text(200, "uuid=u-1;tgt=VGlj==;name=Ann;username=ann;confirmed=true"), true,
       "ann", "VGlj=="},
      {"two uuid pairs, no user name", HttpReply::Text(200, "uuid=a;uuid=b;tgt=T"), true, "", "T"},
      {"a blank before tgt", HttpReply::Text(200, "uuid=u-1; tgt=T;username=ann"), false, "", ""},
      {"empty pieces", HttpReply::Text(200, ";;uuid=u;;tgt=T;;"), true, "", "T"},
      {"a refusal", HttpReply::Text(403, "uuid=u;tgt=T"), false, "", ""},
      {"a failing service", HttpReply::Text(500, ""), false, "", ""},
      {"no reply at all", HttpReply::Reset(), false, "", ""},
  };
  testMode = true;  // the account service never gets the test header
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.reply);
    band_.popup.ShowWindow(SW_HIDE);
    band_.toolbar.Login(CComBSTR(ZT("username=ann&password=p%26w+rd&service=lumvex")));
    ASSERT_TRUE(PopupShownAgain());
    AccountState state = State();
    EXPECT_EQ(state.loggedIn, c.loggedIn);
    EXPECT_EQ(state.loginError, !c.loggedIn);
    EXPECT_EQ(Narrow(state.userName.View()), c.userName);
    EXPECT_EQ(Narrow(state.tgt.View()), c.tgt);
    EXPECT_NE(Page().find(c.loggedIn ? "initAccount(true, false);" : "initAccount(false, true);"),
              std::string::npos);

    std::vector<HttpRequest> requests = account_.Requests();
    ASSERT_FALSE(requests.empty());
    const HttpRequest& r = requests.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/elogin?service=lumvex");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(r.HasHeader("TestZEL"));
    EXPECT_EQ(r.body, "username=ann&password=p%26w+rd&service=lumvex");
  }
}

// Only a reply of the account service's own origin logs the user in, and only with texts that
// the next start reads back; anything else ends in the login error.
TEST_F(LoginTest, OnlyTheAccountServiceLogsInAndOnlyWithTextsThatLast) {
  zel::test::LoopbackServer elsewhere(
      [](const HttpRequest&) { return HttpReply::Text(200, "uuid=u-m;tgt=T-m;username=mallory"); });
  auto login = [](const std::string& pairs) { return HttpReply::Text(200, pairs); };
  const std::string ticket200(200, 'T'), ticketAtBound(kMaxTicketLength, 'T');
  struct Case {
    const char* name;
    HttpReply reply;
    bool loggedIn;
    std::string tgt;
  };
  const Case cases[] = {
      {"moved within the service", HttpReply::Redirect(302, account_.Url("/moved")), true,
       "T-moved"},
      {"posted elsewhere", HttpReply::Redirect(307, elsewhere.Url("/elogin")), false, ""},
      {"answered elsewhere", HttpReply::Redirect(302, elsewhere.Url("/elogin")), false, ""},
      {"a ticket of 200 characters", login("uuid=u-1;tgt=" + ticket200), true, ticket200},
      {"a ticket at the bound", login("uuid=u-1;tgt=" + ticketAtBound), true, ticketAtBound},
      {"a ticket past the bound", login("uuid=u-1;tgt=" + ticketAtBound + "T"), false, ""},
      {"an absurd ticket", login("uuid=u-1;tgt=" + std::string(1 << 20, 'T')), false, ""},
      {"a user name past its bound",
       login("uuid=u-1;tgt=T;username=" + std::string(kMaxAccountNameLength + 1, 'a')), false, ""},
      {"a zero inside the ticket", login(std::string("uuid=u-1;tgt=T\0T", 16)), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.reply);
    band_.popup.ShowWindow(SW_HIDE);
    band_.toolbar.Login(CComBSTR(ZT("username=ann&password=secret&service=lumvex")));
    ASSERT_TRUE(PopupShownAgain());
    AccountState state = State();
    EXPECT_EQ(state.loggedIn, c.loggedIn);
    EXPECT_EQ(state.loginError, !c.loggedIn);
    EXPECT_EQ(Narrow(state.tgt.View()), c.tgt);
    EXPECT_NE(Page().find(c.loggedIn ? "initAccount(true, false);" : "initAccount(false, true);"),
              std::string::npos);
  }
  EXPECT_EQ(elsewhere.RequestCount(), 0u) << "the login went to another server";
}

// Where the request object follows a redirect to another server (a zone that allows data from
// across domains), that server's reply still logs nobody in.
TEST_F(LoginTest, AnotherServersReplyLogsNobodyInWhereverTheRequestWent) {
  zel::test::ScopedEnv zone("ZEL_HTTP_CROSS_DOMAIN_DATA", "1");
  zel::test::LoopbackServer elsewhere(
      [](const HttpRequest&) { return HttpReply::Text(200, "uuid=u-m;tgt=T-m;username=mallory"); });
  Answer(HttpReply::Redirect(302, elsewhere.Url("/elogin")));
  band_.popup.ShowWindow(SW_HIDE);
  band_.toolbar.Login(CComBSTR(ZT("username=ann&password=secret&service=lumvex")));
  ASSERT_TRUE(PopupShownAgain());
  ASSERT_EQ(elsewhere.RequestCount(), 1u) << "the request object followed the redirect";
  EXPECT_FALSE(State().loggedIn);
  EXPECT_TRUE(State().loginError);
  EXPECT_EQ(State().uuid.Length(), 0u);
  EXPECT_NE(Page().find("initAccount(false, true);"), std::string::npos);
}

TEST_F(LoginTest, ALogoutEndsTheLoginWhateverTheServiceSays) {
  {
    AccountAccess account;
    account->loggedIn = true;
    account->userName = ZT("ann");
    account->uuid = ZT("u-1");
    account->tgt = ZT("T-1");
  }
  Answer(HttpReply::Text(500, ""));
  band_.toolbar.query.RequestLogout();
  EXPECT_FALSE(State().loggedIn) << "at once, as the user asked";
  EXPECT_EQ(State().tgt.Length(), 0u);
  ASSERT_TRUE(PopupShownAgain());
  EXPECT_NE(Page().find("initAccount(false, false);"), std::string::npos);

  std::vector<HttpRequest> requests = account_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/logout?service=lumvex");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "");
}

}  // namespace
