// Ordinal string comparison.
#pragma once
#include <winnt.h>

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

// Compares code unit by code unit; a count of -1 means up to the terminating null. With
// bIgnoreCase both sides are upper-cased first, exactly as the registry matches key and value
// names (simple Unicode mapping of each BMP character). 0 (ERROR_INVALID_PARAMETER) for a null
// string with a non-zero count or a count below -1.
WINBASEAPI int CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2,
                                    int cchCount2, BOOL bIgnoreCase);
