// The account service: login replies, refusals, sessions and logout, as the add-on meets them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fixtures.h"
#include "support/Peer.h"

namespace {

// Ann's entry leaves out "confirmed" and bob's leaves out "name", so the two logins below also
// cover both defaults: a user counts as confirmed, and the display name is the user name. The
// space in ann's password makes form encoding matter.
constexpr const char* kUsers = R"({
  "users": {
    "ann": {"password": "apple pie", "uuid": "u-ann-1", "name": "Ann Example"},
    "bob": {"password": "Secret", "uuid": "u-bob-2", "confirmed": false}
  }
})";

// The login path answers 415 when this type is absent or different, so a test that wants to reach
// the later checks has to send it.
const Headers kForm = {{"Content-Type", "application/x-www-form-urlencoded"}};

// A login reply's pairs, in order.
Headers Pairs(std::string_view reply) {
  // Works from the front: "a=1;b;c=x==" gives ("a", "1"), ("b", ""), ("c", "x=="). A semicolon at
  // the very end adds no pair, but an empty piece between two semicolons gives a pair of empty
  // texts, so a stray separator shows up in the count.
  Headers pairs;
  while (!reply.empty()) {
    size_t semicolon = reply.find(';');
    std::string_view piece = reply.substr(0, semicolon);
    // The missing semicolon needs its own branch: npos + 1 wraps to 0, nothing would be removed
    // and the loop would not end.
    reply.remove_prefix(semicolon == std::string_view::npos ? reply.size() : semicolon + 1);
    // Only the first "=" splits, because a ticket ends in "==" and has to keep it in the value.
    size_t equals = piece.find('=');
    pairs.emplace_back(piece.substr(0, equals),
                       equals == std::string_view::npos ? "" : piece.substr(equals + 1));
  }
  return pairs;
}

// 24 base64 characters, the last two "=": 16 bytes.
bool IsTicket(const std::string& text) {
  // "=" is not in the alphabet, so the first character outside it must be at index 22, right where
  // the padding starts. A text ending in "===" would give 21 and fail. The 22 digits before it
  // carry the 128 bits of 16 bytes.
  return text.size() == 24 && text.ends_with("==") &&
         text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") == 22;
}

// The test framework builds a new fixture for each test, so a test starts with its own folder and
// its own service process, with no sessions and an empty journal. The exact counts below depend on
// that.
class AccountPeerTest : public testing::Test {
 protected:
  // A fatal failure here skips the test body, so no test talks to a service that did not start.
  void SetUp() override { ASSERT_TRUE(peer_.ok()) << peer_.error(); }

  // The form is sent exactly as given, so percent escapes and plus signs are up to the caller. The
  // service name stands in the query as well as in the form, and the service refuses a login that
  // lacks either.
  HttpReply Login(std::string_view form) const {
    return peer_.Send("POST", "/elogin?service=lumvex", form, kForm);
  }
  // A body that is not JSON comes back as null, which differs from the empty array the tests
  // expect when nobody is logged in.
  Json::Value Sessions() const { return JsonOf(peer_.Send("GET", "/sessions").body); }
  static std::string Cookie(const HttpReply& login) {
    const std::string* set = login.Header("Set-Cookie");
    // Drops the attributes: "session=ab; Path=/" becomes "session=ab", the form a client sends
    // back in its Cookie header. Without a semicolon find gives npos and the whole text stays. A
    // refused login has no such header and gives an empty text.
    return set ? set->substr(0, set->find(';')) : "";
  }

  // Must stay declared before peer_: the initializer of peer_ writes the users file into this
  // folder. Members are destroyed in reverse order, so the folder also outlives the service that
  // was started on it.
  TempDir dir_;
  Peer peer_{{"account", "--data", dir_.Write("account.json", kUsers)}};
};

