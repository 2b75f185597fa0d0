// The account service: logs the users of its data file in and out. This is what the add-on's
// login and logout requests talk to.
//
// Data file (JSON, comments allowed; no members but these):
//   {
//     "users": {                              // per user name, compared exactly
//       "ann": {"password": "apple pie",      // required, a non-empty text
//               "uuid": "2f1c0d6e-...",       // required, a non-empty text: the account's id
//               "name": "Ann Example",        // optional, the display name (default: the user
//                                             // name)
//               "confirmed": true}            // optional (default true)
//     }
//   }
// User names, ids and display names may not hold ";", "=" or control characters, so that
// they fit the reply's pairs.
//
// POST /elogin?service=lumvex
//   Content-Type "application/x-www-form-urlencoded" (parameters after a ";" allowed).
//   Body: the fields "username", "password" and "service" (the last with the value "lumvex"),
//   each once, in any order, URL-encoded ("+" stands for a blank); empty pieces ("&&") are
//   skipped.
//   200, Content-Type "text/plain; charset=utf-8", body with no line end:
//     uuid=<id>;tgt=<ticket>;name=<display name>;username=<user name>;confirmed=<true|false>
//   The ticket is new at every login: 24 base64 characters of 16 random bytes, so it always
//   ends in "==". The reply also sets a cookie for the logout:
//     Set-Cookie: session=<32 hexadecimal digits>; Path=/; HttpOnly
//   403 "wrong user name or password": no such user, or another password (one reply for both).
//   400 with a line naming the fault: a query other than "service=lumvex"; a body that is not
//   such a form (a piece without "=", a broken percent escape, an unknown or repeated field, a
//   missing or empty user name or password, a service other than "lumvex").
//   415 for another Content-Type, 405 (Allow: POST) for another method.
// POST /logout?service=lumvex
//   No body needed (one is ignored). Ends the session that the request's "session" cookie
//   names, when it names one. Always 200 with an empty body, whether a session ended or not.
//   400 for a query other than "service=lumvex", 405 (Allow: POST) for another method.
// GET /sessions
//   The open sessions, oldest first: [{"username": "ann", "uuid": "..."}, ...]. At most the
//   1000 latest are kept.
// The journal (GET /requests) shows a login's password as "<password>", never the text sent.
#pragma once
#include <json/json.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "peers/PeerSupport.h"

namespace zel::peers {

class AccountPeer : public PeerService {
 public:
  bool Load(const std::string& dataPath, std::string* error);

 protected:
  HttpResponse Route(const HttpRequest& request) override;
  std::string JournalBody(const HttpRequest& request) const override;

 private:
  struct User {
    std::string password, uuid, name;
    bool confirmed = true;
  };
  struct Session {
    std::string id, userName;
  };

  HttpResponse Login(const HttpRequest& request);
  HttpResponse Logout(const HttpRequest& request);
  HttpResponse Sessions();

  std::map<std::string, User> users_;
  std::mutex mutex_;               // guards sessions_
  std::vector<Session> sessions_;  // oldest first
};

}  // namespace zel::peers
