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
#include <zel/text.h>

#include <optional>
#include <string>
#include <string_view>

namespace zel::dom {

struct Url {
  zel::OleString scheme;         // lower case, without ":"
  zel::OleString writtenScheme;  // non-special schemes: as written, when that differs
  bool hasAuthority = false;
  zel::OleString userinfo;  // "user" or "user:password", each part encoded, without "@"
  zel::OleString host;
  zel::OleString port;  // digits; empty when absent or the scheme's default
  zel::OleString path;  // special schemes: starts with "/"; an opaque path otherwise
  bool hasQuery = false;
  zel::OleString query;  // without "?"
  bool hasFragment = false;
  zel::OleString fragment;  // without "#"

  bool IsSpecial() const;
  // An address without authority whose path does not start with "/" ("about:blank"): relative
  // references other than "#..." cannot be resolved against it.
  bool HasOpaquePath() const { return !hasAuthority && (path.empty() || path[0] != ZT('/')); }
  zel::OleString Serialize() const;
  // "host:port", or "host" when the port is the default.
  zel::OleString HostPort() const;
};

// An absolute address, or nothing.
std::optional<Url> ParseUrl(zel::OleStringView text);
// ref (absolute or relative) against base, or nothing when it cannot be resolved.
std::optional<Url> ResolveUrl(const Url& base, zel::OleStringView ref);
// The same on texts; an unresolvable ref comes back as nothing.
std::optional<zel::OleString> ResolveUrlText(zel::OleStringView base, zel::OleStringView ref);

// %XX sequences decoded as UTF-8 bytes (invalid ones become U+FFFD); the rest kept.
zel::OleString PercentDecode(zel::OleStringView text);

}  // namespace zel::dom
