/*
 * Parses web addresses into Url records, resolves references against a base and writes the result
 * back as text. Parsing and resolving both strip stray blanks and look for a scheme; ParseAbsolute
 * then picks a route by scheme and leading slashes, while ResolveUrl copies the base and
 * overwrites what the reference replaces. Characters are encoded and dot segments dropped while a
 * record is filled, so Serialize merely joins the stored parts. The scheme has to be set before
 * the rest is parsed, because it decides on backslashes, host case, default port and query
 * encoding.
 */
#include "Url.h"

#include <zel/ascii.h>
#include <zel/hex.h>
#include <zel/text.h>

#include <cstdint>
#include <vector>

namespace zel::dom {
namespace {

bool IsAlpha(OLECHAR c) { return (c >= ZT('a') && c <= ZT('z')) || (c >= ZT('A') && c <= ZT('Z')); }
bool IsDigit(OLECHAR c) { return c >= ZT('0') && c <= ZT('9'); }

// Expects a lower-case scheme. The -1 for an unlisted scheme cannot equal a parsed port, so
// ParseAuthority keeps an explicit port there.
int DefaultPort(zel::OleStringView scheme) {
  if (scheme == ZT("http") || scheme == ZT("ws")) return 80;
  if (scheme == ZT("https") || scheme == ZT("wss")) return 443;
  if (scheme == ZT("ftp")) return 21;
  return -1;
}

bool IsSpecialScheme(zel::OleStringView scheme) {
  return DefaultPort(scheme) > 0 || scheme == ZT("file");
}

// The part of an address being written; it picks the characters NeedsEncoding escapes on top of
// those it escapes everywhere.
enum class Set { kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// True for a character that must be written as %XX in the given part. "%" is in no set, so an
// escape already in the input passes unchanged: "%20" stays "%20" and does not become "%2520".
bool NeedsEncoding(char32_t c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (c == ' ' || c == '"' || c == '<' || c == '>') return true;
  switch (set) {
    case Set::kFragment:
      return c == '`';
    case Set::kQuery:
      return c == '#';
    case Set::kSpecialQuery:
      return c == '#' || c == '\'';
    case Set::kPath:
      return c == '#' || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::kUserinfo:
      return c == '#' || c == '?' || c == '`' || c == '{' || c == '}' || c == '/' || c == ':' ||
             c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// Appends to out without clearing it, so callers empty a field first or build on it. A character
// that needs it goes out as its UTF-8 bytes, one escape per byte: U+00E9 gives C3 A9 and is
// written "%C3%A9".
void AppendEncoded(zel::OleStringView text, Set set, zel::OleString* out) {
  static const OLECHAR kHex[] = ZT("0123456789ABCDEF");
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A surrogate pair is joined into one code point first, since UTF-8 has no form for the
    // halves: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (!NeedsEncoding(c, set)) {
      out->push_back(static_cast<OLECHAR>(c));
      continue;
    }
    uint8_t bytes[4];
    int n;
    if (c < 0x80) {
      bytes[0] = static_cast<uint8_t>(c);
      n = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
      bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
      bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
      bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 4;
    }
    for (int k = 0; k < n; ++k) {
      out->push_back(ZT('%'));
      out->push_back(kHex[bytes[k] >> 4]);
      out->push_back(kHex[bytes[k] & 0xF]);
    }
  }
}

// The escaped spelling counts as a dot too, because AppendEncoded keeps existing escapes and "%2e"
// would otherwise remain as a segment.
bool IsSingleDot(zel::OleStringView s) {
  return s == ZT(".") || AsciiEqualsIgnoreCase(s, ZT("%2e"));
}
bool IsDoubleDot(zel::OleStringView s) {
  return s == ZT("..") || AsciiEqualsIgnoreCase(s, ZT(".%2e")) ||
         AsciiEqualsIgnoreCase(s, ZT("%2e.")) || AsciiEqualsIgnoreCase(s, ZT("%2e%2e"));
}

// A hierarchical path ("/a/./b/../c") with dot segments removed and characters encoded.
zel::OleString NormalizePath(zel::OleStringView path, bool special) {
  // Segments act as a stack: a plain one is pushed, ".." pops one. "/a/./b/../c" pushes a, skips
  // ".", pushes b, pops it, pushes c and yields "/a/c".
  std::vector<zel::OleString> segments;
  size_t start = 0;
  if (!path.empty() && (path[0] == ZT('/') || (special && path[0] == ZT('\\')))) start = 1;
  bool endsInSlash = false;
  while (true) {
    size_t end = start;
    while (end < path.size() && path[end] != ZT('/') && !(special && path[end] == ZT('\\'))) ++end;
    zel::OleStringView seg = path.substr(start, end - start);
    bool last = end >= path.size();
    if (IsDoubleDot(seg)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the very end names a directory, so the slash is kept: "/a/b/.." gives
      // "/a/", not "/a".
      endsInSlash = last;
    } else if (IsSingleDot(seg)) {
      endsInSlash = last;
    } else {
      zel::OleString encoded;
      AppendEncoded(seg, Set::kPath, &encoded);
      segments.push_back(std::move(encoded));
      endsInSlash = false;
    }
    if (last) break;
    start = end + 1;
  }
  zel::OleString out;
  for (auto& s : segments) {
    out.push_back(ZT('/'));
    out += s;
  }
  if (endsInSlash || out.empty()) out.push_back(ZT('/'));
  return out;
}

// The part of a path up to and including its last "/".
zel::OleStringView Directory(zel::OleStringView path) {
  size_t slash = path.rfind(ZT('/'));
  return slash == zel::OleStringView::npos ? zel::OleStringView() : path.substr(0, slash + 1);
}

// Writes host only on success. An empty text is accepted here; ParseAuthority decides which
// schemes may go without a host.
bool ParseHost(zel::OleStringView text, bool special, zel::OleString* host) {
  if (!text.empty() && text[0] == ZT('[')) {
    if (text.back() != ZT(']') || text.size() < 3) return false;
    for (OLECHAR c : text.substr(1, text.size() - 2))
      if (!(IsDigit(c) || (AsciiLower(c) >= ZT('a') && AsciiLower(c) <= ZT('f')) || c == ZT(':') ||
            c == ZT('.')))
        return false;
    *host = AsciiLower(text);
    return true;
  }
  for (OLECHAR c : text) {
    if (c <= 0x20 || c == ZT('#') || c == ZT('/') || c == ZT(':') || c == ZT('<') || c == ZT('>') ||
        c == ZT('?') || c == ZT('@') || c == ZT('[') || c == ZT('\\') || c == ZT(']') ||
        c == ZT('^') || c == ZT('|') || c == 0x7F)
      return false;
  }
  *host = special ? AsciiLower(text) : zel::OleString(text);
  return true;
}

// Splits "userinfo@host:port" into the url's fields.
bool ParseAuthority(zel::OleStringView auth, Url* url) {
  const bool special = url->IsSpecial();
  // The last "@" ends the user part, since a password may contain one: in "u:a@b@host" the host is
  // "host" and the inner "@" is encoded as "%40".
  size_t at = auth.rfind(ZT('@'));
  if (at != zel::OleStringView::npos) {
    // A user name and a password: the first ":" parts them and stays as written; each part is
    // encoded on its own, so that "user:pw@" keeps its meaning (and its text).
    zel::OleStringView info = auth.substr(0, at);
    size_t colon = info.find(ZT(':'));
    url->userinfo.clear();
    AppendEncoded(info.substr(0, colon), Set::kUserinfo, &url->userinfo);
    if (colon != zel::OleStringView::npos) {
      url->userinfo.push_back(ZT(':'));
      AppendEncoded(info.substr(colon + 1), Set::kUserinfo, &url->userinfo);
    }
    auth = auth.substr(at + 1);
  }
  size_t colon = zel::OleStringView::npos;
  // A colon inside brackets belongs to the address, not to a port: "[::1]" has no port, while in
  // "[::1]:8080" the last colon comes after "]".
  size_t close = auth.rfind(ZT(']'));
  size_t lastColon = auth.rfind(ZT(':'));
  if (lastColon != zel::OleStringView::npos &&
      (close == zel::OleStringView::npos || lastColon > close))
    colon = lastColon;
  zel::OleStringView hostText = auth.substr(0, colon);
  if (!ParseHost(hostText, special, &url->host)) return false;
  if (url->host.empty() && special && url->scheme != ZT("file")) return false;
  url->port.clear();
  if (colon != zel::OleStringView::npos) {
    zel::OleStringView digits = auth.substr(colon + 1);
    if (!digits.empty()) {
      uint32_t value = 0;
      for (OLECHAR c : digits) {
        if (!IsDigit(c)) return false;
        value = value * 10 + static_cast<uint32_t>(c - ZT('0'));
        // Checked after each digit, so value is at most 65535 before the next multiplication and
        // cannot overflow 32 bits, however long the text is.
        if (value > 65535) return false;
      }
      // Rebuilt from the number, so leading zeros go: "08080" is stored as "8080". For http "0080"
      // equals the default 80 and the port stays empty.
      if (static_cast<int>(value) != DefaultPort(url->scheme)) {
        url->port = zel::OleString();
        for (char c : std::to_string(value)) url->port.push_back(static_cast<OLECHAR>(c));
      }
    }
  }
  return true;
}

// Sets query and fragment from "?q#f" (either part optional); returns what came before them.
zel::OleStringView TakeQueryAndFragment(zel::OleStringView text, Url* url) {
  // The fragment is cut off first, because a "?" after "#" belongs to it: "/a#b?c" gives path
  // "/a", no query and fragment "b?c". Both parts are overwritten even when absent from text, so a
  // caller keeping the base's query must put it back.
  size_t hash = text.find(ZT('#'));
  if (hash != zel::OleStringView::npos) {
    url->hasFragment = true;
    url->fragment.clear();
    AppendEncoded(text.substr(hash + 1), Set::kFragment, &url->fragment);
    text = text.substr(0, hash);
  } else {
    url->hasFragment = false;
    url->fragment.clear();
  }
  size_t question = text.find(ZT('?'));
  if (question != zel::OleStringView::npos) {
    url->hasQuery = true;
    url->query.clear();
    AppendEncoded(text.substr(question + 1), url->IsSpecial() ? Set::kSpecialQuery : Set::kQuery,
                  &url->query);
    text = text.substr(0, question);
  } else {
    url->hasQuery = false;
    url->query.clear();
  }
  return text;
}

bool IsSlash(OLECHAR c, bool special) { return c == ZT('/') || (special && c == ZT('\\')); }

// "//authority/path?q#f" (slashes already checked) into url.
bool ParseFromAuthority(zel::OleStringView rest, Url* url) {
  const bool special = url->IsSpecial();
  size_t i = 2;  // file and non-special schemes: exactly "//"
  if (special && url->scheme != ZT("file")) {
    i = 0;  // http and the like take any number of slashes, or none
    while (i < rest.size() && IsSlash(rest[i], special)) ++i;
  }
  size_t end = i;
  while (end < rest.size() && !IsSlash(rest[end], special) && rest[end] != ZT('?') &&
         rest[end] != ZT('#'))
    ++end;
  url->hasAuthority = true;
  url->userinfo.clear();
  if (!ParseAuthority(rest.substr(i, end - i), url)) return false;
  zel::OleStringView path = TakeQueryAndFragment(rest.substr(end), url);
  url->path = NormalizePath(path, special);
  return true;
}

// Removes leading and trailing C0 controls and spaces, and every tab and newline.
zel::OleString Clean(zel::OleStringView text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] <= 0x20) ++b;
  while (e > b && text[e - 1] <= 0x20) --e;
  zel::OleString out;
  out.reserve(e - b);
  for (size_t i = b; i < e; ++i)
    if (text[i] != ZT('\t') && text[i] != ZT('\n') && text[i] != ZT('\r')) out.push_back(text[i]);
  return out;
}

// The scheme's length when text starts with "scheme:", else 0.
size_t SchemeLength(zel::OleStringView text) {
  if (text.empty() || !IsAlpha(text[0])) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    OLECHAR c = text[i];
    if (c == ZT(':')) return i;
    if (!(IsAlpha(c) || IsDigit(c) || c == ZT('+') || c == ZT('-') || c == ZT('.'))) return 0;
  }
  return 0;
}

