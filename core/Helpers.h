// Site keys, placeholder expansion and the build version text.
// Free functions without state; any thread may call them except where noted.
#pragma once
#include <oleauto.h>
#include <windows.h>

#include <string>
#include <string_view>

#include "core/Text.h"

// The host part of an address: "http://" or "https://" and one leading "www." removed, cut at
// the first of ":/?&#", case kept. S_FALSE (nothing written) when address is null; otherwise
// S_OK with *siteKey a new BSTR owned by the caller. Throws CAtlException(E_OUTOFMEMORY) when
// the key cannot be allocated. webAddress may be null.
HRESULT GetSiteKey(BSTR address, bool* webAddress, BSTR* siteKey);

// "YYYYMMDD" from a build date such as "Mar  7 2012" (the day's padding blank kept, "??" for an
// unknown month). Short texts yield '?' for the missing characters.
std::u16string FormatBuildVersion(std::string_view buildDate);

// The version of this build, rewritten into one process-wide buffer on every call; call it from
// the add-on object's initialization only.
const char16_t* GetBuildVersion();