TEST_F(AccountPeerTest, GoodLoginAnswersThePairsWithANewTicketEachTime) {
  HttpReply first = Login("username=ann&password=apple+pie&service=lumvex");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(*first.Header("Content-Type"), "text/plain; charset=utf-8");
  Headers pairs = Pairs(first.body);
  ASSERT_EQ(pairs.size(), 5u) << first.body;
  // Kept before the next steps overwrite it, to compare with the ticket of ann's second login.
  std::string ticket = pairs[1].second;
  EXPECT_TRUE(IsTicket(ticket)) << ticket;
  // The ticket differs on each login, so it is checked by shape and then replaced with a fixed
  // text. The whole reply can then be compared at once, order included.
  pairs[1].second = "<ticket>";
  EXPECT_EQ(pairs, (Headers{{"uuid", "u-ann-1"},
                            {"tgt", "<ticket>"},
                            {"name", "Ann Example"},
                            {"username", "ann"},
                            {"confirmed", "true"}}))
      << first.body;
  std::string cookie = Cookie(first);
  // "session=" is 8 characters and 32 hex digits follow, 40 in all. The search starts at index 8
  // because the name itself holds letters that are not hex digits.
  EXPECT_TRUE(cookie.starts_with("session=") && cookie.size() == 40 &&
              cookie.find_first_not_of("0123456789abcdef", 8) == std::string::npos)
      << cookie;

  // Fields in another order, percent-encoded; the display name defaults to the user name.
  HttpReply bob = Login("service=lumvex&password=%53ecret&&username=bob");
  ASSERT_EQ(bob.status, 200) << bob.body;
  pairs = Pairs(bob.body);
  ASSERT_EQ(pairs.size(), 5u) << bob.body;
  EXPECT_TRUE(IsTicket(pairs[1].second)) << bob.body;
  pairs[1].second = "<ticket>";
  EXPECT_EQ(pairs, (Headers{{"uuid", "u-bob-2"},
                            {"tgt", "<ticket>"},
                            {"name", "bob"},
                            {"username", "bob"},
                            {"confirmed", "false"}}))
      << bob.body;

  // "%20" here and "+" in the first login both decode to the space in ann's password.
  HttpReply again = Login("username=ann&password=apple%20pie&service=lumvex");
  pairs = Pairs(again.body);
  ASSERT_EQ(pairs.size(), 5u) << again.body;
  EXPECT_TRUE(IsTicket(pairs[1].second)) << again.body;
  EXPECT_NE(pairs[1].second, ticket);
  EXPECT_NE(Cookie(again), cookie);
  Json::Value sessions = Sessions();
  // A second login of the same user adds a session and leaves the first one in place: ann, bob,
  // ann. The count is asserted before the entries are indexed, and they come in login order.
  ASSERT_EQ(sessions.size(), 3u) << sessions;
  EXPECT_EQ(sessions[0]["username"], "ann");
  EXPECT_EQ(sessions[0]["uuid"], "u-ann-1");
  EXPECT_EQ(sessions[1]["username"], "bob");
}

// Equal status and text mean that a client cannot tell from the reply whether the user name
// exists.
TEST_F(AccountPeerTest, WrongPasswordAndUnknownUserGetTheSameRefusal) {
  HttpReply wrong = Login("username=ann&password=apple&service=lumvex");
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.body, "wrong user name or password\n");
  EXPECT_EQ(wrong.Header("Set-Cookie"), nullptr);
  // In turn: another letter case in the password, a space after it, another letter case in the
  // user name, and an unknown user. Passwords and names therefore match exactly, with no trimming
  // or case folding.
  for (const char* form : {"username=ann&password=Apple+pie&service=lumvex",
                           "username=ann&password=apple+pie+&service=lumvex",
                           "username=Ann&password=apple+pie&service=lumvex",
                           "username=carl&password=apple+pie&service=lumvex"}) {
    HttpReply reply = Login(form);
    EXPECT_EQ(reply.status, wrong.status) << form;
    EXPECT_EQ(reply.body, wrong.body) << form;
  }
  EXPECT_EQ(Sessions(), Json::Value(Json::arrayValue));
  // The journal never shows a password.
  Json::Value journal = JsonOf(peer_.Send("GET", "/requests").body);
  // One login before the loop, four in it and the GET of the sessions make six. The request for
  // the journal does not count itself.
  ASSERT_EQ(journal.size(), 6u) << journal;
  // The oldest entry comes first, so index 0 is the login with "apple". Only the value is masked
  // and the rest of the form stays readable.
  EXPECT_EQ(journal[0]["body"], "username=ann&password=<password>&service=lumvex");
  EXPECT_EQ(journal[0]["status"], 403);
}

