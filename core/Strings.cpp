/*
 * Reads the add-on's texts out of its string tables and keeps them in memory. LoadAllStrings takes
 * the language from ChooseLanguage and fills the texts array through LoadLocalizedString;
 * GetLocalizedString then hands out pointers to the buffers held there. Such a pointer stays valid
 * until FreeAllStrings or the next LoadAllStrings releases its buffer.
 */
#include "core/Strings.h"

#include <atlbase.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

constexpr LANGID kRetiredLanguage = 1909;  // the suite writes it, the module carries no such table
// The file name takes 12 characters with its zero, 24 bytes, and 496 + 24 fills the 520-byte path
// exactly; a longer name needs a smaller limit.
constexpr DWORD kMaxDataFolderBytes = 496;
constexpr char16_t kIniName[] = u"\\tamur5.ini";

LocalizedText texts[kLastStringId - kFirstStringId + 1];
LANGID chosenLanguage = kUsEnglish;
std::atomic<HMODULE> resourceModule{nullptr};

}  // namespace

LANGID ChooseLanguage() {
  CRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TAMUR Software\\Tamur", 0, KEY_QUERY_VALUE,
                    &key.m_hKey) != ERROR_SUCCESS) {
    return kUsEnglish;
  }
  WCHAR path[MAX_PATH];  // 520 bytes: the folder, at most 496 bytes of it, and the file name
  DWORD type = REG_NONE;
  DWORD size = sizeof(path);
  if (RegQueryValueExW(key, u"DataFolder", nullptr, &type, reinterpret_cast<BYTE*>(path), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxDataFolderBytes) {
    return kUsEnglish;
  }
  // A registry string may be stored without its zero, so one is set behind the bytes read; length
  // then ends at the first zero.
  path[size / sizeof(WCHAR)] = u'\0';
  size_t length = std::char_traits<char16_t>::length(path);
  std::memcpy(path + length, kIniName, sizeof(kIniName));
  LANGID language = LOWORD(GetPrivateProfileIntW(u"Languages", u"Engine", kUsEnglish, path));
  return language == kRetiredLanguage ? kUsEnglish : language;
}

LocalizedText LoadLocalizedString(LANGID language, UINT id) {
  HMODULE module = GetResourceModule();
  // String tables come in blocks of 16 numbered from 1: id 102 is in block 7 at position 6.
  LPCWSTR block = MAKEINTRESOURCEW(id / 16 + 1);
  HRSRC res = FindResourceExW(module, RT_STRING, block, language);
  // The fallback is per block: an empty string inside a block that exists yields null, not the
  // English text.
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
    // size < 2 is tested first because size - 2 is unsigned and would wrap.
    if (size < 2 || at > size - 2) return nullptr;
    std::memcpy(&length, data + at, sizeof(length));
    at += 2;
  }
  if (length == 0 || length > (size - at) / 2) return nullptr;
  LocalizedText text = std::make_unique<char16_t[]>(length + 1u);
  std::memcpy(text.get(), data + at, length * 2u);
  text[length] = u'\0';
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

const char16_t* GetLocalizedString(UINT id) {
  if (id < kFirstStringId || id > kLastStringId) return u"";
  const LocalizedText& text = texts[id - kFirstStringId];
  return text ? text.get() : u"";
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
