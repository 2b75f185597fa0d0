#include <gtest/gtest.h>
#include <windows.h>
#include <zel/text.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/TestModules.h"
#include "support/Text.h"
#include "support/Wine.h"

namespace {

std::string SourceFile(const char* relative) {
  // Binary mode keeps the bytes exact. A file that can't be opened reads as empty, which no
  // resource with content will equal.
  std::ifstream in(std::filesystem::path(ZEL_SOURCE_DIR) / relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ResourceTest : public testing::Test {
 protected:
  // The modules are loaded by the member initialisers, where assertions can't stop a test. A fatal
  // failure here keeps the test body from running with a null module.
  void SetUp() override {
    ASSERT_NE(packed_.get(), nullptr);
    ASSERT_NE(broken_.get(), nullptr);
  }

  std::string Data(HMODULE module, HRSRC res) {
    auto data = static_cast<const char*>(LockResource(LoadResource(module, res)));
    return data ? std::string(data, SizeofResource(module, res)) : std::string();
  }

  // The test framework builds a new fixture for each test, so both modules are loaded anew every
  // time.
  ModuleOwner packed_{LoadLibraryW(TestModulePath("zel_testresources.so").c_str())};
  ModuleOwner broken_{LoadLibraryW(TestModulePath("zel_testbadresources.so").c_str())};
};

TEST_F(ResourceTest, LanguageChoice) {
  // The broken module's string blocks, told apart by their sizes: block 7 in German (0 bytes) and
  // US English (20), 9 in German only (6), 10 in US English only (4), 12 in German without
  // sublanguage (4).
  struct Case {
    WORD block;
    WORD language;
    DWORD size;   // when found
    DWORD error;  // when not
  };
  // The low ten bits of a language id are the main language: 1031 and 2055 both give 7, German, so
  // Swiss German can use a block stored under plain German. 1036 gives 12 and finds nothing. Block
  // 7 in German is found although it is empty, which is why success is told by the error and not
  // by the size.
  const Case cases[] = {
      {7, 1031, 0, 0},
      {7, 1033, 20, 0},
      {7, 1039, 0, ERROR_RESOURCE_LANG_NOT_FOUND},
      {7, LANG_NEUTRAL, 20, 0},  // US English before the first language
      {9, LANG_NEUTRAL, 6, 0},   // the first language when there is no US English
      {10, 1031, 0, ERROR_RESOURCE_LANG_NOT_FOUND},
      {12, 2055, 4, 0},  // Swiss German finds German without sublanguage
      {12, 1036, 0, ERROR_RESOURCE_LANG_NOT_FOUND},
      {11, 1033, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    HRSRC res = FindResourceExW(broken_.get(), RT_STRING, MAKEINTRESOURCEW(c.block), c.language);
    if (c.error) {
      EXPECT_EQ(res, nullptr) << c.block << "/" << c.language;
      EXPECT_EQ(GetLastError(), c.error) << c.block << "/" << c.language;
    } else {
      ASSERT_NE(res, nullptr) << c.block << "/" << c.language;
      EXPECT_EQ(SizeofResource(broken_.get(), res), c.size) << c.block << "/" << c.language;
      // Must hold for the block of 0 bytes too: empty is not the same as missing.
      EXPECT_NE(LoadResource(broken_.get(), res), nullptr);
    }
  }
  SetLastError(0);
  // The error names the first level that fails: this module has no RT_RCDATA at all, so it is the
  // type and not the name.
  EXPECT_EQ(FindResourceW(broken_.get(), MAKEINTRESOURCEW(300), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  // Resources packed without a language serve every language.
  EXPECT_NE(FindResourceExW(packed_.get(), RT_RCDATA, MAKEINTRESOURCEW(300), 1031), nullptr);
}

TEST_F(ResourceTest, PackedFilesByNumberAndName) {
  struct Case {
    LPCWSTR type;
    LPCWSTR name;
    const char* source;
  };
  const Case cases[] = {
      {RT_RCDATA, MAKEINTRESOURCEW(300), "res/popup.html"},
      {RT_RCDATA, ZT("#300"), "res/popup.html"},
      {ZT("REGISTRY"), MAKEINTRESOURCEW(101), "res/qndLumvexIE.rgs"},
      {ZT("registry"), ZT("#101"), "res/qndLumvexIE.rgs"},
      {ZT("PNG"), ZT("zeltest.png"), "tests/support/testresources/res/images/zeltest.png"},
      {ZT("png"), ZT("ZelTest.PNG"), "tests/support/testresources/res/images/zeltest.png"},
  };
  for (const Case& c : cases) {
    HRSRC res = FindResourceW(packed_.get(), c.name, c.type);
    ASSERT_NE(res, nullptr) << c.source;
    EXPECT_EQ(Data(packed_.get(), res), SourceFile(c.source)) << c.source;
  }
  for (LPCWSTR name : {ZT("#"), ZT("#30x"), ZT("zeltest"), ZT("#70000")}) {
    EXPECT_EQ(FindResourceW(packed_.get(), name, RT_RCDATA), nullptr) << Narrow(name);
  }
}

TEST_F(ResourceTest, HandleOfAnotherModuleIsRefused) {
  ZEL_STAND_IN_ONLY("Windows checks no resource handle against the module it is given");
  HRSRC foreign = FindResourceW(broken_.get(), MAKEINTRESOURCEW(7), RT_STRING);
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(LoadResource(packed_.get(), foreign), nullptr);
  EXPECT_EQ(SizeofResource(packed_.get(), foreign), 0u);
  HRSRC misaligned = reinterpret_cast<HRSRC>(reinterpret_cast<char*>(foreign) + 1);
  EXPECT_EQ(LoadResource(broken_.get(), misaligned), nullptr);
}

TEST_F(ResourceTest, LoadString) {
  WCHAR buffer[64];
  enum Where { kEverywhere, kStandInOnly, kNotUnderWine };
  struct Case {
    HMODULE module;
    UINT id;
    int size;
    zel::OleString expected;
    Where where = kEverywhere;
  };
  const Case cases[] = {
      {packed_.get(), 103, 64, ZT("This site has no rating")},
      {packed_.get(), 103, 5, ZT("This")},
      // "The string is truncated and null-terminated": Wine leaves a buffer of one untouched.
      {packed_.get(), 103, 1, ZT(""), kNotUnderWine},
      // No such block: Windows gives 0 and says nothing of the buffer; the stand-in empties it.
      {packed_.get(), 200, 64, ZT(""), kStandInOnly},
      {broken_.get(), 127, 64, ZT("ok")},
      // The stand-in refuses texts that run past their block; Windows reads what the block
      // claims, bytes beyond it too.
      {broken_.get(), 102, 64, ZT(""), kStandInOnly},  // text cut short
      {broken_.get(), 112, 64, ZT("")},                // empty
      {broken_.get(), 144, 64, ZT("x")},
      {broken_.get(), 145, 64, ZT("")},                // count missing
      {broken_.get(), 128, 64, ZT(""), kStandInOnly},  // count far beyond the block
  };
  for (const Case& c : cases) {
    if ((c.where == kStandInOnly && !zel::test::kStandIn) ||
        (c.where == kNotUnderWine && zel::test::UnderWine()))
      continue;
    std::fill(std::begin(buffer), std::end(buffer), ZT('#'));
    EXPECT_EQ(LoadStringW(c.module, c.id, buffer, c.size), static_cast<int>(c.expected.size()))
        << c.id;
    EXPECT_EQ(zel::OleString(buffer), c.expected) << c.id;
  }
  const WCHAR* direct = nullptr;
  ASSERT_EQ(LoadStringW(packed_.get(), 103, reinterpret_cast<LPWSTR>(&direct), 0), 23);
  EXPECT_EQ(zel::OleString(direct, 23), ZT("This site has no rating"));
}

// Blue, green, red of pixel (x, y) of a DIB section of a bottom-up DIB: as Windows keeps it, the
// bottom row first.
std::string Pixel(const BITMAP& bm, int x, int y) {
  return std::string(
      static_cast<const char*>(bm.bmBits) + (bm.bmHeight - 1 - y) * bm.bmWidthBytes + x * 3, 3);
}
const std::string kRed("\x00\x00\xff", 3), kGreen("\x00\xff\x00", 3), kBlue("\xff\x00\x00", 3),
    kWhite("\xff\xff\xff", 3), kBlack("\x00\x00\x00", 3), kGrey("\x80\x80\x80", 3);

TEST_F(ResourceTest, BitmapFromResource) {
  // 901.bmp: 3 x 2, top row red, green, blue; bottom row white, black, grey.
  HBITMAP bitmap = static_cast<HBITMAP>(
      LoadImageW(packed_.get(), MAKEINTRESOURCEW(901), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  ASSERT_NE(bitmap, nullptr);
  BITMAP bm;
  ASSERT_EQ(GetObjectW(bitmap, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
  EXPECT_EQ(bm.bmWidth, 3);
  EXPECT_EQ(bm.bmHeight, 2);
  EXPECT_EQ(bm.bmWidthBytes, 12);
  EXPECT_EQ(bm.bmBitsPixel, 24);
  const std::string expected[2][3] = {{kRed, kGreen, kBlue}, {kWhite, kBlack, kGrey}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel(bm, x, y), expected[y][x]) << x << "," << y;
  }
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_EQ(GetObjectW(bitmap, sizeof(bm), &bm), 0);

  // A DIB section again: only those show their bits on Windows.
  HBITMAP scaled = static_cast<HBITMAP>(
      LoadImageW(packed_.get(), MAKEINTRESOURCEW(901), IMAGE_BITMAP, 6, 4, LR_CREATEDIBSECTION));
  ASSERT_NE(scaled, nullptr);
  ASSERT_EQ(GetObjectW(scaled, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
  EXPECT_EQ(bm.bmWidth, 6);
  EXPECT_EQ(bm.bmHeight, 4);
  // How a bitmap is stretched is the platform's (Wine blends neighbours); the stand-in repeats
  // the nearest pixel.
  if (zel::test::kStandIn) {
    EXPECT_EQ(Pixel(bm, 1, 1), kRed);
    EXPECT_EQ(Pixel(bm, 5, 3), kGrey);
  }
  DeleteObject(scaled);
}

TEST_F(ResourceTest, BrokenBitmapsAreRefused) {
  enum Where { kEverywhere, kStandInOnly, kNotUnderWine };
  struct Case {
    HMODULE module;
    WORD id;
    UINT type;
    UINT flags;
    Where where = kEverywhere;
  };
  const Case cases[] = {
      // Six bytes of a header that claims forty: Wine makes a bitmap of them.
      {broken_.get(), 1, IMAGE_BITMAP, 0, kNotUnderWine},  // header cut
      {broken_.get(), 2, IMAGE_BITMAP, 0},                 // pixels missing
      // The stand-in's bitmaps are 24-bit only; Windows loads these.
      {broken_.get(), 3, IMAGE_BITMAP, 0, kStandInOnly},  // 32 bits
      {broken_.get(), 99, IMAGE_BITMAP, 0},
      {packed_.get(), 901, IMAGE_ICON, 0},
      // The stand-in loads no files; Windows reads the name as a file's, here an address.
      {packed_.get(), 901, IMAGE_BITMAP, LR_LOADFROMFILE, kStandInOnly},
  };
  for (const Case& c : cases) {
    if ((c.where == kStandInOnly && !zel::test::kStandIn) ||
        (c.where == kNotUnderWine && zel::test::UnderWine()))
      continue;
    EXPECT_EQ(LoadImageW(c.module, MAKEINTRESOURCEW(c.id), c.type, 0, 0, c.flags), nullptr) << c.id;
  }
}

TEST(BitmapTest, CreateBitmapCopiesPixels) {
  const BYTE pixels[8] = {1, 2, 3, 4, 5, 6, 0, 0};  // 2 x 1, row padded to 8 bytes
  HBITMAP bitmap = CreateBitmap(2, 1, 1, 24, pixels);
  ASSERT_NE(bitmap, nullptr);
  BITMAP bm;
  ASSERT_EQ(GetObjectW(bitmap, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
  EXPECT_EQ(bm.bmWidth, 2);
  EXPECT_EQ(bm.bmBitsPixel, 24);
#if defined(_WIN32)
  // Windows shows the bits of a DIB section only; a device bitmap's come through GetBitmapBits.
  BYTE bits[8] = {};
  EXPECT_EQ(GetBitmapBits(bitmap, sizeof bits, bits), 6);
  EXPECT_EQ(std::memcmp(bits, pixels, 6), 0);
#else
  EXPECT_EQ(std::memcmp(bm.bmBits, pixels, 6), 0);
#endif
  EXPECT_EQ(GetObjectW(bitmap, sizeof(bm) - 1, &bm), 0);
  EXPECT_TRUE(DeleteObject(bitmap));
  if (zel::test::kStandIn) {
    EXPECT_EQ(CreateBitmap(2, 1, 1, 32, nullptr), nullptr);  // its bitmaps are 24-bit only
  }
  // "If an application sets the nWidth or nHeight parameters to zero, CreateBitmap returns the
  // handle to a 1-by-1 pixel, monochrome bitmap."
  HBITMAP empty = CreateBitmap(0, 1, 1, 24, nullptr);
  ASSERT_NE(empty, nullptr);
  ASSERT_EQ(GetObjectW(empty, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmHeight, 1);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_TRUE(DeleteObject(empty));
}

}  // namespace
