// Small text helpers that several rooms share. Free functions without state; any thread may call
// them.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// One left-to-right pass over text: at each "$" the first name of the table that matches there
// is replaced; an unmatched "$" is copied; replacements are never scanned again.
std::u16string ExpandPlaceholders(std::u16string_view text, const char16_t* const names[],
                                  const char16_t* const values[], size_t count);

// A number the way _wtoi reads it: leading blanks and one sign, then decimal digits up to the
// first other character; 0 without digits; INT_MAX or INT_MIN when the number does not fit.
int SettingNumber(std::u16string_view text);
