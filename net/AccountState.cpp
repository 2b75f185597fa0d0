#include "net/AccountState.h"

#include <atlbase.h>
#include <dpapi.h>
#include <windows.h>
#include <winreg.h>
#include <zel/text.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/ModuleGlobals.h"

namespace {

// What the registry holds of the account, as the last load or save left it.
struct StoredAccount {
  zel::OleString userName, uuid, tgt;
  bool plainTicket = false;  // "tgt" was found as REG_SZ: protect it at the next save
};

// The state and its lock, made on first use. The module's loader makes them while it loads the
// state, so they outlive the save at unload.
struct SharedAccount {
  zel::Mutex lock;
  AccountState state ZEL_GUARDED_BY(lock);
  StoredAccount stored ZEL_GUARDED_BY(lock);
};
SharedAccount& Shared() {
  static SharedAccount shared;
  return shared;
}

// The add-on's key, or an empty one when it cannot be opened.
CRegKey OpenAccountKey() {
  CRegKey key;
  key.Create(HKEY_CURRENT_USER, kZelKeyPath, nullptr, REG_OPTION_NON_VOLATILE,
             KEY_READ | KEY_WRITE);
  return key;
}

// The bytes a text of maxLength characters and its terminator take.
constexpr DWORD TextBytes(size_t maxLength) {
  return static_cast<DWORD>((maxLength + 1) * sizeof(OLECHAR));
}
// A protected ticket is somewhat larger than its text; anything far beyond is no ticket of ours.
constexpr DWORD kMaxBlobBytes = 64 * 1024;
static_assert(TextBytes(kMaxTicketLength) + 1024 < kMaxBlobBytes);

// The text of data, up to its first zero; none when data is empty or takes more bytes than a
// text of maxLength characters with its terminator.
CComBSTR TextOf(const BYTE* data, DWORD bytes, size_t maxLength) {
  if (bytes == 0 || bytes > TextBytes(maxLength)) return CComBSTR();
  zel::OleString text(bytes / sizeof(OLECHAR), ZT('\0'));
  memcpy(text.data(), data, text.size() * sizeof(OLECHAR));
  text.resize(text.find(ZT('\0')) == zel::OleString::npos ? text.size() : text.find(ZT('\0')));
  return text.empty() ? CComBSTR() : CComBSTR(text);
}

// A REG_SZ value's text within maxLength characters, else none.
CComBSTR ReadText(HKEY key, const OLECHAR* name, size_t maxLength) {
  DWORD type = REG_NONE, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ || size == 0 || size > TextBytes(maxLength))
    return CComBSTR();
  std::vector<BYTE> data(size);
  if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return CComBSTR();
  return TextOf(data.data(), size, maxLength);
}

