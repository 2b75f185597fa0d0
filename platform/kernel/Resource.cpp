// Resources from a module's packed table. An HRSRC is the address of a table entry and an HGLOBAL
// the address of its data; both are checked against the module's table before use.
#include <zel/ascii.h>
#include <zel/text.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "ModuleInternal.h"

namespace {

// Finds entries in a module's resource table by type, name and language, and reads strings out of
// them. A search parses both keys, walks the whole table and keeps the entry whose language ranks
// best. The result is a handle that the load and size calls take together with the same module.
// Handles are plain addresses, so there is nothing to free. String lookup is built on these calls.
constexpr WORD kUsEnglish = 0x0409;

// A type or name as the caller gives it: an integer, "#<digits>", or a text.
struct Key {
  WORD id = 0;
  LPCWSTR text = nullptr;
};

std::optional<Key> ParseKey(LPCWSTR k) {
  if (IS_INTRESOURCE(k)) return Key{static_cast<WORD>(reinterpret_cast<ULONG_PTR>(k)), nullptr};
  if (k[0] == ZT('#')) {
    DWORD v = 0;
    const OLECHAR* p = k + 1;
    if (!*p) return std::nullopt;
    for (; *p; ++p) {
      if (*p < ZT('0') || *p > ZT('9')) return std::nullopt;
      v = v * 10 + (*p - ZT('0'));
      // Checked after each digit, so v is at most 65535 before the next multiplication and cannot
      // wrap; "#70000" fails at its last digit.
      if (v > 0xFFFF) return std::nullopt;
    }
    return Key{static_cast<WORD>(v), nullptr};
  }
  return Key{0, k};
}

bool Matches(const Key& key, WORD id, const WCHAR* text) {
  if (!key.text) return !text && id == key.id;
  if (!text) return false;
  size_t i = 0;
  for (; key.text[i] && text[i]; ++i) {
    if (zel::AsciiUpper(key.text[i]) != zel::AsciiUpper(text[i])) return false;
  }
  // The loop stops at the first terminator of either text, so this holds only if both end
  // together: "ICON" does not match "ICONS".
  return key.text[i] == text[i];
}

// How well an entry's language serves the request; lower is better, -1 not at all.
int LanguageRank(WORD wanted, WORD have) {
  if (wanted == LANG_NEUTRAL) {
    if (have == LANG_NEUTRAL) return 0;
    return have == kUsEnglish ? 1 : 2;
  }
  if (have == wanted) return 0;
  // For 0x0407 the order is 0x0407, then 0x0007, then neutral; 0x0807 is refused.
  if (have == MAKELANGID(PRIMARYLANGID(wanted), SUBLANG_NEUTRAL)) return 1;
  return have == LANG_NEUTRAL ? 2 : -1;
}

const ZEL_RESOURCE_ENTRY* EntryOf(HMODULE module, HRSRC res) {
  const ZEL_RESOURCE_DIRECTORY* dir = ZelModuleResourceDirectory(module);
  if (!dir || !res || !dir->entries) return nullptr;
  auto base = reinterpret_cast<uintptr_t>(dir->entries);
  auto p = reinterpret_cast<uintptr_t>(res);
  if (p < base || p >= base + dir->count * sizeof(ZEL_RESOURCE_ENTRY)) return nullptr;
  // An address inside the table but not at the start of an entry is refused too.
  if ((p - base) % sizeof(ZEL_RESOURCE_ENTRY) != 0) return nullptr;
  return reinterpret_cast<const ZEL_RESOURCE_ENTRY*>(res);
}

// Gives an entry without data a non-null address, so that null from LoadResource means failure.
const BYTE kEmpty[1] = {0};

}  // namespace

HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
  if (!lpType || !lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::optional<Key> type = ParseKey(lpType);
  std::optional<Key> name = ParseKey(lpName);
  const ZEL_RESOURCE_DIRECTORY* dir = ZelModuleResourceDirectory(hModule);
  if (!dir || !dir->entries) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  bool typeSeen = false, nameSeen = false;
  const ZEL_RESOURCE_ENTRY* best = nullptr;
  // One above the worst rank, so the first acceptable entry is taken; on equal ranks the earlier
  // entry stays.
  int bestRank = 3;
  // A type that does not parse skips the loop and is reported as type not found; a bad name still
  // lets typeSeen be set.
  for (DWORD i = 0; type && i < dir->count; ++i) {
    const ZEL_RESOURCE_ENTRY& e = dir->entries[i];
    if (!Matches(*type, e.typeId, e.typeName)) continue;
    typeSeen = true;
    if (!name || !Matches(*name, e.nameId, e.name)) continue;
    nameSeen = true;
    int rank = LanguageRank(wLanguage, e.language);
    if (rank >= 0 && rank < bestRank) {
      best = &e;
      bestRank = rank;
    }
  }
  if (!best) {
    SetLastError(!typeSeen   ? ERROR_RESOURCE_TYPE_NOT_FOUND
                 : !nameSeen ? ERROR_RESOURCE_NAME_NOT_FOUND
                             : ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(const_cast<ZEL_RESOURCE_ENTRY*>(best));
}

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  return FindResourceExW(hModule, lpType, lpName, LANG_NEUTRAL);
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
  const ZEL_RESOURCE_ENTRY* e = EntryOf(hModule, hResInfo);
  if (!e) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return const_cast<BYTE*>(e->data && e->size ? e->data : kEmpty);
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  const ZEL_RESOURCE_ENTRY* e = EntryOf(hModule, hResInfo);
  if (!e) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return e->data ? e->size : 0;
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cchBufferMax > 0) lpBuffer[0] = ZT('\0');
  // Strings come in blocks of 16, numbered from 1: id 35 is in block 3 at index 3.
  HRSRC res = FindResourceExW(hInstance, RT_STRING, MAKEINTRESOURCEW(uID / 16 + 1), LANG_NEUTRAL);
  if (!res) return 0;
  auto block = static_cast<const BYTE*>(LockResource(LoadResource(hInstance, res)));
  DWORD size = SizeofResource(hInstance, res);
  DWORD at = 0;
  WORD length = 0;
  // Each string is a 16-bit length and that many UTF-16 units, so earlier ones must be stepped
  // over; afterwards `at` is the start of the wanted text.
  for (UINT i = 0; i <= uID % 16; ++i) {
    at += length * 2u;
    if (at + 2 > size) return 0;
    std::memcpy(&length, block + at, 2);
    at += 2;
  }
  if (length == 0 || length > (size - at) / 2) return 0;
  // With no room given, the buffer receives a pointer to the text inside the resource, which is
  // not terminated there; the caller relies on the returned length.
  if (cchBufferMax == 0) {
    const BYTE* text = block + at;
    std::memcpy(lpBuffer, &text, sizeof(text));
    return length;
  }
  int n = length < cchBufferMax - 1 ? length : cchBufferMax - 1;
  std::memcpy(lpBuffer, block + at, n * 2u);
  lpBuffer[n] = ZT('\0');
  return n;
}