// rest is the text after the colon. The route depends on the scheme: file needs two slashes before
// a host, the other special schemes read a host in any case, and the remaining ones have a host
// only after "//".
std::optional<Url> ParseAbsolute(zel::OleStringView scheme, zel::OleStringView rest) {
  Url url;
  url.scheme = AsciiLower(scheme);
  const bool special = url.IsSpecial();
  if (!special && url.scheme != scheme) url.writtenScheme = scheme;
  if (special) {
    if (url.scheme == ZT("file")) {
      if (rest.size() >= 2 && IsSlash(rest[0], true) && IsSlash(rest[1], true)) {
        if (!ParseFromAuthority(rest, &url)) return std::nullopt;
        return url;
      }
      url.hasAuthority = true;  // "file:/x" and "file:x" have an empty host
      zel::OleStringView path = TakeQueryAndFragment(rest, &url);
      url.path = NormalizePath(path, true);
      return url;
    }
    if (!ParseFromAuthority(rest, &url)) return std::nullopt;
    return url;
  }
  if (rest.size() >= 2 && rest[0] == ZT('/') && rest[1] == ZT('/')) {
    if (!ParseFromAuthority(rest, &url)) return std::nullopt;
    return url;
  }
  zel::OleStringView path = TakeQueryAndFragment(rest, &url);
  if (!path.empty() && path[0] == ZT('/')) {
    url.path = NormalizePath(path, false);
  } else {
    url.path.clear();
    AppendEncoded(path, Set::kFragment, &url.path);  // an opaque path keeps its text
  }
  return url;
}

}  // namespace

