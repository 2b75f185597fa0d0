/*
 * Checks how the language of the add-on's texts is chosen and how the texts are read from a
 * module's string resources. The choice follows a chain: the suite's registry key names a data
 * folder, tamur5.ini in that folder names a language number, and a break anywhere in the chain
 * gives US English. LoadAllStrings then loads the texts for that language, and GetLocalizedString
 * hands them out until FreeAllStrings. The resource module and the loaded texts are shared by the
 * whole process, so the fixture sets the module before each test and clears both afterwards.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <zel/text.h>
#include <zel_config.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Strings.h"
#include "support/TempRegistry.h"
#include "support/TestModules.h"
#include "support/Text.h"
#include "support/Wine.h"

namespace {

constexpr OLECHAR kSuiteKey[] = ZT("SOFTWARE\\TAMUR Software\\Tamur");
// The languages that must be complete in the test module. 1039 is left out on purpose of this
// list: other tests use it as the language that has no strings.
constexpr LANGID kLanguages[] = {1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033, 1035,
                                 1036, 1037, 1038, 1040, 1041, 1042, 1043, 1044, 1045, 1046,
                                 1048, 1049, 1050, 1051, 1053, 1054, 1055, 1056, 1057, 1058,
                                 1059, 1060, 1061, 1065, 1066, 2052, 2057, 2070, 2074, 3082};

// Gives a missing text a visible form, so that a comparison fails with a readable message instead
// of reading through a null pointer.
zel::OleString Text(const LocalizedText& text) { return text ? text.get() : ZT("(none)"); }

class StringsTest : public TempRegistryTest {
 protected:
  void SetUp() override {
    ASSERT_NE(module_.get(), nullptr);
    SetResourceModule(module_.get());
  }
  // Runs before module_ is destroyed, so the process-wide setting does not keep pointing at a
  // module that the fixture has released.
  void TearDown() override {
    FreeAllStrings();
    SetResourceModule(nullptr);
  }

  // The suite's data folder with a tamur5.ini in it; the folder's path has `length` characters.
  std::string SuiteFolder(const std::string& ini, size_t length = 0) {
    std::string folder = registry_.folder() + "/suite";
    // Pads the path to the wanted length in parts of at most 200 characters, since file systems
    // commonly limit one name to 255 bytes. With a base of 40 and a length of 300, the first turn
    // adds a slash and 200 letters (241) and the second a slash and 58 (300). A length of 0 adds
    // nothing.
    while (length > folder.size() + 1) {
      folder += "/" + std::string(std::min<size_t>(length - folder.size() - 1, 200), 'd');
    }
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/tamur5.ini", std::ios::binary) << ini;
    return folder;
  }
  void SetDataFolder(const std::string& folder) {
    CRegKey key = CreateKey(kSuiteKey, HKEY_LOCAL_MACHINE);
    ASSERT_EQ(WriteString(key, ZT("DataFolder"), Widen(folder)), ERROR_SUCCESS);
  }
  void SetEngine(const std::string& value) {
    SetDataFolder(SuiteFolder("[Languages]\r\nEngine=" + value + "\r\n"));
  }

  // Loaded when the fixture is constructed, hence before SetUp, which stops the test if the load
  // failed.
  ModuleOwner module_{LoadLibraryW(TestModulePath("zel_testresources.so").c_str())};
};

TEST_F(StringsTest, SuiteLanguageOrUsEnglish) {
  struct Case {
    const char* engine;
    LANGID language;
    const OLECHAR* noRating;  // string 103 after LoadAllStrings
  };
  // 1909 and 1039 both end in English texts, but by different ways: 1909 is refused and the
  // language itself becomes 1033, while 1039 stays the chosen language and each text falls back.
  const Case cases[] = {
      {"1031", 1031, ZT("Diese Website hat keine Bewertung")},
      {"1036", 1036, ZT("Ce site n'a pas d'évaluation")},
      {"1909", 1033, ZT("This site has no rating")},
      {"1039", 1039, ZT("This site has no rating")},             // a language the module lacks
      {"66567", 1031, ZT("Diese Website hat keine Bewertung")},  // 0x10407: the low 16 bits
      {"", 1033, ZT("This site has no rating")},
  };
  for (const Case& c : cases) {
    SetEngine(c.engine);
    EXPECT_EQ(ChooseLanguage(), c.language) << c.engine;
    LoadAllStrings();
    EXPECT_EQ(GetStringsLanguage(), c.language) << c.engine;
    EXPECT_EQ(zel::OleString(GetLocalizedString(IDS_NO_RATING)), c.noRating) << c.engine;
  }
}

// Without a data folder the language is US English. The tooltip is put together from two strings,
// so the space between them comes from the caller and not from the resources.
TEST_F(StringsTest, TooltipForAnUnratedSite) {
  LoadAllStrings();  // no suite key at all
  EXPECT_EQ(GetStringsLanguage(), kUsEnglish);
  EXPECT_EQ(zel::OleString(GetLocalizedString(IDS_NO_RATING)) + ZT(" ") +
                GetLocalizedString(IDS_NOT_ENOUGH_VOTES),
            ZT("This site has no rating (not enough votes)"));
}

TEST_F(StringsTest, DataFolderLength) {
  // Characters of the folder; the stored value carries a terminator as well.
  struct Case {
    size_t length;
    LANGID language;
  };
  // The folder and a valid German ini file exist at every length, so only the length can cause the
  // fallback: 247 characters are still accepted, 248 are not.
  for (const Case& c :
       {Case{240, 1031}, Case{247, 1031}, Case{248, 1033}, Case{250, 1033}, Case{300, 1033}}) {
    std::string folder = SuiteFolder("[Languages]\nEngine=1031\n", c.length);
    // The padding cannot add a single character, because a slash needs a name after it; this
    // catches a base path that leaves the wanted length unreachable.
    ASSERT_EQ(folder.size(), c.length);
    SetDataFolder(folder);
    EXPECT_EQ(ChooseLanguage(), c.language) << c.length;
  }
}

TEST_F(StringsTest, DataFolderOfAnotherType) {
  zel::OleString folder = Widen(SuiteFolder("[Languages]\nEngine=1031\n"));
  CRegKey key = CreateKey(kSuiteKey, HKEY_LOCAL_MACHINE);
  DWORD number = 1031;
  ASSERT_EQ(RegSetValueExW(key, ZT("DataFolder"), 0, REG_DWORD, reinterpret_cast<BYTE*>(&number),
                           sizeof(number)),
            ERROR_SUCCESS);
  EXPECT_EQ(ChooseLanguage(), kUsEnglish);
  // These are the same bytes that are accepted below as REG_EXPAND_SZ, so it is the type alone
  // that is refused. The size is in bytes: two for each character, the terminator included.
  ASSERT_EQ(RegSetValueExW(key, ZT("DataFolder"), 0, REG_BINARY,
                           reinterpret_cast<const BYTE*>(folder.c_str()),
                           static_cast<DWORD>((folder.size() + 1) * 2)),
            ERROR_SUCCESS);
  EXPECT_EQ(ChooseLanguage(), kUsEnglish);
  ASSERT_EQ(RegSetValueExW(key, ZT("DataFolder"), 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(folder.c_str()),
                           static_cast<DWORD>((folder.size() + 1) * 2)),
            ERROR_SUCCESS);
  EXPECT_EQ(ChooseLanguage(), 1031);
  ASSERT_EQ(RegDeleteValueW(key, ZT("DataFolder")), ERROR_SUCCESS);
  EXPECT_EQ(ChooseLanguage(), kUsEnglish);
}

TEST_F(StringsTest, IniFilesThatDoNotHelp) {
  std::string folder = SuiteFolder("");
  SetDataFolder(folder);
  std::string ini = folder + "/tamur5.ini";
  std::string junk;
  // About two million repeatable bytes with values from 0 to 250, zeros and line breaks among
  // them. The product wraps around in 32 bits, which is well defined for an unsigned type.
  for (uint32_t i = 0; i < (2u << 20); ++i) junk += static_cast<char>(i * 7919u % 251u);
  // The explicit length of 6 is needed because the text holds zero bytes, at the first of which a
  // plain literal would end. It is a UTF-16 byte order mark followed by the start of a section
  // name.
  std::vector<std::string> contents = {std::string("\xFF\xFE[\0L\0", 6), junk};
  // A key past the first mebibyte: the stand-in's profile reader stops there; Windows names no
  // limit (Wine reads on).
  if (zel::test::kStandIn) contents.push_back(junk + "\n[Languages]\nEngine=1031\n");
  for (const std::string& content : contents) {
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << content;
    EXPECT_EQ(ChooseLanguage(), kUsEnglish) << content.size();
  }
  std::filesystem::remove(ini);
  EXPECT_EQ(ChooseLanguage(), kUsEnglish);
  // A directory now has the ini file's name: the path exists but cannot be read as a file.
  std::filesystem::create_directory(ini);
  EXPECT_EQ(ChooseLanguage(), kUsEnglish);
}

TEST_F(StringsTest, EveryLanguageCarriesEveryString) {
  // Taken from the build's configuration, so the expected prompt follows whichever host the build
  // is set up with.
  const zel::OleString host = Widen(ZEL_DEFAULT_ACCOUNT_WEBSITE_HOST);
  for (LANGID language : kLanguages) {
    // Each language has its own four blocks: nothing here comes from the US English fallback.
    for (WORD block = kFirstStringId / 16 + 1; block <= kLastStringId / 16 + 1; ++block) {
      // Windows stores strings in blocks of 16, numbered from 1: string 103 is in block 103 / 16 +
      // 1 = 7, at position 7.
      EXPECT_NE(FindResourceExW(module_.get(), RT_STRING, MAKEINTRESOURCEW(block), language),
                nullptr)
          << language << " block " << block;
    }
    for (UINT id = kFirstStringId; id <= kLastStringId; ++id) {
      LocalizedText text = LoadLocalizedString(language, id);
      // Must stop the test on null, as the next check reads the first character.
      ASSERT_NE(text, nullptr) << language << " " << id;
      EXPECT_NE(text[0], ZT('\0')) << language << " " << id;
    }
    EXPECT_EQ(Text(LoadLocalizedString(language, IDS_PRODUCT_NAME)), ZT("tamur! Lumvex"));
    EXPECT_EQ(Text(LoadLocalizedString(language, IDS_LUMVEX)), ZT("Lumvex"));
    EXPECT_EQ(Text(LoadLocalizedString(language, IDS_VAULTEX)), ZT("tamur! Vaultex"));
    for (UINT id : {IDS_VAULTEX_OFFER, IDS_SWITCH_TO_VAULTEX}) {
      EXPECT_NE(Text(LoadLocalizedString(language, id)).find(ZT("tamur! Vaultex")),
                zel::OleString::npos)
          << language << " " << id;
    }
    zel::OleString prompt = Text(LoadLocalizedString(language, IDS_LOGIN_PROMPT));
    EXPECT_NE(prompt.find(host), zel::OleString::npos) << language << " " << Narrow(prompt);
    EXPECT_EQ(prompt.find(ZT('@')), zel::OleString::npos) << language << " " << Narrow(prompt);
  }
  EXPECT_EQ(Text(LoadLocalizedString(kUsEnglish, IDS_LOGIN_PROMPT)),
            ZT("Fill in your login data for your ") + host + ZT(" account:"));
}

// The fallback is decided by whether the language has the string's block. 149 lies in block 10,
// which German has, so its empty entry means no text; 200 would be in block 13, which no language
// has.
TEST_F(StringsTest, MissingLanguageFallsBackStringByString) {
  EXPECT_EQ(Text(LoadLocalizedString(1039, IDS_VOTE)), ZT("Vote"));
  EXPECT_EQ(Text(LoadLocalizedString(1031, IDS_VOTE)), ZT("Abstimmen"));
  EXPECT_EQ(LoadLocalizedString(1031, 149), nullptr);  // in a block, but empty
  EXPECT_EQ(LoadLocalizedString(1031, 200), nullptr);  // no block in any language
  EXPECT_EQ(LoadLocalizedString(1031, 0), nullptr);
}

TEST_F(StringsTest, BrokenBlocks) {
  ModuleOwner broken(LoadLibraryW(TestModulePath("zel_testbadresources.so").c_str()));
  ASSERT_NE(broken.get(), nullptr);
  SetResourceModule(broken.get());
  struct Case {
    LANGID language;
    UINT id;
    const OLECHAR* expected;  // null: none
  };
  // By block: 102 is in block 7, 112 and 127 in 8, 128 and 140 in 9, 144 and 145 in 10. Every
  // length and count in a block must be checked against the block's size before it is used. A
  // damaged German block gives no text; only an absent one leads to US English. 127 is 7 * 16 +
  // 15, the last position of its block, so a reader that is one too strict would lose it.
  const Case cases[] = {
      {1031, 102, nullptr},   // German block of no bytes
      {1031, 112, nullptr},   // one byte
      {1031, 128, nullptr},   // a count far beyond the block
      {1031, 140, nullptr},   // past that count
      {1031, 144, ZT("x")},   // no German block: US English
      {1033, 102, nullptr},   // text cut short
      {1033, 127, ZT("ok")},  // the last string, ending the block exactly
      {1033, 145, nullptr},   // the block ends before its count
      {1039, 127, ZT("ok")},
  };
  for (const Case& c : cases) {
    LocalizedText text = LoadLocalizedString(c.language, c.id);
    if (c.expected) {
      EXPECT_EQ(Text(text), c.expected) << c.language << " " << c.id;
    } else {
      EXPECT_EQ(text, nullptr) << c.language << " " << c.id;
    }
  }
  SetEngine("1031");
  LoadAllStrings();
  // A text that could not be loaded is handed out as an empty string, not as null, so callers can
  // use the result directly.
  EXPECT_EQ(zel::OleString(GetLocalizedString(IDS_RETRIEVING_RATING)), ZT(""));
  EXPECT_EQ(zel::OleString(GetLocalizedString(IDS_NAME)), ZT(""));
}

TEST_F(StringsTest, LoadedTextsUntilFreed) {
  SetEngine("1031");
  LoadAllStrings();
  EXPECT_EQ(zel::OleString(GetLocalizedString(IDS_WARNING)), ZT("Warnung"));
  SetEngine("1033");
  LoadAllStrings();  // replaces the earlier texts
  EXPECT_EQ(zel::OleString(GetLocalizedString(IDS_WARNING)), ZT("Warning"));
  FreeAllStrings();
  // Goes one past each end of the range, so ids that were never loaded must also give an empty
  // text.
  for (UINT id = kFirstStringId - 1; id <= kLastStringId + 1; ++id) {
    EXPECT_EQ(zel::OleString(GetLocalizedString(id)), ZT("")) << id;
  }
}

// With no module set, the resources are looked for in the module that contains this code, which
// here is the test program itself.
TEST_F(StringsTest, DefaultModuleIsTheOneThisCodeIsIn) {
  SetResourceModule(nullptr);
  EXPECT_EQ(GetResourceModule(), GetModuleHandleW(nullptr));      // linked into this test program
  EXPECT_EQ(LoadLocalizedString(kUsEnglish, IDS_VOTE), nullptr);  // which carries no strings
}

}  // namespace
