// Web addresses: parsing, resolving a reference against a base, serialising. Internal to the
// platform (dom and browser). Follows the browser rules for the cases pages rely on: special
// schemes (http, https, ftp, ws, wss, file) take "\" for "/", get a lower-case host, lose the
// default port and dot segments; other schemes keep their text ("about:blank", "mailto:x",
// "res://module/name" keeps its host case). The scheme of a special address is written in lower
// case; any other keeps the case it was written in ("ZEL:close" stays "ZEL:close", as the
// browser hands such addresses to its sinks), while `scheme` itself is always lower case for
// comparing. Characters that cannot stand in an address are
// percent-encoded as UTF-8; international host names are kept as they are.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zel::dom {

struct Url {
  std::u16string scheme;         // lower case, without ":"
  std::u16string writtenScheme;  // non-special schemes: as written, when that differs
  bool hasAuthority = false;
  std::u16string userinfo;  // without "@"
  std::u16string host;
  std::u16string port;  // digits; empty when absent or the scheme's default
  std::u16string path;  // special schemes: starts with "/"; an opaque path otherwise
  bool hasQuery = false;
  std::u16string query;  // without "?"
  bool hasFragment = false;
  std::u16string fragment;  // without "#"

  bool IsSpecial() const;
  // An address without authority whose path does not start with "/" ("about:blank"): relative
  // references other than "#..." cannot be resolved against it.
  bool HasOpaquePath() const { return !hasAuthority && (path.empty() || path[0] != u'/'); }
  std::u16string Serialize() const;
  // "host:port", or "host" when the port is the default.
  std::u16string HostPort() const;
};

// An absolute address, or nothing.
std::optional<Url> ParseUrl(std::u16string_view text);
// ref (absolute or relative) against base, or nothing when it cannot be resolved.
std::optional<Url> ResolveUrl(const Url& base, std::u16string_view ref);
// The same on texts; an unresolvable ref comes back as nothing.
std::optional<std::u16string> ResolveUrlText(std::u16string_view base, std::u16string_view ref);

// %XX sequences decoded as UTF-8 bytes (invalid ones become U+FFFD); the rest kept.
std::u16string PercentDecode(std::u16string_view text);

}  // namespace zel::dom
