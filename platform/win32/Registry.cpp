// The registry extensions on Windows. The system's registry commits each call by itself, which
// is all the add-on's batches ask for: a batch only groups calls, so it does nothing but keep
// count, there is no connection of the process's to close, and no call waits for another
// process.
#include <windows.h>
#include <zel/registry.h>

#include <cstring>
#include <vector>

namespace {

thread_local int batchDepth = 0;

// What ntdll's NtQueryKey gives for KeyBasicInformation (the first class), as documented for
// ZwQueryKey: the key's own name, the last part of its path, in the case it was created with.
struct KeyBasicInformation {
  LARGE_INTEGER lastWriteTime;
  ULONG titleIndex;
  ULONG nameLength;  // in bytes
  WCHAR name[1];
};
using NtQueryKeyFunction = LONG(NTAPI*)(HANDLE key, int informationClass, PVOID information,
                                        ULONG length, PULONG resultLength);
constexpr LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005);
constexpr LONG kStatusBufferTooSmall = static_cast<LONG>(0xC0000023);
constexpr LONG kStatusKeyDeleted = static_cast<LONG>(0xC000017C);

// Copies name with its terminator when the buffer holds both, as RegEnumKeyExW does.
LSTATUS CopyName(const WCHAR* name, DWORD length, LPWSTR out, LPDWORD capacity) {
  if (length + 1 > *capacity) {
    *capacity = length + 1;
    return ERROR_MORE_DATA;
  }
  std::memcpy(out, name, length * sizeof(WCHAR));
  out[length] = 0;
  *capacity = length;
  return ERROR_SUCCESS;
}

}  // namespace

void ZelRegistryBeginBatch() { ++batchDepth; }

LSTATUS ZelRegistryEndBatch() {
  if (batchDepth == 0) return ERROR_INVALID_FUNCTION;
  --batchDepth;
  return ERROR_SUCCESS;
}

void ZelRegistryClose() {}

LSTATUS ZelRegQueryKeyName(HKEY hKey, LPWSTR lpName, LPDWORD lpcchName) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  static const struct {
    HKEY key;
    const WCHAR* name;
  } kRoots[] = {{HKEY_CLASSES_ROOT, L"HKEY_CLASSES_ROOT"},
                {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER"},
                {HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE"},
                {HKEY_USERS, L"HKEY_USERS"}};
  for (const auto& root : kRoots) {
    if (hKey == root.key) return CopyName(root.name, lstrlenW(root.name), lpName, lpcchName);
  }
  static const auto query = reinterpret_cast<NtQueryKeyFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
  if (!query) return ERROR_CALL_NOT_IMPLEMENTED;
  std::vector<BYTE> buffer(sizeof(KeyBasicInformation) + 256 * sizeof(WCHAR));
  for (;;) {
    ULONG needed = 0;
    LONG status = query(hKey, 0, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if ((status == kStatusBufferOverflow || status == kStatusBufferTooSmall) &&
        needed > buffer.size()) {
      buffer.resize(needed);
      continue;
    }
    if (status == kStatusKeyDeleted) return ERROR_KEY_DELETED;
    if (status < 0) return ERROR_INVALID_HANDLE;
    const auto* info = reinterpret_cast<const KeyBasicInformation*>(buffer.data());
    return CopyName(info->name, info->nameLength / sizeof(WCHAR), lpName, lpcchName);
  }
}

// No call of Windows' registry waits for another process's writer.
void ZelRegistryLimitWaits(DWORD) {}
