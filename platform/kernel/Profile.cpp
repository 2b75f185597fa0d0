// Ini files, read afresh on every call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zel/ascii.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ModuleInternal.h"

namespace {

// An ini file is a few kilobytes; anything larger is read only this far.
constexpr size_t kMaxRead = 1 << 20;

// Names and keys keep the file's order, and duplicates stay as entries of their own; lookups take
// the first match.
struct Section {
  zel::OleString name;
  std::vector<std::pair<zel::OleString, zel::OleString>> keys;
};

// An empty file gives an empty string, which is distinct from the null returned for a bad path, a
// file that is not regular or a failed read.
std::optional<std::string> ReadCapped(LPCWSTR fileName) {
  std::string path = ZelNativePath(fileName);
  if (path.empty()) return std::nullopt;
  // Non-blocking, so that a FIFO at that path cannot stall the caller; only regular files count.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string data;
  char chunk[65536];
  for (;;) {
    // Each request is limited to what is left under the cap. The loop returns as soon as the cap
    // is reached, so a longer file is parsed from its first part and its last line may be cut.
    ssize_t n = ::read(fd.get(), chunk, std::min(sizeof(chunk), kMaxRead - data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    data.append(chunk, static_cast<size_t>(n));
    if (n == 0 || data.size() == kMaxRead) return data;
  }
}

// A byte order mark selects UTF-16 of either order; without one the bytes are taken as UTF-8, less
// its own mark if present. FF FE 41 00 gives "A", and an odd last byte of UTF-16 is dropped.
zel::OleString Decode(const std::string& bytes) {
  auto u = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && ((u(0) == 0xFF && u(1) == 0xFE) || (u(0) == 0xFE && u(1) == 0xFF))) {
    bool little = u(0) == 0xFF;
    zel::OleString out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      out.push_back(little ? static_cast<OLECHAR>(u(i) | u(i + 1) << 8)
                           : static_cast<OLECHAR>(u(i) << 8 | u(i + 1)));
    }
    return out;
  }
  size_t start = bytes.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF ? 3 : 0;
  return zel::Utf16(std::string_view(bytes).substr(start));
}

// The result is a view into the caller's text, which must outlive it.
zel::OleStringView Trim(zel::OleStringView s) {
  auto blank = [](OLECHAR c) { return c == ZT(' ') || c == ZT('\t'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Removes one pair of matching quotes. Parse trims before calling this, so blanks inside the
// quotes survive; the size test keeps a lone quote as it is.
zel::OleStringView Unquote(zel::OleStringView v) {
  if (v.size() >= 2 && (v.front() == ZT('"') || v.front() == ZT('\'')) && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return v;
}

std::vector<Section> Parse(zel::OleStringView text) {
  std::vector<Section> sections;
  while (!text.empty()) {
    size_t end = text.find_first_of(ZT("\r\n"));
    zel::OleStringView line = Trim(text.substr(0, end));
    // Only one character of a CR LF pair is removed; the other makes an empty line, which is
    // skipped below.
    text.remove_prefix(end == zel::OleStringView::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ZT(';')) continue;
    if (line.front() == ZT('[')) {
      // Text after the bracket is ignored, and without a closing bracket the name runs to the end
      // of the line.
      size_t close = line.find(ZT(']'));
      sections.push_back(
          {zel::OleString(Trim(line.substr(1, close == line.npos ? line.npos : close - 1))), {}});
      continue;
    }
    if (sections.empty()) continue;  // keys before the first section belong to none
    // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c". A line without one
    // becomes a key with an empty value.
    size_t eq = line.find(ZT('='));
    zel::OleStringView key = Trim(line.substr(0, eq));
    zel::OleStringView value = eq == line.npos ? zel::OleStringView() : Trim(line.substr(eq + 1));
    sections.back().keys.emplace_back(key, Unquote(value));
  }
  return sections;
}

// Stops at b's terminator, so b is never read past its end; the last test rejects a b that is
// longer than a.
bool SameName(zel::OleStringView a, LPCWSTR b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (!b[i] || zel::AsciiLower(a[i]) != zel::AsciiLower(b[i])) return false;
  }
  return b[i] == ZT('\0');
}

// The file's sections, or null with ERROR_FILE_NOT_FOUND when it cannot be read.
std::optional<std::vector<Section>> Load(LPCWSTR fileName) {
  std::optional<std::string> bytes = ReadCapped(fileName);
  if (!bytes) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  // Sections own copies of their texts, so the decoded temporary may go away here.
  return Parse(Decode(*bytes));
}

// The result points into sections and is valid only as long as that vector is. A later section of
// the same name is never reached.
const Section* FindSection(const std::vector<Section>& sections, LPCWSTR name) {
  for (const Section& s : sections) {
    if (SameName(s.name, name)) return &s;
  }
  return nullptr;
}

std::optional<zel::OleString> FindValue(LPCWSTR app, LPCWSTR key, LPCWSTR fileName) {
  if (!app || !key) return std::nullopt;
  std::optional<std::vector<Section>> sections = Load(fileName);
  if (!sections) return std::nullopt;
  const Section* s = FindSection(*sections, app);
  if (!s) return std::nullopt;
  for (const auto& [name, value] : s->keys) {
    if (SameName(name, key)) return value;
  }
  return std::nullopt;
}

// Needs size of at least 1, because size - 1 would wrap at zero. The count returned leaves out the
// terminator, so a cut value returns size - 1.
DWORD CopyValue(zel::OleStringView v, LPWSTR out, DWORD size) {
  size_t n = v.size() < size - 1 ? v.size() : size - 1;
  v.copy(out, n);
  out[n] = ZT('\0');
  return static_cast<DWORD>(n);
}

// Names one after the other, each terminated, the list ended by one more terminator.
DWORD CopyList(const std::vector<zel::OleStringView>& names, LPWSTR out, DWORD size) {
  if (size < 2) {
    out[0] = ZT('\0');
    return 0;
  }
  DWORD at = 0;
  for (zel::OleStringView name : names) {
    // The last place is kept for the list's own terminator. With "ab", "cd" and size 6, the second
    // name would need 3 + 3 > 5, so only "c" is copied, places 4 and 5 are terminated, and 4 is
    // returned.
    if (at + name.size() + 1 > size - 1) {
      // Cut: what fits of this name, then the two terminators. The names before may have
      // filled the buffer up to its last place already.
      DWORD fit = at < size - 2 ? size - 2 - at : 0;
      name.copy(out + at, fit);
      out[size - 2] = ZT('\0');
      out[size - 1] = ZT('\0');
      return size - 2;
    }
    name.copy(out + at, name.size());
    at += static_cast<DWORD>(name.size());
    out[at++] = ZT('\0');
  }
  out[at] = ZT('\0');
  return at;
}

}  // namespace

// The default serves only a missing or empty value; text without leading digits gives 0. "-12abc"
// gives 4294967284, which is -12 as an INT, and larger numbers wrap modulo 2^32.
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
  std::optional<zel::OleString> value = FindValue(lpAppName, lpKeyName, lpFileName);
  if (!value || value->empty()) return static_cast<UINT>(nDefault);
  // Blanks may remain from inside quotes, so the value is trimmed again.
  zel::OleStringView v = Trim(*value);
  bool negative = false;
  if (!v.empty() && (v.front() == ZT('-') || v.front() == ZT('+'))) {
    negative = v.front() == ZT('-');
    v.remove_prefix(1);
  }
  UINT result = 0;
  for (OLECHAR c : v) {
    if (c < ZT('0') || c > ZT('9')) break;
    result = result * 10u + static_cast<UINT>(c - ZT('0'));
  }
  return negative ? 0u - result : result;
}

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                               LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
  // The copy helpers below rely on a size of at least 1.
  if (!lpReturnedString || nSize == 0) return 0;
  // A null section lists all section names, whatever the key; a null key lists that section's
  // keys. The names are views into sections, which must live until CopyList is done.
  if (!lpAppName || !lpKeyName) {
    std::optional<std::vector<Section>> sections = Load(lpFileName);
    std::vector<zel::OleStringView> names;
    if (sections && !lpAppName) {
      for (const Section& s : *sections) names.push_back(s.name);
    } else if (sections) {
      if (const Section* s = FindSection(*sections, lpAppName)) {
        for (const auto& key : s->keys) names.push_back(key.first);
      }
    }
    return CopyList(names, lpReturnedString, nSize);
  }
  std::optional<zel::OleString> value = FindValue(lpAppName, lpKeyName, lpFileName);
  // A key that is present but empty counts as found, so the default is not used.
  if (value) return CopyValue(*value, lpReturnedString, nSize);
  zel::OleStringView fallback = lpDefault ? zel::OleStringView(lpDefault) : ZT("");
  // The default loses its trailing blanks only; leading ones are kept.
  while (!fallback.empty() && (fallback.back() == ZT(' ') || fallback.back() == ZT('\t'))) {
    fallback.remove_suffix(1);
  }
  return CopyValue(fallback, lpReturnedString, nSize);
}
