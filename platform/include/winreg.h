// The registry. One SQLite database per user ($ZEL_REGISTRY, else
// ${XDG_CONFIG_HOME:-~/.config}/zel/registry.db, its folder created with mode 0700), shared live
// by every process of the user. The setting is read again on every call: when it names another
// file, that one is opened, and handles opened on another file give ERROR_INVALID_HANDLE until
// the setting names their file again.
//
// As on Windows, for what the add-on and the host need:
// - Key and value names compare case-insensitively (ASCII letters, and other characters of the
//   Basic Multilingual Plane by their simple Unicode upper case) and keep the case they were
//   created with. A backslash separates key names; a key name has 1 to 255 characters (longer:
//   ERROR_INVALID_PARAMETER on create), a value name at most 16383. A leading backslash or an
//   empty name inside a path gives ERROR_BAD_PATHNAME; one trailing backslash is allowed.
// - Data is stored as the caller's bytes whatever the type, so a REG_SZ terminator counts in the
//   size. A null or empty value name is the key's default value.
// - Sizes: a null data pointer asks for the size (ERROR_SUCCESS); a buffer too small gives
//   ERROR_MORE_DATA and the size needed. Enumeration is by index in the order of the folded
//   names, ends with ERROR_NO_MORE_ITEMS, and gives ERROR_MORE_DATA when the name buffer (in
//   characters, terminator included) is too small, leaving the count as it was; on success the
//   count excludes the terminator.
// - RegDeleteKeyW refuses a key with subkeys (ERROR_ACCESS_DENIED); SHDeleteKeyW removes a whole
//   subtree; an empty subkey name names the handle's own key; the hives cannot be deleted. Calls
//   on a handle whose key was deleted give ERROR_KEY_DELETED.
// - Access masks: a handle needs KEY_QUERY_VALUE to read values, KEY_SET_VALUE to write or delete
//   them and KEY_ENUMERATE_SUB_KEYS to enumerate subkeys (else ERROR_ACCESS_DENIED). Creating a
//   key below a handle asks for no right of the handle: Windows checks that against the key's
//   security, and the user's keys allow it. The predefined hive handles allow everything;
//   opening or creating an empty path below one gives that same handle back.
// - HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_USERS are four separate
//   trees, all the user's. Volatile keys are kept like others; key classes are not stored.
//
// Every call that writes has committed when it returns (outside a batch): it survives a crash of
// the process and other processes see it at once. As on Windows, where a change reaches the disk
// a few seconds later through the registry's lazy flush (and at shutdown), and only
// RegFlushKey, documented as an expensive call to be made only when an application must be sure
// its changes are on the disk, writes it out at once: a committed write sits in the journal the
// operating system writes back on its own soon after (a power cut may lose the last few seconds
// of writes, never leave a half-done one), and RegFlushKey puts it on the disk before it returns.
// Writers of different processes wait for each
// other instead of failing, up to 30 s (ZEL_REGISTRY_BUSY_TIMEOUT_MS overrides it) for a call,
// and up to that same time in all for the calls of one batch. The functions may be called from any
// thread. A database that cannot be opened gives ERROR_CANTOPEN, ERROR_ACCESS_DENIED or ERROR_BADDB
// (the reason is printed once on stderr); a failing write ERROR_CANTWRITE.
#pragma once
#include <winbase.h>

typedef LONG LSTATUS;
typedef DWORD REGSAM;
typedef DWORD ACCESS_MASK;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ \
  ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & (~SYNCHRONIZE))
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & (~SYNCHRONIZE))
#define KEY_EXECUTE ((KEY_READ) & (~SYNCHRONIZE))
#define KEY_ALL_ACCESS                                                           \
  ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | \
    KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &                     \
   (~SYNCHRONIZE))

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

WINBASEAPI LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                   DWORD dwOptions, REGSAM samDesired,
                                   const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                   PHKEY phkResult, LPDWORD lpdwDisposition);
WINBASEAPI LSTATUS RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
WINBASEAPI LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                 PHKEY phkResult);
WINBASEAPI LSTATUS RegCloseKey(HKEY hKey);
WINBASEAPI LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                                 LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                                 FILETIME* lpftLastWriteTime);
WINBASEAPI LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName,
                                 LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType,
                                 LPBYTE lpData, LPDWORD lpcbData);
WINBASEAPI LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                    LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
WINBASEAPI LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                  const BYTE* lpData, DWORD cbData);
WINBASEAPI LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
WINBASEAPI LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Every committed write of the database, not only hKey's, is on the disk when it returns.
WINBASEAPI LSTATUS RegFlushKey(HKEY hKey);