bool Url::IsSpecial() const { return IsSpecialScheme(scheme); }

zel::OleString Url::HostPort() const { return port.empty() ? host : host + ZT(":") + port; }

// The flags, not the texts, decide on "//", "?" and "#", so empty parts survive. "x:/.//y" is held
// as path "//y" and gets its "/." back here.
zel::OleString Url::Serialize() const {
  zel::OleString out = (writtenScheme.empty() ? scheme : writtenScheme) + ZT(":");
  if (hasAuthority) {
    out += ZT("//");
    if (!userinfo.empty()) out += userinfo + ZT("@");
    out += HostPort();
  } else if (path.size() >= 2 && path[0] == ZT('/') && path[1] == ZT('/')) {
    // Without it the path's empty first segment would read back as an authority.
    out += ZT("/.");
  }
  out += path;
  if (hasQuery) out += ZT("?") + query;
  if (hasFragment) out += ZT("#") + fragment;
  return out;
}

std::optional<Url> ParseUrl(zel::OleStringView text) {
  zel::OleString clean = Clean(text);
  size_t n = SchemeLength(clean);
  if (n == 0) return std::nullopt;
  return ParseAbsolute(zel::OleStringView(clean).substr(0, n),
                       zel::OleStringView(clean).substr(n + 1));
}

