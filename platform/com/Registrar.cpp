// The registrar: registry scripts parsed into a tree of keys, then applied in one registry
// batch. Syntax and behaviour are described in statreg.h.
#include <atlbase.h>
#include <shlwapi.h>
#include <statreg.h>
#include <windows.h>
#include <zel/ascii.h>
#include <zel/hex.h>
#include <zel/registry.h>
#include <zel/text.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ServerSupport.h"

namespace {

// Turns a registry script into registry changes, or takes them back. RunText tokenizes the text
// and fills in replacements, Parser builds a tree of keys under each hive, and Apply walks that
// tree with RegisterKey or UnregisterKey inside one registry batch. Because parsing ends before
// the first write, a syntax error leaves the registry untouched. Replacements have to be added
// before the run, as they are expanded while tokenizing. The public entry points differ only in
// where the script comes from and in the direction.
HRESULT FromWin32(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(status)); }

// ---- Tokens ------------------------------------------------------------------------------------

enum class TokenKind { Word, Quoted, Open, Close, Equals };

struct Token {
  TokenKind kind;
  zel::OleString raw;   // as written (quotes removed), for keywords
  zel::OleString text;  // with replacements made
};

bool IsBlank(OLECHAR c) { return c == ZT(' ') || c == ZT('\t') || c == ZT('\r') || c == ZT('\n'); }

using Replacements = std::vector<std::pair<zel::OleString, zel::OleString>>;

// "%NAME%" and "%%" inside one token; false for an unknown or unterminated name.
bool Expand(zel::OleStringView in, const Replacements& replacements, zel::OleString* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != ZT('%')) {
      out->push_back(in[i]);
      continue;
    }
    size_t end = in.find(ZT('%'), i + 1);
    if (end == zel::OleStringView::npos) return false;
    zel::OleStringView name = in.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out->push_back(ZT('%'));
    } else {
      const zel::OleString* value = nullptr;
      for (const auto& [key, data] : replacements) {
        if (zel::AsciiEqualsIgnoreCase(key, name)) value = &data;
      }
      if (!value) return false;
      out->append(*value);
    }
    i = end;
  }
  return true;
}

bool Tokenize(zel::OleStringView script, const Replacements& replacements,
              std::vector<Token>* tokens) {
  size_t i = 0;
  while (i < script.size()) {
    if (IsBlank(script[i])) {
      ++i;
      continue;
    }
    Token t;
    if (script[i] == ZT('\'')) {
      t.kind = TokenKind::Quoted;
      for (++i;; ++i) {
        if (i >= script.size()) return false;  // unterminated
        if (script[i] == ZT('\'')) {
          if (i + 1 < script.size() && script[i + 1] == ZT('\'')) {
            t.raw.push_back(ZT('\''));
            ++i;
            continue;
          }
          ++i;
          break;
        }
        t.raw.push_back(script[i]);
      }
    } else {
      size_t start = i;
      while (i < script.size() && !IsBlank(script[i])) ++i;
      t.raw.assign(script.substr(start, i - start));
      t.kind = t.raw == ZT("{")   ? TokenKind::Open
               : t.raw == ZT("}") ? TokenKind::Close
               : t.raw == ZT("=") ? TokenKind::Equals
                                  : TokenKind::Word;
    }
    if (!Expand(t.raw, replacements, &t.text)) return false;
    tokens->push_back(std::move(t));
  }
  return true;
}

// ---- The tree ----------------------------------------------------------------------------------

struct Value {
  zel::OleString name;  // empty: the default value
  DWORD type = REG_SZ;
  // The exact bytes handed to RegSetValueExW, including the terminating null for string types.
  std::vector<BYTE> data;
  bool noRemove = false;
};

// ForceRemove deletes the whole key before creating it and again when unregistering. NoRemove
// keeps the key itself when unregistering, though its children and listed values are still
// processed. Delete acts when registering and does nothing when unregistering.
enum class KeyFlag { None, ForceRemove, NoRemove, Delete };

struct Key {
  zel::OleString name;
  KeyFlag flag = KeyFlag::None;
  // Absent when the script gives the key no "=" part; registering then leaves the default value
  // alone.
  std::optional<Value> defaultValue;
  std::vector<Value> values;
  std::vector<Key> children;
};

struct Root {
  HKEY hive;
  std::vector<Key> children;
};

