#pragma once
#include <winreg.h>
// Deletes a key with all its subkeys and values. An empty or null pszSubKey deletes hkey's own
// key. ERROR_FILE_NOT_FOUND when the key does not exist.
WINBASEAPI LSTATUS SHDeleteKeyW(HKEY hkey, LPCWSTR pszSubKey);
