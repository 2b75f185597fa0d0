// Site keys, placeholder expansion and the build version text.
// Free functions without state; any thread may call them except where noted.
#pragma once
#include <oleauto.h>
#include <windows.h>
#include <zel/text.h>

#include <string>
#include <string_view>

// The host part of an address: "http://" or "https://" and one leading "www." removed, cut at
// the first of ":/?&#", case kept. S_FALSE (nothing written) when address is null; otherwise
// S_OK with *siteKey a new BSTR owned by the caller. Throws CAtlException(E_OUTOFMEMORY) when
// the key cannot be allocated. webAddress may be null.
HRESULT GetSiteKey(BSTR address, bool* webAddress, BSTR* siteKey);

// address without the user name and password of its authority: for an address of the form
// "scheme://authority...", what precedes the authority's last "@" (the authority ending at the
// first "/", "?" or "#", as the site key reads it) goes, with the "@". "http://user:pw@host/x"
// gives "http://host/x"; any other address comes back as it is.
zel::OleString WithoutUserInfo(zel::OleStringView address);

// "scheme://host:port" of an http or https address, scheme and host in lower case, the port
// written out also when it is the scheme's default, user information left out; empty for any
// other address. Two addresses are of one origin when their texts are equal and not empty.
zel::OleString WebOrigin(zel::OleStringView address);

// One left-to-right pass over text: at each "$" the first name of the table that matches there
// is replaced; an unmatched "$" is copied; replacements are never scanned again.
zel::OleString ExpandPlaceholders(zel::OleStringView text, const OLECHAR* const names[],
                                  const OLECHAR* const values[], size_t count);

// A number the way _wtoi reads it: leading blanks and one sign, then decimal digits up to the
// first other character; 0 without digits; INT_MAX or INT_MIN when the number does not fit.
int SettingNumber(zel::OleStringView text);

// "YYYYMMDD" from a build date such as "Mar  7 2012" (the day's padding blank kept, "??" for an
// unknown month). Short texts yield '?' for the missing characters.
zel::OleString FormatBuildVersion(std::string_view buildDate);

// The version of this build, rewritten into one process-wide buffer on every call; call it from
// the add-on object's initialization only.
const OLECHAR* GetBuildVersion();

// An interval in milliseconds from the environment variable `name` (a decimal number from 1 to
// 4294967295), else defaultMs: tests shorten the add-on's intervals this way.
DWORD IntervalFromEnvironment(const char* name, DWORD defaultMs);