std::optional<HKEY> HiveOf(zel::OleStringView name) {
  static const struct {
    const OLECHAR* shortName;
    const OLECHAR* longName;
    HKEY hive;
  } hives[] = {
      {ZT("HKCR"), ZT("HKEY_CLASSES_ROOT"), HKEY_CLASSES_ROOT},
      {ZT("HKCU"), ZT("HKEY_CURRENT_USER"), HKEY_CURRENT_USER},
      {ZT("HKLM"), ZT("HKEY_LOCAL_MACHINE"), HKEY_LOCAL_MACHINE},
      {ZT("HKU"), ZT("HKEY_USERS"), HKEY_USERS},
  };
  for (const auto& h : hives) {
    if (zel::AsciiEqualsIgnoreCase(name, h.shortName) ||
        zel::AsciiEqualsIgnoreCase(name, h.longName))
      return h.hive;
  }
  return std::nullopt;
}

bool MakeValue(zel::OleStringView type, zel::OleStringView text, Value* value) {
  if (zel::AsciiEqualsIgnoreCase(type, ZT("s")) || zel::AsciiEqualsIgnoreCase(type, ZT("e"))) {
    value->type = zel::AsciiEqualsIgnoreCase(type, ZT("s")) ? REG_SZ : REG_EXPAND_SZ;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.data());
    value->data.assign(bytes, bytes + text.size() * sizeof(OLECHAR));
    value->data.insert(value->data.end(), sizeof(OLECHAR), 0);
    return true;
  }
  if (zel::AsciiEqualsIgnoreCase(type, ZT("d"))) {
    uint64_t n = 0;
    bool hex = text.size() > 2 && text[0] == ZT('0') && zel::AsciiLower(text[1]) == ZT('x');
    zel::OleStringView digits = hex ? text.substr(2) : text;
    if (digits.empty()) return false;
    for (OLECHAR c : digits) {
      int d = hex ? zel::HexDigitValue(c) : (c >= ZT('0') && c <= ZT('9') ? c - ZT('0') : -1);
      if (d < 0) return false;
      n = n * (hex ? 16 : 10) + static_cast<uint64_t>(d);
      if (n > 0xFFFFFFFFull) return false;
    }
    DWORD dw = static_cast<DWORD>(n);
    value->type = REG_DWORD;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&dw);
    value->data.assign(bytes, bytes + sizeof dw);
    return true;
  }
  if (zel::AsciiEqualsIgnoreCase(type, ZT("b"))) {
    if (text.size() % 2) return false;
    value->type = REG_BINARY;
    value->data.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
      int hi = zel::HexDigitValue(text[i]), lo = zel::HexDigitValue(text[i + 1]);
      if (hi < 0 || lo < 0) return false;
      value->data.push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
  }
  return false;
}

