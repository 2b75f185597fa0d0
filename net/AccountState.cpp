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

// The state and its lock, made on first use. The module's loader makes them while it loads the
// state, so they outlive the save at unload.
struct SharedAccount {
  std::mutex lock;
  AccountState state;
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

// What a stored text may hold: 260 bytes, 129 characters and the terminator.
constexpr DWORD kTextBytes = 260;
// A protected ticket is larger than its text; anything far beyond is no ticket of ours.
constexpr DWORD kMaxBlobBytes = 64 * 1024;

// The text of data, up to its first zero; none when data is empty or longer than kTextBytes.
CComBSTR TextOf(const BYTE* data, DWORD bytes) {
  if (bytes == 0 || bytes > kTextBytes) return CComBSTR();
  zel::OleString text(bytes / sizeof(OLECHAR), ZT('\0'));
  memcpy(text.data(), data, text.size() * sizeof(OLECHAR));
  text.resize(text.find(ZT('\0')) == zel::OleString::npos ? text.size() : text.find(ZT('\0')));
  return text.empty() ? CComBSTR() : CComBSTR(text);
}

CComBSTR ReadText(HKEY key, const OLECHAR* name) {
  BYTE buffer[kTextBytes];
  DWORD type = REG_NONE, size = sizeof buffer;
  if (RegQueryValueExW(key, name, nullptr, &type, buffer, &size) != ERROR_SUCCESS || type != REG_SZ)
    return CComBSTR();
  return TextOf(buffer, size);
}

// The ticket: a protected blob opened for the current user, or a plain REG_SZ text.
CComBSTR ReadTicket(HKEY key) {
  DWORD type = REG_NONE, size = 0;
  if (RegQueryValueExW(key, ZT("tgt"), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return CComBSTR();
  if (type == REG_SZ) return ReadText(key, ZT("tgt"));
  if (type != REG_BINARY || size == 0 || size > kMaxBlobBytes) return CComBSTR();
  std::vector<BYTE> blob(size);
  if (RegQueryValueExW(key, ZT("tgt"), nullptr, &type, blob.data(), &size) != ERROR_SUCCESS ||
      type != REG_BINARY)
    return CComBSTR();
  DATA_BLOB in{size, blob.data()}, out{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return CComBSTR();
  CComBSTR ticket = TextOf(out.pbData, out.cbData);
  LocalFree(out.pbData);  // zeroes the plain ticket
  return ticket;
}

void WriteText(HKEY key, const OLECHAR* name, const CComBSTR& text) {
  const OLECHAR* data = text ? text.m_str : ZT("");
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                 (text.Length() + 1) * sizeof(OLECHAR));
}

void WriteTicket(HKEY key, const CComBSTR& ticket) {
  const OLECHAR* text = ticket ? ticket.m_str : ZT("");
  DATA_BLOB in{static_cast<DWORD>((ticket.Length() + 1) * sizeof(OLECHAR)),
               reinterpret_cast<BYTE*>(const_cast<OLECHAR*>(text))};
  DATA_BLOB out{0, nullptr};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    // Better no ticket at the next start than one anybody can read.
    RegDeleteValueW(key, ZT("tgt"));
    return;
  }
  RegSetValueExW(key, ZT("tgt"), 0, REG_BINARY, out.pbData, out.cbData);
  LocalFree(out.pbData);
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

AccountAccess::AccountAccess() : lock_(Shared().lock), state_(Shared().state) {}

void LoadAccountState() {
  AccountAccess account;
  account->Clear();
  account->loginError = false;
  CRegKey key = OpenAccountKey();
  if (!key) return;
  account->userName = ReadText(key.m_hKey, ZT("username"));
  account->uuid = ReadText(key.m_hKey, ZT("uuid"));
  account->tgt = ReadTicket(key.m_hKey);
  account->loggedIn = account->userName.Length() && account->uuid.Length() && account->tgt.Length();
}

void SaveAccountState() {
  AccountAccess account;
  CRegKey key = OpenAccountKey();
  if (!key) return;
  WriteText(key.m_hKey, ZT("username"), account->userName);
  WriteText(key.m_hKey, ZT("uuid"), account->uuid);
  WriteTicket(key.m_hKey, account->tgt);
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