// The tests depend on their order: "//" must be tried before a single "/", and the empty case
// before the later reads of ref[0].
std::optional<Url> ResolveUrl(const Url& base, zel::OleStringView refText) {
  zel::OleString clean = Clean(refText);
  zel::OleStringView ref = clean;
  if (size_t n = SchemeLength(ref)) {
    zel::OleStringView written = ref.substr(0, n);
    zel::OleString scheme = AsciiLower(written);
    zel::OleStringView rest = ref.substr(n + 1);
    // "http:page" against an http base is relative, as browsers read it.
    if (!(scheme == base.scheme && base.IsSpecial() && (rest.empty() || !IsSlash(rest[0], true))))
      return ParseAbsolute(written, rest);
    ref = rest;
  }
  const bool special = base.IsSpecial();
  Url url = base;
  if (base.HasOpaquePath()) {
    if (ref.empty() || ref[0] != ZT('#')) return std::nullopt;
    TakeQueryAndFragment(ref, &url);
    // ref starts with "#", so TakeQueryAndFragment cleared the query; the base's is restored.
    url.hasQuery = base.hasQuery;
    url.query = base.query;
    return url;
  }
  if (ref.size() >= 2 && IsSlash(ref[0], special) && IsSlash(ref[1], special)) {
    // A fresh record, so that the base's port, user part and query do not carry over to an address
    // on another host.
    Url fresh;
    fresh.scheme = base.scheme;
    fresh.writtenScheme = base.writtenScheme;
    if (!ParseFromAuthority(ref, &fresh)) return std::nullopt;
    return fresh;
  }
  if (!ref.empty() && IsSlash(ref[0], special)) {
    zel::OleStringView path = TakeQueryAndFragment(ref, &url);
    url.path = NormalizePath(path, special);
    return url;
  }
  // An empty reference means the base itself without its fragment; the query stays.
  if (ref.empty()) {
    url.hasFragment = false;
    url.fragment.clear();
    return url;
  }
  if (ref[0] == ZT('#')) {
    TakeQueryAndFragment(ref, &url);
    url.hasQuery = base.hasQuery;
    url.query = base.query;
    return url;
  }
  if (ref[0] == ZT('?')) {
    TakeQueryAndFragment(ref, &url);
    return url;
  }
  zel::OleStringView path = TakeQueryAndFragment(ref, &url);
  // The reference replaces what follows the base's last slash: base path "/a/b" and "../c" merge
  // to "/a/../c", which normalises to "/c".
  zel::OleStringView dir = Directory(base.path);
  zel::OleString merged;
  merged.reserve(dir.size() + path.size() + 1);
  if (dir.empty()) merged.push_back(ZT('/'));
  merged.append(dir).append(path);
  url.path = NormalizePath(merged, special);
  return url;
}