TEST_F(AccountPeerTest, LogoutEndsTheSessionOfItsCookieAndAlwaysAnswers200) {
  std::string annCookie = Cookie(Login("username=ann&password=apple+pie&service=lumvex"));
  ASSERT_FALSE(annCookie.empty());
  // Bob has to log in second: the check at the end of the loop expects his session in the last
  // place.
  ASSERT_EQ(Login("username=bob&password=Secret&service=lumvex").status, 200);

  struct Case {
    const char* what;
    Headers headers;
    // The cases share one service and run in order, so this is the number left after this case and
    // those before it. It drops from 2 to 1 when ann's cookie is sent and stays at 1 when the same
    // cookie comes again.
    size_t sessionsAfter;
  } cases[] = {
      {"no cookie", {}, 2},
      {"an unknown session", {{"Cookie", "session=0123"}}, 2},
      {"an empty session", {{"Cookie", "session="}}, 2},
      {"ann's session among other cookies", {{"Cookie", "theme=dark; " + annCookie}}, 1},
      {"ann's session again", {{"Cookie", annCookie}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Headers headers = c.headers;
    // Works on a copy, since the case is const, and puts the form type in front of the case's own
    // headers.
    headers.insert(headers.begin(), kForm.begin(), kForm.end());
    HttpReply reply = peer_.Send("POST", "/logout?service=lumvex", "", headers);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "");
    Json::Value sessions = Sessions();
    ASSERT_EQ(sessions.size(), c.sessionsAfter) << sessions;
    // The last entry is index 1 while both are logged in and index 0 afterwards. Finding bob there
    // each time shows that it was ann's session that ended.
    EXPECT_EQ(sessions[static_cast<Json::ArrayIndex>(c.sessionsAfter - 1)]["username"], "bob");
  }
}

// The forms use "a" for ann, which is not her password, yet they expect 400 or 415 and not 403.
// The shape of a request is therefore checked before the password, and that order has to be kept.
TEST_F(AccountPeerTest, MalformedRequestsGetAClearError) {
  struct Case {
    const char* method;
    std::string target;
    Headers headers;
    std::string body;
    int status;
    std::string message;  // part of the reply's text
  } cases[] = {
      {"GET", "/elogin?service=lumvex", {}, "", 405, "method not allowed"},
      {"POST", "/elogin", kForm, "username=ann&password=a&service=lumvex", 400, "service=lumvex"},
      {"POST", "/elogin?service=other", kForm, "username=ann&password=a&service=lumvex", 400,
       "service=lumvex"},
      {"POST", "/elogin?service=lumvex&x=1", kForm, "username=ann&password=a&service=lumvex", 400,
       "unknown field \"x\""},
      {"POST",
       "/elogin?service=lumvex",
       {},
       "username=ann&password=a&service=lumvex",
       415,
       "application/x-www-form-urlencoded"},
      {"POST",
       "/elogin?service=lumvex",
       {{"Content-Type", "application/json"}},
       R"({"username": "ann"})",
       415,
       "application/x-www-form-urlencoded"},
      {"POST", "/elogin?service=lumvex", kForm, "", 400, "a username and a password"},
      {"POST", "/elogin?service=lumvex", kForm, "username=ann&service=lumvex", 400,
       "a username and a password"},
      {"POST", "/elogin?service=lumvex", kForm, "username=&password=a&service=lumvex", 400,
       "a username and a password"},
      {"POST", "/elogin?service=lumvex", kForm, "username=ann&password=a", 400, "service=lumvex"},
      {"POST", "/elogin?service=lumvex", kForm, "username=ann&password&service=lumvex", 400,
       "a field without \"=\""},
      {"POST", "/elogin?service=lumvex", kForm, "username=ann&password=%zz&service=lumvex", 400,
       "a broken percent escape"},
      {"POST", "/elogin?service=lumvex", kForm, "username=ann&password=a%2&service=lumvex", 400,
       "a broken percent escape"},
      {"POST", "/elogin?service=lumvex", kForm,
       "username=ann&username=bob&password=a&service=lumvex", 400,
       "field \"username\" given twice"},
      {"POST", "/elogin?service=lumvex", kForm, "username=ann&password=a&service=lumvex&remember=1",
       400, "unknown field \"remember\""},
      {"GET", "/logout?service=lumvex", {}, "", 405, "method not allowed"},
      {"POST", "/logout?service=", kForm, "", 400, "service=lumvex"},
      {"PUT", "/sessions", {}, "", 405, "method not allowed"},
      {"GET", "/elogin/more", {}, "", 404, "no such path"},
  };
  for (const Case& c : cases) {
    // The inner parentheses make a std::string first. Without them the sum would start with two
    // character pointers, which does not compile.
    SCOPED_TRACE(c.method + (" " + c.target) + " " + c.body);
    HttpReply reply = peer_.Send(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_NE(reply.body.find(c.message), std::string::npos) << reply.body;
  }
  EXPECT_EQ(Sessions(), Json::Value(Json::arrayValue));
}

// A plain test without the fixture, since no service is meant to come up here: RunPeers runs the
// program to its end and gives its exit code and output.
TEST(AccountPeerData, FaultsInTheUsersFileAreNamed) {
  TempDir dir;
  struct Case {
    const char* data;
    // The faults that "may not hold" covers are in texts that go into the login reply. A ";" or
    // "=" inside a user name or uuid would break its "name=value;" pairs, and an empty user name
    // is refused with the same words.
    const char* message;
  } cases[] = {
      {R"({"user": {}})", "unknown member \"user\""},
      {R"({"users": []})", "\"users\" must be an object"},
      {R"({"users": {"ann": {"uuid": "u"}}})", "\"password\" must be a non-empty text"},
      {R"({"users": {"ann": {"password": "p", "uuid": ""}}})", "\"uuid\" must be a non-empty text"},
      {R"({"users": {"ann": {"password": "p", "uuid": "u", "name": 3}}})",
       "\"name\" must be a text"},
      {R"({"users": {"ann": {"password": "p", "uuid": "u", "confirmed": "yes"}}})",
       "\"confirmed\" must be true or false"},
      {R"({"users": {"ann": {"password": "p", "uuid": "u", "mail": "x"}}})",
       "unknown member \"mail\""},
      {R"({"users": {"a;b": {"password": "p", "uuid": "u"}}})", "may not hold"},
      {R"({"users": {"ann": {"password": "p", "uuid": "u=1"}}})", "may not hold"},
      {R"({"users": {"": {"password": "p", "uuid": "u"}}})", "may not hold"},
  };
  for (const Case& c : cases) {
    // The same file name is written again for each case, which replaces the earlier content. Port
    // 0 lets the system choose a free port, so the port cannot be the reason for a refusal.
    PeerRun run = RunPeers({"account", "--port", "0", "--data", dir.Write("users.json", c.data)});
    EXPECT_EQ(run.exitCode, 1) << c.data;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  PeerRun run = RunPeers({"account", "--port", "0"});
  // Exit code 2 stands for a fault in the command line, while the faults inside the file above
  // give 1.
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("--data is required for account"), std::string::npos) << run.err;
}

}  // namespace
