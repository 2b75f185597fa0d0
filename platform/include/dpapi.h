// Data protection for the current user: CryptProtectData and CryptUnprotectData.
//
// A protected blob is sealed with XChaCha20-Poly1305 (libsodium) under the user's key, 32 random
// bytes kept in the file "protect.key" next to the registry database (see winreg.h), created on
// first use with mode 0600 in the user's 0700 folder. A key file that another user owns or that
// others may read or write is refused. So a blob opens only with the key it was made under:
// another user's blob, a blob made for another registry folder and any tampered blob fail with
// ERROR_INVALID_DATA. The optional entropy must be the same for both calls; the description
// travels inside the blob. Prompts are never shown (the platform is headless).
// CRYPTPROTECT_LOCAL_MACHINE is not offered (ERROR_NOT_SUPPORTED): there is no machine key.
//
// Output blobs and descriptions are allocated with LocalAlloc and belong to the caller, who
// frees them with LocalFree. Errors are reported through GetLastError.
#pragma once
#include <winbase.h>

// Local memory, as the data-protection functions hand it out. LocalFree zeroes the memory
// before freeing it, so that unprotected secrets do not linger in the heap.
typedef HANDLE HLOCAL;
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
WINBASEAPI HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Null on success (and for a null handle).
WINBASEAPI HLOCAL LocalFree(HLOCAL hMem);

struct CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
typedef CRYPTOAPI_BLOB DATA_BLOB;
typedef CRYPTOAPI_BLOB* PDATA_BLOB;

struct CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  HWND hwndApp;
  LPCWSTR szPrompt;
};
typedef CRYPTPROTECT_PROMPTSTRUCT* PCRYPTPROTECT_PROMPTSTRUCT;

#define CRYPTPROTECT_UI_FORBIDDEN 0x1
#define CRYPTPROTECT_LOCAL_MACHINE 0x4
#define CRYPTPROTECT_AUDIT 0x10
#define CRYPTPROTECT_VERIFY_PROTECTION 0x40

WINBASEAPI BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr,
                                 DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                                 CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                                 DATA_BLOB* pDataOut);
WINBASEAPI BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr,
                                   DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                                   CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                                   DATA_BLOB* pDataOut);
