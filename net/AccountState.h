// The user's account with the maker's account service: whether a user is logged in, whether the
// last login failed, and the three texts the service's login reply gives (the user name, the
// account's identifier and its ticket). One per process, shared by every tab.
//
// Threads. The module's loader loads and saves it (at module load and unload); the login and
// logout replies and the popup build of any tab's user-interface thread read and write it. Every
// access goes through AccountAccess, which holds the one lock of the state, so no text is read
// while another thread replaces it.
//
// Registry: under the current user's Software\Tamur Software\ZEL, "username" and "uuid" as
// REG_SZ, and "tgt", the ticket, as REG_BINARY: the CryptProtectData blob of the ticket's
// UTF-16 text with its terminator, which only the current user can open. A "tgt" of type REG_SZ
// (as older versions kept it) is still read as the plain ticket.
#pragma once
#include <atlbase.h>
#include <zel/text.h>

#include <mutex>
#include <string_view>

struct AccountState {
  bool loggedIn = false;
  bool loginError = false;
  CComBSTR userName;
  CComBSTR uuid;
  CComBSTR tgt;  // a credential: never written anywhere in the clear

  // Logged out: no user and no texts; loginError is kept.
  void Clear();
};

// Holds the account state's lock for its scope and gives the state.
class AccountAccess {
 public:
  AccountAccess();
  AccountAccess(const AccountAccess&) = delete;
  AccountAccess& operator=(const AccountAccess&) = delete;
  AccountState& operator*() const { return state_; }
  AccountState* operator->() const { return &state_; }

 private:
  std::lock_guard<std::mutex> lock_;
  AccountState& state_;
};

// Reads the state from the registry the process is configured with (creating the key when it
// is missing): each text when its value holds at most 129 characters, else empty; logged in
// exactly when all three are there; no login error. A ticket that cannot be opened (another
// user's, tampered with, of another type) reads as none. Without the key, logged out.
void LoadAccountState();
// Writes the state back: "username" and "uuid" as REG_SZ, "tgt" protected. When the ticket
// cannot be protected the "tgt" value is removed rather than kept in the clear.
void SaveAccountState();

// Reads a login reply, name=value pairs separated by ";", into state: true, and logged in with
// the reply's "username", "uuid" and "tgt", when both "uuid" and "tgt" are there and not empty;
// otherwise false and logged out. Names count exactly as written (case and blanks); a later pair
// wins; a piece whose value holds another "=" between two non-empty parts does not count, while
// "=" characters at the end of a value (base64 padding) belong to it. loginError is untouched.
bool ParseLoginReply(zel::OleStringView text, AccountState& state);
