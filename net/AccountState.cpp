#include "net/AccountState.h"

#include <atlbase.h>
#include <dpapi.h>
#include <windows.h>
#include <winreg.h>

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
  std::u16string text(bytes / sizeof(char16_t), u'\0');
  memcpy(text.data(), data, text.size() * sizeof(char16_t));
  text.resize(text.find(u'\0') == std::u16string::npos ? text.size() : text.find(u'\0'));
  return text.empty() ? CComBSTR() : CComBSTR(text);
}

CComBSTR ReadText(HKEY key, const char16_t* name) {
  BYTE buffer[kTextBytes];
  DWORD type = REG_NONE, size = sizeof buffer;
  if (RegQueryValueExW(key, name, nullptr, &type, buffer, &size) != ERROR_SUCCESS || type != REG_SZ)
    return CComBSTR();
  return TextOf(buffer, size);
}

// The ticket: a protected blob opened for the current user, or a plain REG_SZ text.
CComBSTR ReadTicket(HKEY key) {
  DWORD type = REG_NONE, size = 0;
  if (RegQueryValueExW(key, u"tgt", nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return CComBSTR();
  if (type == REG_SZ) return ReadText(key, u"tgt");
  if (type != REG_BINARY || size == 0 || size > kMaxBlobBytes) return CComBSTR();
  std::vector<BYTE> blob(size);
  if (RegQueryValueExW(key, u"tgt", nullptr, &type, blob.data(), &size) != ERROR_SUCCESS ||
      type != REG_BINARY)
    return CComBSTR();
  DATA_BLOB in{size, blob.data()}, out{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return CComBSTR();
  CComBSTR ticket = TextOf(out.pbData, out.cbData);
  LocalFree(out.pbData);  // zeroes the plain ticket
  return ticket;
}

void WriteText(HKEY key, const char16_t* name, const CComBSTR& text) {
  const char16_t* data = text ? text.m_str : u"";
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                 (text.Length() + 1) * sizeof(char16_t));
}

void WriteTicket(HKEY key, const CComBSTR& ticket) {
  const char16_t* text = ticket ? ticket.m_str : u"";
  DATA_BLOB in{static_cast<DWORD>((ticket.Length() + 1) * sizeof(char16_t)),
               reinterpret_cast<BYTE*>(const_cast<char16_t*>(text))};
  DATA_BLOB out{0, nullptr};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    // Better no ticket at the next start than one anybody can read.
    RegDeleteValueW(key, u"tgt");
    return;
  }
  RegSetValueExW(key, u"tgt", 0, REG_BINARY, out.pbData, out.cbData);
  LocalFree(out.pbData);
}

// Splits text at every separator, dropping empty pieces.
std::vector<std::u16string_view> Split(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::u16string_view::npos) end = text.size();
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
  account->userName = ReadText(key.m_hKey, u"username");
  account->uuid = ReadText(key.m_hKey, u"uuid");
  account->tgt = ReadTicket(key.m_hKey);
  account->loggedIn = account->userName.Length() && account->uuid.Length() && account->tgt.Length();
}

void SaveAccountState() {
  AccountAccess account;
  CRegKey key = OpenAccountKey();
  if (!key) return;
  WriteText(key.m_hKey, u"username", account->userName);
  WriteText(key.m_hKey, u"uuid", account->uuid);
  WriteTicket(key.m_hKey, account->tgt);
}

bool ParseLoginReply(std::u16string_view text, AccountState& state) {
  std::u16string_view candidates[3];  // username, uuid, tgt
  for (std::u16string_view piece : Split(text, u';')) {
    // "=" at the end belongs to the value (a ticket's base64 padding); the rest splits as usual.
    size_t padding = piece.size() - (piece.find_last_not_of(u'=') + 1);
    std::vector<std::u16string_view> parts = Split(piece.substr(0, piece.size() - padding), u'=');
    if (parts.size() != 2) continue;
    std::u16string_view name = parts[0];
    std::u16string_view value(parts[1].data(), parts[1].size() + padding);
    if (name == u"username")
      candidates[0] = value;
    else if (name == u"uuid")
      candidates[1] = value;
    else if (name == u"tgt")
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