class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  bool ParseScript(std::vector<Root>* roots) {
    while (pos_ < tokens_.size()) {
      const Token& t = tokens_[pos_++];
      std::optional<HKEY> hive = t.kind == TokenKind::Word ? HiveOf(t.raw) : std::nullopt;
      if (!hive || !Accept(TokenKind::Open)) return false;
      Root root{*hive, {}};
      // Null values make a "val" directly under a hive a syntax error.
      if (!ParseBody(&root.children, nullptr)) return false;
      roots->push_back(std::move(root));
    }
    return true;
  }

 private:
  // Keys and values up to the closing brace; values only where there is a key to hold them.
  bool ParseBody(std::vector<Key>* children, std::vector<Value>* values) {
    for (;;) {
      if (pos_ >= tokens_.size()) return false;
      const Token& t = tokens_[pos_++];
      if (t.kind == TokenKind::Close) return true;
      if (t.kind != TokenKind::Word && t.kind != TokenKind::Quoted) return false;
      KeyFlag flag = KeyFlag::None;
      const Token* name = &t;
      if (t.kind == TokenKind::Word) {
        if (zel::AsciiEqualsIgnoreCase(t.raw, ZT("ForceRemove"))) flag = KeyFlag::ForceRemove;
        if (zel::AsciiEqualsIgnoreCase(t.raw, ZT("NoRemove"))) flag = KeyFlag::NoRemove;
        if (zel::AsciiEqualsIgnoreCase(t.raw, ZT("Delete"))) flag = KeyFlag::Delete;
        if (flag != KeyFlag::None) {
          if (pos_ >= tokens_.size()) return false;
          name = &tokens_[pos_++];
        }
      }
      if (name->kind == TokenKind::Word && zel::AsciiEqualsIgnoreCase(name->raw, ZT("val"))) {
        if (!values || (flag != KeyFlag::None && flag != KeyFlag::NoRemove)) return false;
        Value v;
        if (!ParseNamedValue(&v)) return false;
        v.noRemove = flag == KeyFlag::NoRemove;
        values->push_back(std::move(v));
        continue;
      }
      if ((name->kind != TokenKind::Word && name->kind != TokenKind::Quoted) || name->text.empty())
        return false;
      Key key;
      key.name = name->text;
      key.flag = flag;
      if (Accept(TokenKind::Equals)) {
        Value v;
        if (!ParseValueText(&v)) return false;
        key.defaultValue = std::move(v);
      }
      if (Accept(TokenKind::Open) && !ParseBody(&key.children, &key.values)) return false;
      children->push_back(std::move(key));
    }
  }

  bool ParseNamedValue(Value* v) {
    if (pos_ >= tokens_.size()) return false;
    const Token& name = tokens_[pos_++];
    if (name.kind != TokenKind::Word && name.kind != TokenKind::Quoted) return false;
    v->name = name.text;
    return Accept(TokenKind::Equals) && ParseValueText(v);
  }

  bool ParseValueText(Value* v) {
    // Both the type and the text must be present, as in s 'data'.
    if (pos_ + 1 >= tokens_.size()) return false;
    const Token& type = tokens_[pos_++];
    const Token& text = tokens_[pos_++];
    if (type.kind != TokenKind::Word) return false;
    if (text.kind != TokenKind::Word && text.kind != TokenKind::Quoted) return false;
    return MakeValue(type.raw, text.text, v);
  }

  // Moves on only when the kind matches, so callers can use it to probe for optional parts.
  bool Accept(TokenKind kind) {
    if (pos_ < tokens_.size() && tokens_[pos_].kind == kind) {
      ++pos_;
      return true;
    }
    return false;
  }

  const std::vector<Token>& tokens_;
  size_t pos_ = 0;
};

// ---- Applying the tree -------------------------------------------------------------------------

LSTATUS DeleteTree(HKEY parent, const zel::OleString& name) {
  LSTATUS r = SHDeleteKeyW(parent, name.c_str());
  return r == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : r;
}

LSTATUS SetValue(HKEY key, const Value& v) {
  // A null name addresses the key's default value.
  return RegSetValueExW(key, v.name.empty() ? nullptr : v.name.c_str(), 0, v.type,
                        v.data.empty() ? nullptr : v.data.data(),
                        static_cast<DWORD>(v.data.size()));
}

LSTATUS RegisterKey(HKEY parent, const Key& k) {
  if (k.flag == KeyFlag::Delete) return DeleteTree(parent, k.name);
  if (k.flag == KeyFlag::ForceRemove) {
    // If the old tree cannot be removed, the key is not created on top of its remains.
    if (LSTATUS r = DeleteTree(parent, k.name)) return r;
  }
  CRegKey key;
  LSTATUS r = RegCreateKeyExW(parent, k.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key.m_hKey, nullptr);
  if (r) return r;
  // Values are written before children, and the first failure ends the walk; RunText then takes
  // back what was written.
  if (k.defaultValue && (r = SetValue(key.m_hKey, *k.defaultValue))) return r;
  for (const Value& v : k.values) {
    if ((r = SetValue(key.m_hKey, v))) return r;
  }
  for (const Key& child : k.children) {
    if ((r = RegisterKey(key.m_hKey, child))) return r;
  }
  return ERROR_SUCCESS;
}

