#include "core/Strings.h"

#include <atlbase.h>
#include <zel/text.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

constexpr LANGID kRetiredLanguage = 1909;  // the suite writes it, the module carries no such table
constexpr DWORD kMaxDataFolderBytes = 496;
constexpr OLECHAR kIniName[] = ZT("\\tamur5.ini");

LocalizedText texts[kLastStringId - kFirstStringId + 1];
LANGID chosenLanguage = kUsEnglish;
std::atomic<HMODULE> resourceModule{nullptr};

}  // namespace

LANGID ChooseLanguage() {
  CRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ZT("SOFTWARE\\TAMUR Software\\Tamur"), 0, KEY_QUERY_VALUE,
                    &key.m_hKey) != ERROR_SUCCESS) {
    return kUsEnglish;
  }
  WCHAR path[MAX_PATH];  // 520 bytes: the folder, at most 496 bytes of it, and the file name
  DWORD type = REG_NONE;
  DWORD size = sizeof(path);
  if (RegQueryValueExW(key, ZT("DataFolder"), nullptr, &type, reinterpret_cast<BYTE*>(path),
                       &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxDataFolderBytes) {
    return kUsEnglish;
  }
  path[size / sizeof(WCHAR)] = ZT('\0');
  size_t length = std::char_traits<OLECHAR>::length(path);
  std::memcpy(path + length, kIniName, sizeof(kIniName));
  LANGID language = LOWORD(GetPrivateProfileIntW(ZT("Languages"), ZT("Engine"), kUsEnglish, path));
  return language == kRetiredLanguage ? kUsEnglish : language;
}

LocalizedText LoadLocalizedString(LANGID language, UINT id) {
  HMODULE module = GetResourceModule();
  LPCWSTR block = MAKEINTRESOURCEW(id / 16 + 1);
  HRSRC res = FindResourceExW(module, RT_STRING, block, language);
  if (!res && language != kUsEnglish) res = FindResourceExW(module, RT_STRING, block, kUsEnglish);
  if (!res) return nullptr;
  auto data = static_cast<const BYTE*>(LockResource(LoadResource(module, res)));
  DWORD size = SizeofResource(module, res);
  if (!data) return nullptr;
  // Sixteen counted strings; skip to the one in position id % 16, never past the block's end.
  DWORD at = 0;
  WORD length = 0;
  for (UINT i = 0; i <= id % 16; ++i) {
    at += length * 2u;
    if (size < 2 || at > size - 2) return nullptr;
    std::memcpy(&length, data + at, sizeof(length));
    at += 2;
  }
  if (length == 0 || length > (size - at) / 2) return nullptr;
  LocalizedText text = std::make_unique<OLECHAR[]>(length + 1u);
  std::memcpy(text.get(), data + at, length * 2u);
  text[length] = ZT('\0');
  return text;
}

void LoadAllStrings() {
  chosenLanguage = ChooseLanguage();
  for (UINT id = kFirstStringId; id <= kLastStringId; ++id) {
    texts[id - kFirstStringId] = LoadLocalizedString(chosenLanguage, id);
  }
}

void FreeAllStrings() {
  for (LocalizedText& text : texts) text.reset();
}

const OLECHAR* GetLocalizedString(UINT id) {
  if (id < kFirstStringId || id > kLastStringId) return ZT("");
  const LocalizedText& text = texts[id - kFirstStringId];
  return text ? text.get() : ZT("");
}

LANGID GetStringsLanguage() { return chosenLanguage; }

void SetResourceModule(HMODULE module) { resourceModule = module; }

HMODULE GetResourceModule() {
  // Read once into a local, so a concurrent SetResourceModule cannot change it between test and
  // return.
  if (HMODULE module = resourceModule) return module;
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&GetResourceModule), &self);
  return self;
}
