// zelhost reg: reads and changes the registry in the manner of the Windows reg command.
//
//   zelhost reg query KEY [/v NAME | /ve] [/s]
//   zelhost reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   zelhost reg delete KEY [/v NAME | /ve] [/f]
//
// KEY is a hive (HKCU, HKLM, HKCR, HKU or their full names, any case) and a path below it.
// Everything is checked before anything is written; errors go to stderr as "ERROR: ..." with
// exit code 2 for a command line that is wrong, 1 for what the registry refused or lacks (and a
// change the user did not confirm).
#include <atlbase.h>
#include <shlwapi.h>
#include <strings.h>
#include <windows.h>
#include <zel/hex.h>
#include <zel/registry.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Commands.h"

namespace {

// Both limits count UTF-16 units without the terminator, so the buffers in Subkeys and PrintValues
// are one unit larger.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr const char* kNotFound =
    "The system was unable to find the specified registry key or value.";
constexpr const char* kUsage =
    "usage:\n"
    "  zelhost reg query KEY [/v NAME | /ve] [/s]\n"
    "  zelhost reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  zelhost reg delete KEY [/v NAME | /ve] [/f]\n"
    "\n"
    "  KEY    HIVE[\\PATH], HIVE one of HKCU, HKLM, HKCR, HKU (or HKEY_CURRENT_USER, ...)\n"
    "  /v     the value NAME; /ve the default value; neither: the key itself (query: all its\n"
    "         values and subkeys)\n"
    "  /s     query the whole subtree (with /v or /ve: search it for that value)\n"
    "  /t     REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY\n"
    "  /d     the data: text; for REG_MULTI_SZ strings separated by \\0; for REG_DWORD and\n"
    "         REG_QWORD a number, decimal or 0x hexadecimal; for REG_BINARY hex digits\n"
    "  /f     no question before overwriting or deleting\n";

struct Hive {
  const char* shortName;
  const char* longName;
  HKEY key;
};
const Hive kHives[] = {
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKU", "HKEY_USERS", HKEY_USERS},
};

struct Type {
  const char* name;
  DWORD type;
};
// Read in both directions: /t looks up a name, TypeName a number. REG_NONE is here for printing
// only, since /t refuses it.
const Type kTypes[] = {
    {"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_QWORD", REG_QWORD},
};

int Error(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

// A command line that is wrong.
int UsageError(const std::string& message) {
  Error(message);
  return 2;
}

int SyntaxError(const std::string& detail) {
  return UsageError("Invalid syntax. " + detail + "\nType \"zelhost reg /?\" for usage.");
}

std::string StatusMessage(LSTATUS status) {
  switch (status) {
    case ERROR_FILE_NOT_FOUND:
      return kNotFound;
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_KEY_DELETED:
      return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case ERROR_BADDB:
      return "The configuration registry database is corrupt.";
    case ERROR_CANTOPEN:
      return "The configuration registry key could not be opened.";
    case ERROR_CANTWRITE:
      return "The configuration registry key could not be written.";
    default:
      return "The registry call failed with error " + std::to_string(status) + ".";
  }
}

std::optional<zel::OleString> Widen(std::string_view text) {
  if (text.empty()) return zel::OleString();
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                              static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  zel::OleString out(static_cast<size_t>(n), ZT('\0'));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

struct KeyName {
  HKEY hive = nullptr;
  zel::OleString path;  // below the hive, without a trailing backslash
  std::string display;  // the full name as printed
};

std::optional<KeyName> ParseKey(const std::string& text) {
  size_t slash = text.find('\\');
  std::string hiveName = text.substr(0, slash);
  KeyName key;
  for (const Hive& hive : kHives) {
    if (strcasecmp(hiveName.c_str(), hive.shortName) == 0 ||
        strcasecmp(hiveName.c_str(), hive.longName) == 0) {
      key.hive = hive.key;
      key.display = hive.longName;
    }
  }
  if (!key.hive) return std::nullopt;
  std::string rest = slash == std::string::npos ? "" : text.substr(slash + 1);
  if (!rest.empty() && rest.back() == '\\') rest.pop_back();
  std::optional<zel::OleString> path = Widen(rest);
  if (!path) return std::nullopt;
  for (size_t start = 0; !path->empty() && start <= path->size();) {
    size_t end = path->find(ZT('\\'), start);
    if (end == zel::OleString::npos) end = path->size();
    if (end == start || end - start > kMaxKeyName) return std::nullopt;
    start = end + 1;
  }
  key.path = *path;
  if (!rest.empty()) key.display += "\\" + rest;
  return key;
}

struct Options {
  enum Operation { kQuery, kAdd, kDelete } operation = kQuery;
  KeyName key;
  std::optional<zel::OleString> value;  // /v NAME, or "" for /ve
  bool recurse = false;
  bool force = false;
  DWORD type = REG_SZ;
  std::optional<std::string> data;
};

const char* TypeName(DWORD type) {
  for (const Type& t : kTypes)
    if (t.type == type) return t.name;
  return "REG_UNKNOWN";
}

// Turns /d into the bytes stored for the type; nullopt when the text does not fit the type.
std::optional<std::vector<BYTE>> Encode(DWORD type, const std::string& data, std::string* error) {
  std::vector<BYTE> out;
  auto appendText = [&out](const zel::OleString& text) {
    const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
    out.insert(out.end(), p, p + (text.size() + 1) * sizeof(OLECHAR));
  };
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ: {
      std::optional<zel::OleString> text = Widen(data);
      if (!text) {
        *error = "The data is not valid UTF-8.";
        return std::nullopt;
      }
      if (type != REG_MULTI_SZ) {
        appendText(*text);
        return out;
      }
      // Strings separated by the two characters \0; the list ends with an empty string.
      for (size_t start = 0; !text->empty();) {
        size_t sep = text->find(ZT("\\0"), start);
        appendText(text->substr(start, sep - start));
        if (sep == zel::OleString::npos) break;
        start = sep + 2;
      }
      appendText(ZT(""));
      return out;
    }
    case REG_DWORD:
    case REG_QWORD: {
      const bool hex = data.size() > 2 && data[0] == '0' && (data[1] == 'x' || data[1] == 'X');
      const uint64_t limit = type == REG_DWORD ? 0xFFFFFFFFull : ~0ull;
      const unsigned base = hex ? 16 : 10;
      uint64_t n = 0;
      bool ok = !data.empty();
      for (size_t i = hex ? 2 : 0; ok && i < data.size(); ++i) {
        char c = data[i];
        int digit = hex ? zel::HexDigitValue(c) : c >= '0' && c <= '9' ? c - '0' : -1;
        ok = digit >= 0 && n <= (limit - static_cast<unsigned>(digit)) / base;
        if (ok) n = n * base + static_cast<unsigned>(digit);
      }
      if (!ok) {
        *error = std::string(
                     "Invalid syntax. Specify a valid numeric value for '/d': decimal or "
                     "0x hexadecimal, at most ") +
                 (type == REG_DWORD ? "0xffffffff." : "0xffffffffffffffff.");
        return std::nullopt;
      }
      for (size_t i = 0; i < (type == REG_DWORD ? 4u : 8u); ++i)
        out.push_back(static_cast<BYTE>(n >> (8 * i)));
      return out;
    }
    case REG_BINARY: {
      bool ok = data.size() % 2 == 0;
      for (size_t i = 0; ok && i < data.size(); i += 2) {
        int high = zel::HexDigitValue(data[i]), low = zel::HexDigitValue(data[i + 1]);
        ok = high >= 0 && low >= 0;
        if (ok) out.push_back(static_cast<BYTE>(high * 16 + low));
      }
      if (!ok) {
        *error = "Invalid syntax. Specify '/d' for REG_BINARY as pairs of hexadecimal digits.";
        return std::nullopt;
      }
      return out;
    }
    default:
      *error = "Invalid type.";
      return std::nullopt;
  }
}

std::string Text(const std::vector<BYTE>& data, size_t from, size_t* end) {
  zel::OleString text;
  size_t i = from;
  for (; i + 1 < data.size(); i += 2) {
    OLECHAR c = static_cast<OLECHAR>(data[i] | (data[i + 1] << 8));
    if (c == ZT('\0')) break;
    text.push_back(c);
  }
  *end = i + 2;
  return zel::Utf8(text);
}

// Shows text as it is, lists joined by \0 and numbers as 0x hexadecimal. A REG_DWORD that is not 4
// bytes long, or a REG_QWORD that is not 8, falls through to the hex digits used for the other
// types.
std::string FormatData(DWORD type, const std::vector<BYTE>& data) {
  size_t end = 0;
  if (type == REG_SZ || type == REG_EXPAND_SZ) return Text(data, 0, &end);
  if (type == REG_MULTI_SZ) {
    std::string out;
    for (size_t at = 0; at + 1 < data.size();) {
      std::string item = Text(data, at, &end);
      // An empty item closes the list. For "a" and "b" the items start at bytes 0 and 4, and the
      // empty one at byte 8 ends the loop.
      if (item.empty()) break;
      out += (out.empty() ? "" : "\\0") + item;
      at = end;
    }
    return out;
  }
  if ((type == REG_DWORD && data.size() == 4) || (type == REG_QWORD && data.size() == 8)) {
    uint64_t n = 0;
    for (size_t i = 0; i < data.size(); ++i) n |= static_cast<uint64_t>(data[i]) << (8 * i);
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, n);
    return buffer;
  }
  std::string hex;
  for (BYTE b : data) {
    char buffer[3];
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    hex += buffer;
  }
  return hex;
}

std::string ValueLine(zel::OleStringView name, DWORD type, const std::vector<BYTE>& data) {
  return "    " + (name.empty() ? std::string("(Default)") : zel::Utf8(name)) + "    " +
         TypeName(type) + "    " + FormatData(type, data) + "\n";
}

LSTATUS ReadValue(HKEY key, const zel::OleString& name, DWORD* type, std::vector<BYTE>* data) {
  for (;;) {
    DWORD size = 0;
    LSTATUS r = RegQueryValueExW(key, name.c_str(), nullptr, type, nullptr, &size);
    if (r != ERROR_SUCCESS) return r;
    data->resize(size);
    r = RegQueryValueExW(key, name.c_str(), nullptr, type, data->data(), &size);
    if (r == ERROR_MORE_DATA) continue;  // it grew in between
    data->resize(size);
    return r;
  }
}

// Prints every value of a key, in enumeration order.
void PrintValues(HKEY key) {
  zel::OleString name(kMaxValueName + 1, ZT('\0'));
  std::vector<BYTE> data;
  for (DWORD i = 0;; ++i) {
    DWORD count = static_cast<DWORD>(name.size()), type = 0, size = 0;
    if (RegEnumValueW(key, i, name.data(), &count, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      break;
    zel::OleString valueName(name.data(), count);
    if (ReadValue(key, valueName, &type, &data) == ERROR_SUCCESS)
      std::fputs(ValueLine(valueName, type, data).c_str(), stdout);
  }
}

std::vector<zel::OleString> Subkeys(HKEY key) {
  std::vector<zel::OleString> names;
  OLECHAR name[kMaxKeyName + 1];
  for (DWORD i = 0;; ++i) {
    DWORD count = kMaxKeyName + 1;
    if (RegEnumKeyExW(key, i, name, &count, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name, count);
  }
  return names;
}

// Visits a key and its subtree, parents before children, subkeys in enumeration order.
void Walk(HKEY key, const std::string& display,
          const std::function<void(HKEY, const std::string&)>& visit) {
  visit(key, display);
  for (const zel::OleString& name : Subkeys(key)) {
    CRegKey sub;
    if (RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &sub.m_hKey) == ERROR_SUCCESS)
      Walk(sub, display + "\\" + zel::Utf8(name), visit);
  }
}

int Query(const Options& o) {
  CRegKey key;
  LSTATUS r = RegOpenKeyExW(o.key.hive, o.key.path.c_str(), 0, KEY_READ, &key.m_hKey);
  if (r != ERROR_SUCCESS) return Error(StatusMessage(r));
  DWORD type = 0;
  std::vector<BYTE> data;
  if (o.value && !o.recurse) {
    r = ReadValue(key, *o.value, &type, &data);
    if (r != ERROR_SUCCESS) return Error(StatusMessage(r));
    std::printf("\n%s\n%s\n", o.key.display.c_str(), ValueLine(*o.value, type, data).c_str());
    return 0;
  }
  if (o.value) {
    int matches = 0;
    Walk(key, o.key.display, [&](HKEY k, const std::string& display) {
      if (ReadValue(k, *o.value, &type, &data) != ERROR_SUCCESS) return;
      std::printf("\n%s\n%s", display.c_str(), ValueLine(*o.value, type, data).c_str());
      ++matches;
    });
    if (matches == 0) return Error(kNotFound);
    std::printf("\nEnd of search: %d match(es) found.\n", matches);
    return 0;
  }
  std::printf("\n");
  if (o.recurse) {
    Walk(key, o.key.display, [](HKEY k, const std::string& display) {
      std::printf("%s\n", display.c_str());
      PrintValues(k);
      std::printf("\n");
    });
    return 0;
  }
  std::printf("%s\n", o.key.display.c_str());
  PrintValues(key);
  std::printf("\n");
  for (const zel::OleString& name : Subkeys(key))
    std::printf("%s\\%s\n", o.key.display.c_str(), zel::Utf8(name).c_str());
  return 0;
}

// Asks on the terminal; anything but yes (or no answer at all) is no.
bool Confirm(const std::string& question) {
  std::printf("%s (Yes/No)? ", question.c_str());
  // The question ends without a newline, so it could stay in the buffer while fgets waits.
  std::fflush(stdout);
  char answer[64];
  // At end of input the answer becomes empty, which counts as no.
  if (!std::fgets(answer, sizeof answer, stdin)) answer[0] = '\0';
  answer[std::strcspn(answer, "\r\n")] = '\0';
  if (strcasecmp(answer, "y") == 0 || strcasecmp(answer, "yes") == 0) return true;
  std::printf("The operation was canceled by the user.\n");
  return false;
}

std::string ValueDisplay(const zel::OleString& name) {
  return name.empty() ? "(Default)" : zel::Utf8(name);
}

int Add(const Options& o) {
  std::vector<BYTE> bytes;
  if (o.value) {
    std::string error;
    std::optional<std::vector<BYTE>> encoded = Encode(o.type, o.data.value_or(""), &error);
    if (!encoded) return UsageError(error);
    bytes = std::move(*encoded);
  }
  if (o.value && !o.force) {
    CRegKey existing;
    DWORD size = 0;
    if (RegOpenKeyExW(o.key.hive, o.key.path.c_str(), 0, KEY_READ, &existing.m_hKey) ==
            ERROR_SUCCESS &&
        RegQueryValueExW(existing, o.value->c_str(), nullptr, nullptr, nullptr, &size) ==
            ERROR_SUCCESS &&
        !Confirm("Value " + ValueDisplay(*o.value) + " exists, overwrite"))
      return 1;
  }
  CRegKey key;
  LSTATUS r = RegCreateKeyExW(o.key.hive, o.key.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key.m_hKey, nullptr);
  if (r == ERROR_SUCCESS && o.value)
    r = RegSetValueExW(key, o.value->c_str(), 0, o.type, bytes.data(),
                       static_cast<DWORD>(bytes.size()));
  return r == ERROR_SUCCESS ? 0 : Error(StatusMessage(r));
}

// Opens the key first, so a missing key is reported before any question. With a value only that
// value goes; without one SHDeleteKeyW removes the key and its whole subtree.
int Delete(const Options& o) {
  CRegKey key;
  LSTATUS r = RegOpenKeyExW(o.key.hive, o.key.path.c_str(), 0, KEY_ALL_ACCESS, &key.m_hKey);
  if (r != ERROR_SUCCESS) return Error(StatusMessage(r));
  if (o.value) {
    DWORD size = 0;
    r = RegQueryValueExW(key, o.value->c_str(), nullptr, nullptr, nullptr, &size);
    if (r != ERROR_SUCCESS) return Error(StatusMessage(r));
    if (!o.force && !Confirm("Delete the registry value " + ValueDisplay(*o.value))) return 1;
    r = RegDeleteValueW(key, o.value->c_str());
  } else {
    if (!o.force && !Confirm("Permanently delete the registry key " + o.key.display)) return 1;
    r = SHDeleteKeyW(o.key.hive, o.key.path.c_str());
  }
  return r == ERROR_SUCCESS ? 0 : Error(StatusMessage(r));
}

// Takes either prefix and any case, so /v, -v and /V are the same. An empty argument fails at the
// first test, before arg + 1 is compared.
bool Is(const char* arg, const char* option) {
  return (arg[0] == '/' || arg[0] == '-') && strcasecmp(arg + 1, option) == 0;
}

}  // namespace

int RegCommand(int argc, char** argv) {
  if (argc < 1) return SyntaxError("No operation given.");
  if (Is(argv[0], "?") || (argc > 1 && Is(argv[1], "?"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  if (strcasecmp(argv[0], "query") == 0)
    o.operation = Options::kQuery;
  else if (strcasecmp(argv[0], "add") == 0)
    o.operation = Options::kAdd;
  else if (strcasecmp(argv[0], "delete") == 0)
    o.operation = Options::kDelete;
  else
    return SyntaxError("Unknown operation \"" + std::string(argv[0]) + "\".");
  if (argc < 2 || argv[1][0] == '/' || argv[1][0] == '-') return SyntaxError("KEY is missing.");
  std::optional<KeyName> key = ParseKey(argv[1]);
  if (!key)
    return UsageError(
        "Invalid key name. A key is HKCU, HKLM, HKCR or HKU and a path of names of 1 to " +
        std::to_string(kMaxKeyName) + " characters separated by backslashes.");
  o.key = std::move(*key);

  bool typeGiven = false, valueGiven = false;
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    const bool adding = o.operation == Options::kAdd;
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (Is(arg, "v") || Is(arg, "ve")) {
      if (valueGiven) return SyntaxError("Give one /v or /ve.");
      valueGiven = true;
      const char* name = Is(arg, "ve") ? "" : next();
      if (!name) return SyntaxError("/v needs a value name.");
      std::optional<zel::OleString> wide = Widen(name);
      if (!wide) return UsageError("Invalid value name: it is not valid UTF-8.");
      if (wide->size() > kMaxValueName)
        return UsageError("Invalid value name: a value name has at most " +
                          std::to_string(kMaxValueName) + " characters.");
      o.value = std::move(*wide);
    } else if (Is(arg, "s") && o.operation == Options::kQuery && !o.recurse) {
      o.recurse = true;
    } else if (Is(arg, "f") && o.operation != Options::kQuery && !o.force) {
      o.force = true;
    } else if (Is(arg, "t") && adding && !typeGiven) {
      typeGiven = true;
      const char* name = next();
      if (!name) return SyntaxError("/t needs a type.");
      const Type* found = nullptr;
      for (const Type& t : kTypes)
        if (strcasecmp(name, t.name) == 0 && t.type != REG_NONE) found = &t;
      if (!found)
        return UsageError("Invalid type \"" + std::string(name) +
                          "\". Use REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD or "
                          "REG_BINARY.");
      o.type = found->type;
    } else if (Is(arg, "d") && adding && !o.data) {
      const char* data = next();
      if (!data) return SyntaxError("/d needs data.");
      o.data = data;
    } else {
      return SyntaxError("Unexpected \"" + std::string(arg) + "\".");
    }
  }
  if ((typeGiven || o.data) && !o.value) return SyntaxError("/t and /d need /v or /ve.");
  if (o.operation == Options::kDelete && !o.value && o.key.path.empty())
    return UsageError("Invalid key name. A hive cannot be deleted.");

  // One snapshot for a query; for a change, its key and value commit together.
  ZelRegistryBeginBatch();
  int code = o.operation == Options::kQuery ? Query(o)
             : o.operation == Options::kAdd ? Add(o)
                                            : Delete(o);
  LSTATUS end = ZelRegistryEndBatch();
  if (code != 0) return code;
  if (end != ERROR_SUCCESS) return Error(StatusMessage(end));
  if (o.operation != Options::kQuery) std::printf("The operation completed successfully.\n");
  return 0;
}