// Goes on after a failure, so that as much as possible is removed; gives the first failure.
LSTATUS UnregisterKey(HKEY parent, const Key& k) {
  if (k.flag == KeyFlag::Delete) return ERROR_SUCCESS;
  if (k.flag == KeyFlag::ForceRemove) return DeleteTree(parent, k.name);
  CRegKey key;
  LSTATUS r = RegOpenKeyExW(parent, k.name.c_str(), 0, KEY_ALL_ACCESS, &key.m_hKey);
  if (r == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (r) return r;
  LSTATUS first = ERROR_SUCCESS;
  auto note = [&first](LSTATUS s) {
    if (s && s != ERROR_FILE_NOT_FOUND && !first) first = s;
  };
  for (const Key& child : k.children) note(UnregisterKey(key.m_hKey, child));
  for (const Value& v : k.values) {
    if (!v.noRemove) note(RegDeleteValueW(key.m_hKey, v.name.empty() ? nullptr : v.name.c_str()));
  }
  if (k.flag == KeyFlag::NoRemove) return first;
  OLECHAR name[256];
  DWORD size = 256;
  bool empty = RegEnumKeyExW(key.m_hKey, 0, name, &size, nullptr, nullptr, nullptr, nullptr) ==
               ERROR_NO_MORE_ITEMS;
  key.Close();
  if (empty) note(RegDeleteKeyW(parent, k.name.c_str()));
  return first;
}

LSTATUS Apply(const std::vector<Root>& roots, bool doRegister) {
  LSTATUS first = ERROR_SUCCESS;
  for (const Root& root : roots) {
    for (const Key& k : root.children) {
      LSTATUS r = doRegister ? RegisterKey(root.hive, k) : UnregisterKey(root.hive, k);
      if (r && !first) first = r;
      // Registering stops at the first failure so it can be rolled back, while unregistering goes
      // on to the remaining keys and reports the first failure at the end.
      if (r && doRegister) return r;
    }
  }
  return first;
}

}  // namespace

HRESULT CRegObject::AddReplacement(LPCOLESTR key, LPCOLESTR item) {
  // An empty name could never be used, because "%%" already means a percent sign.
  if (!key || !item || !*key) return E_INVALIDARG;
  for (auto& [name, data] : replacements_) {
    // Names are unique regardless of ASCII case, so adding "module" after "MODULE" changes the
    // existing entry.
    if (zel::AsciiEqualsIgnoreCase(name, key)) {
      data = item;
      return S_OK;
    }
  }
  replacements_.emplace_back(key, item);
  return S_OK;
}

HRESULT CRegObject::ClearReplacements() {
  replacements_.clear();
  return S_OK;
}

HRESULT CRegObject::RunText(LPCOLESTR data, bool doRegister) {
  if (!data) return E_INVALIDARG;
  zel::OleStringView script(data);
  if (!script.empty() && script[0] == ZT('\xFEFF')) script.remove_prefix(1);
  std::vector<Token> tokens;
  std::vector<Root> roots;
  if (!Tokenize(script, replacements_, &tokens) || !Parser(tokens).ParseScript(&roots))
    return DISP_E_EXCEPTION;
  ZelRegistryBeginBatch();
  LSTATUS r = Apply(roots, doRegister);
  if (r && doRegister) Apply(roots, false);  // take back what the failed run wrote
  LSTATUS committed = ZelRegistryEndBatch();
  if (r) return FromWin32(r);
  return committed ? FromWin32(committed) : S_OK;
}

HRESULT CRegObject::RunResource(LPCOLESTR resFileName, LPCWSTR id, LPCOLESTR szType,
                                bool doRegister) {
  if (!resFileName || !szType) return E_INVALIDARG;
  HMODULE module = LoadLibraryW(resFileName);
  if (!module) return FromWin32(static_cast<LSTATUS>(GetLastError()));
  std::unique_ptr<std::remove_pointer_t<HMODULE>, BOOL(WINAPI*)(HMODULE)> owner(module,
                                                                                FreeLibrary);
  zel::OleString text;
  if (!zel::com::ReadTextResource(module, id, szType, &text))
    return FromWin32(static_cast<LSTATUS>(GetLastError()));
  return RunText(text.c_str(), doRegister);
}

HRESULT CRegObject::StringRegister(LPCOLESTR data) { return RunText(data, true); }
HRESULT CRegObject::StringUnregister(LPCOLESTR data) { return RunText(data, false); }

HRESULT CRegObject::ResourceRegister(LPCOLESTR resFileName, UINT nID, LPCOLESTR szType) {
  // MAKEINTRESOURCEW carries the number in a pointer, which lets numeric and named resources share
  // RunResource.
  return RunResource(resFileName, MAKEINTRESOURCEW(nID), szType, true);
}
HRESULT CRegObject::ResourceUnregister(LPCOLESTR resFileName, UINT nID, LPCOLESTR szType) {
  return RunResource(resFileName, MAKEINTRESOURCEW(nID), szType, false);
}
HRESULT CRegObject::ResourceRegisterSz(LPCOLESTR resFileName, LPCOLESTR szID, LPCOLESTR szType) {
  return RunResource(resFileName, szID, szType, true);
}
HRESULT CRegObject::ResourceUnregisterSz(LPCOLESTR resFileName, LPCOLESTR szID, LPCOLESTR szType) {
  return RunResource(resFileName, szID, szType, false);
}
