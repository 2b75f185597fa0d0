// Modules and their resources.
//
// A module is a shared object opened with dlopen. Its resources are packed at build time by the
// resource packer into a table the module exports under the symbol "ZelModuleResources" (layout
// in zelresource.h). The executable is a module too (GetModuleHandleW(nullptr)).
//
// Paths: "/" separates folders on this platform; a backslash in a path is read as "/" as well,
// so paths joined the Windows way keep working. Drive letters have no meaning.
//
// Any thread may call these functions. LoadLibraryW and FreeLibrary run a module's DllMain under
// a process-wide loader lock, so DllMain may call the other functions here, but must not wait for
// another thread that loads or frees a module.
#pragma once
#include <winbase.h>

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L
#endif

// The generic function pointer type, so that casting it to the real type draws no warning.
typedef void (*FARPROC)();

// Opens the module at lpLibFileName (UTF-16 path; a name without "/" is searched as dlopen
// searches). When the module exports DllMain(HINSTANCE, DWORD, LPVOID), it is called with
// DLL_PROCESS_ATTACH on the first load; a FALSE answer refuses the module: DllMain is called again
// with DLL_PROCESS_DETACH, the module is unloaded, and the result is null with
// ERROR_DLL_INIT_FAILED. Every successful call takes one reference that FreeLibrary returns.
// A module that cannot be opened gives null with ERROR_MOD_NOT_FOUND.
WINBASEAPI HMODULE LoadLibraryW(LPCWSTR lpLibFileName);

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040
// Without any of the three flags above, LoadLibraryW (other flags are ignored). With one of them
// the file is read as data, for its resources: none of its code runs (no constructor, no
// DllMain), GetProcAddress finds nothing in it and GetModuleHandleW does not list it; the
// resource functions and FreeLibrary take the handle. When a module of that path is loaded
// already, its handle comes back with one more reference. A file that cannot be opened gives
// null with ERROR_MOD_NOT_FOUND; one that is not a regular file (a FIFO or a device is refused
// without waiting), is larger than 256 MiB or is not a shared object of this machine gives null
// with ERROR_BAD_EXE_FORMAT. hFile must be null (ERROR_INVALID_PARAMETER).
WINBASEAPI HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);

// Returns one reference. The last one calls DllMain with DLL_PROCESS_DETACH and unloads the
// module; its handle, resources and functions are invalid from then on.
WINBASEAPI BOOL FreeLibrary(HMODULE hLibModule);

// A function or variable the module exports by name. Ordinals are not supported
// (ERROR_PROC_NOT_FOUND).
WINBASEAPI FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// The full path of the module, or of the executable when hModule is null. When the buffer is too
// small the path is cut to nSize - 1 characters and terminated, the result is nSize and the last
// error ERROR_INSUFFICIENT_BUFFER; otherwise the result is the length without the terminator.
// An unknown handle gives 0 with ERROR_MOD_NOT_FOUND.
WINBASEAPI DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// Null gives the executable. A name with a "/" (or backslash) is matched against the full paths
// of the loaded modules, a bare name against their file names; a bare name without a "." gets
// ".so" appended. Names compare ignoring ASCII case, as Windows does. No reference is taken.
WINBASEAPI HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, lpModuleName is any address inside a module: this
// is how code finds the module it is part of. A reference is taken unless
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT is given; PIN keeps the module loaded for good.
WINBASEAPI BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);

// Thread notifications are never sent on this platform; accepted for the module's sake.
WINBASEAPI BOOL DisableThreadLibraryCalls(HMODULE hLibModule);

// Resource types and names: a small integer (MAKEINTRESOURCEW) or a text. Texts compare ignoring
// ASCII case; "#123" stands for the integer 123.
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)

// Finds a resource. A language other than LANG_NEUTRAL matches that language, else its primary
// language with SUBLANG_NEUTRAL, else a resource packed as language neutral; nothing else
// (ERROR_RESOURCE_LANG_NOT_FOUND). LANG_NEUTRAL takes a neutral resource, else US English, else
// the first language packed. hModule null means the executable.
WINBASEAPI HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
WINBASEAPI HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
// The data stay valid while the module is loaded; nothing needs to be freed.
WINBASEAPI HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
WINBASEAPI LPVOID LockResource(HGLOBAL hResData);
WINBASEAPI DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

// String uID from the module's string table (language as FindResourceW). Copies at most
// cchBufferMax - 1 characters and a terminator and returns the number copied; with cchBufferMax
// 0, stores a read-only pointer to the string (not terminated) in *lpBuffer and returns its
// length. 0 when the string is missing or empty.
WINBASEAPI int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x00000000
#define LR_LOADFROMFILE 0x00000010
#define LR_CREATEDIBSECTION 0x00002000
#define LR_SHARED 0x00008000
// IMAGE_BITMAP only, from an RT_BITMAP resource (a 24-bit uncompressed device-independent
// bitmap); the result is an HBITMAP (wingdi.h) that the caller frees with DeleteObject. Non-zero
// cx and cy scale it to that size (nearest pixel). Every call gives a new bitmap, LR_SHARED
// included. Other image types, LR_LOADFROMFILE and other bit depths give null with
// ERROR_NOT_SUPPORTED.
WINBASEAPI HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);

// The other kernel pieces of this platform reach windows.h through this header.
#include <profileapi.h>
#include <synchapi.h>
#include <wingdi.h>