// The ticket: a protected blob opened for the current user, or a plain REG_SZ text (then
// *plain is set).
CComBSTR ReadTicket(HKEY key, bool* plain) {
  DWORD type = REG_NONE, size = 0;
  *plain = false;
  if (RegQueryValueExW(key, ZT("tgt"), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return CComBSTR();
  if (type == REG_SZ) {
    *plain = true;
    return ReadText(key, ZT("tgt"), kMaxTicketLength);
  }
  if (type != REG_BINARY || size == 0 || size > kMaxBlobBytes) return CComBSTR();
  std::vector<BYTE> blob(size);
  if (RegQueryValueExW(key, ZT("tgt"), nullptr, &type, blob.data(), &size) != ERROR_SUCCESS ||
      type != REG_BINARY)
    return CComBSTR();
  DATA_BLOB in{size, blob.data()}, out{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return CComBSTR();
  CComBSTR ticket = TextOf(out.pbData, out.cbData, kMaxTicketLength);
  LocalFree(out.pbData);  // zeroes the plain ticket
  return ticket;
}

bool WriteText(HKEY key, const OLECHAR* name, const CComBSTR& text) {
  const OLECHAR* data = text ? text.m_str : ZT("");
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                        (text.Length() + 1) * sizeof(OLECHAR)) == ERROR_SUCCESS;
}

enum class TicketWrite { kProtected, kRemoved, kFailed };

TicketWrite WriteTicket(HKEY key, const CComBSTR& ticket) {
  const OLECHAR* text = ticket ? ticket.m_str : ZT("");
  DATA_BLOB in{static_cast<DWORD>((ticket.Length() + 1) * sizeof(OLECHAR)),
               reinterpret_cast<BYTE*>(const_cast<OLECHAR*>(text))};
  DATA_BLOB out{0, nullptr};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    // Better no ticket at the next start than one anybody can read.
    LONG removed = RegDeleteValueW(key, ZT("tgt"));
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND ? TicketWrite::kRemoved
                                                                       : TicketWrite::kFailed;
  }
  LONG written = RegSetValueExW(key, ZT("tgt"), 0, REG_BINARY, out.pbData, out.cbData);
  LocalFree(out.pbData);
  return written == ERROR_SUCCESS ? TicketWrite::kProtected : TicketWrite::kFailed;
}

// Splits text at every separator, dropping empty pieces.
std::vector<zel::OleStringView> Split(zel::OleStringView text, OLECHAR separator) {
  std::vector<zel::OleStringView> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == zel::OleStringView::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

void AccountState::Clear() {
  loggedIn = false;
  userName.Empty();
  uuid.Empty();
  tgt.Empty();
}

bool AccountState::Keepable() const {
  // The registry reader also stops at a text's first zero.
  auto fits = [](const CComBSTR& text, size_t maxLength) {
    return text.Length() <= maxLength && text.View().find(ZT('\0')) == zel::OleStringView::npos;
  };
  return fits(userName, kMaxAccountNameLength) && fits(uuid, kMaxAccountNameLength) &&
         fits(tgt, kMaxTicketLength);
}

AccountAccess::AccountAccess() : lock_(Shared().lock), state_(Shared().state) {}

void LoadAccountState() {
  SharedAccount& shared = Shared();
  zel::MutexLock guard(shared.lock);
  AccountState& state = shared.state;
  state.Clear();
  state.loginError = false;
  shared.stored = StoredAccount();
  CRegKey key = OpenAccountKey();
  if (!key) return;
  state.userName = ReadText(key.m_hKey, ZT("username"), kMaxAccountNameLength);
  state.uuid = ReadText(key.m_hKey, ZT("uuid"), kMaxAccountNameLength);
  state.tgt = ReadTicket(key.m_hKey, &shared.stored.plainTicket);
  state.loggedIn = state.userName.Length() && state.uuid.Length() && state.tgt.Length();
  shared.stored.userName = state.userName.View();
  shared.stored.uuid = state.uuid.View();
  shared.stored.tgt = state.tgt.View();
}

void SaveAccountState() {
  SharedAccount& shared = Shared();
  zel::MutexLock guard(shared.lock);
  AccountState& state = shared.state;
  StoredAccount& stored = shared.stored;
  const bool nameChanged = state.userName.View() != stored.userName;
  const bool uuidChanged = state.uuid.View() != stored.uuid;
  const bool ticketChanged = state.tgt.View() != stored.tgt || stored.plainTicket;
  if (!nameChanged && !uuidChanged && !ticketChanged) return;
  CRegKey key = OpenAccountKey();
  if (!key) return;
  if (nameChanged && WriteText(key.m_hKey, ZT("username"), state.userName))
    stored.userName = state.userName.View();
  if (uuidChanged && WriteText(key.m_hKey, ZT("uuid"), state.uuid)) stored.uuid = state.uuid.View();
  if (ticketChanged) {
    switch (WriteTicket(key.m_hKey, state.tgt)) {
      case TicketWrite::kProtected:
        stored.tgt = state.tgt.View();
        stored.plainTicket = false;
        break;
      case TicketWrite::kRemoved:
        stored.tgt.clear();
        stored.plainTicket = false;
        break;
      case TicketWrite::kFailed:
        break;
    }
  }
}

bool ParseLoginReply(zel::OleStringView text, AccountState& state) {
  zel::OleStringView candidates[3];  // username, uuid, tgt
  for (zel::OleStringView piece : Split(text, ZT(';'))) {
    // "=" at the end belongs to the value (a ticket's base64 padding); the rest splits as usual.
    size_t padding = piece.size() - (piece.find_last_not_of(ZT('=')) + 1);
    std::vector<zel::OleStringView> parts = Split(piece.substr(0, piece.size() - padding), ZT('='));
    if (parts.size() != 2) continue;
    zel::OleStringView name = parts[0];
    zel::OleStringView value(parts[1].data(), parts[1].size() + padding);
    if (name == ZT("username"))
      candidates[0] = value;
    else if (name == ZT("uuid"))
      candidates[1] = value;
    else if (name == ZT("tgt"))
      candidates[2] = value;
  }
  state.Clear();
  if (candidates[1].empty() || candidates[2].empty()) return false;
  state.loggedIn = true;
  if (!candidates[0].empty()) state.userName = candidates[0];
  state.uuid = candidates[1];
  state.tgt = candidates[2];
  return true;
}