std::optional<zel::OleString> ResolveUrlText(zel::OleStringView base, zel::OleStringView ref) {
  std::optional<Url> b = ParseUrl(base);
  std::optional<Url> r = b ? ResolveUrl(*b, ref) : ParseUrl(ref);
  if (!r) return std::nullopt;
  return r->Serialize();
}

zel::OleString PercentDecode(zel::OleStringView text) {
  zel::OleString out;
  // Escaped bytes gather here until a literal character or the end, because one character may span
  // several escapes: "%C3%A9" is decoded as a whole to U+00E9.
  std::string bytes;
  auto flush = [&] {
    size_t i = 0;
    while (i < bytes.size()) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      // The number of continuation bytes, from the lead byte's high bits; -1 marks a byte that
      // cannot start a sequence.
      int need = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
      char32_t cp = need == 0 ? c : need == 1 ? (c & 0x1F) : need == 2 ? (c & 0x0F) : (c & 0x07);
      bool ok = need >= 0 && i + static_cast<size_t>(need) < bytes.size();
      for (int k = 1; ok && k <= need; ++k) {
        unsigned char b = static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (b & 0x3F);
      }
      // Refuses overlong forms, surrogates and values above 0x10FFFF. "%C0%AF" would come to 0x2F,
      // below the 0x80 that two bytes must reach, and turns into two U+FFFD.
      if (ok && ((need == 1 && cp < 0x80) || (need == 2 && cp < 0x800) ||
                 (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)))
        ok = false;
      if (!ok) {
        out.push_back(ZT('\xFFFD'));
        // One byte only, so that a valid one after it is still read: "%C3%41" gives U+FFFD and
        // "A".
        ++i;
        continue;
      }
      if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<OLECHAR>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<OLECHAR>(0xDC00 + (cp & 0x3FF)));
      } else {
        out.push_back(static_cast<OLECHAR>(cp));
      }
      i += static_cast<size_t>(need) + 1;
    }
    bytes.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (const int byte = zel::PercentEscapeAt(text, i); byte >= 0) {
      bytes.push_back(static_cast<char>(byte));
      i += 2;
      continue;
    }
    flush();
    out.push_back(text[i]);
  }
  flush();
  return out;
}

}  // namespace zel::dom
