#pragma once
#include <winreg.h>
// Deletes a key with all its subkeys and values.
WINBASEAPI LSTATUS SHDeleteKeyW(HKEY hkey, LPCWSTR pszSubKey);
