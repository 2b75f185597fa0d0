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
// (as older versions kept it) is still read as the plain ticket, and protected at the next save.
// A value is written only when this process changed it (or to protect a plain ticket), so an
// unchanged login costs no write at exit, and a process that left the login alone does not
// overwrite what another one saved.
#pragma once
#include <atlbase.h>
#include <zel/locks.h>
#include <zel/text.h>

#include <string_view>

// The longest texts kept across a restart, in characters: the user name and the identifier, as
// older versions read them, and the ticket, far beyond what services issue (a few hundred
// characters) and still small in the registry.
inline constexpr size_t kMaxAccountNameLength = 129;
inline constexpr size_t kMaxTicketLength = 16384;

struct AccountState {
  bool loggedIn = false;
  bool loginError = false;
  CComBSTR userName;
  CComBSTR uuid;
  CComBSTR tgt;  // a credential: never written anywhere in the clear

  // Logged out: no user and no texts; loginError is kept.
  void Clear();
  // Whether every text is within its bound above, so that the next start reads it back.
  bool Keepable() const;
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
  zel::MutexLock lock_;
  AccountState& state_;
};

// Reads the state from the registry the process is configured with (creating the key when it
// is missing): each text when it is within its bound (kMaxAccountNameLength,
// kMaxTicketLength), else empty; logged in exactly when all three are there; no login error. A
// ticket that cannot be opened (another user's, tampered with, of another type) reads as none.
// Without the key, logged out. What it read is what the next save compares with.
void LoadAccountState();
// Writes back what changed since the load or the last save: "username" and "uuid" as REG_SZ,
// "tgt" protected (also when only its plain form was found). When the ticket cannot be
// protected the "tgt" value is removed rather than kept in the clear.
void SaveAccountState();

// Reads a login reply, name=value pairs separated by ";", into state: true, and logged in with
// the reply's "username", "uuid" and "tgt", when both "uuid" and "tgt" are there and not empty;
// otherwise false and logged out. Names count exactly as written (case and blanks); a later pair
// wins; a piece whose value holds another "=" between two non-empty parts does not count, while
// "=" characters at the end of a value (base64 padding) belong to it. loginError is untouched.
bool ParseLoginReply(zel::OleStringView text, AccountState& state);
