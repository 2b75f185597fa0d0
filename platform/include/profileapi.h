// Reading ini files, as Windows reads them.
//
// Section and key names compare ignoring ASCII case; blanks around names and values are trimmed,
// and one pair of matching quotes around a value is removed. The first section of a name counts,
// and its first key of a name. Lines starting with ";" are comments. A file with a UTF-16 (either
// byte order) or UTF-8 byte-order mark is read in that encoding, any other as UTF-8. Only the first
// 1 MiB of a file is read, and only regular files are read. A backslash in the path separates
// folders like "/"; a relative path is taken from the current folder. Nothing is cached: every
// call reads the file again. Any thread may call these functions.
#pragma once
#include <winbase.h>

// The value as an integer: leading blanks, an optional sign, then decimal digits up to the first
// other character (none: 0), wrapping at 32 bits. nDefault when the file, the section or the key
// is missing or the value is empty.
WINBASEAPI UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault,
                                      LPCWSTR lpFileName);

// Copies the value (or lpDefault, trailing blanks removed, when missing) into lpReturnedString
// with a terminator and returns its length; a value that does not fit is cut to nSize - 1
// characters. With lpAppName null it lists the section names, with lpKeyName null the keys of the
// section, each terminated and the list ended by a second terminator; a list that does not fit is
// cut and the result is nSize - 2.
WINBASEAPI DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                          LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);
