#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>
#include <zel/text.h>

#include <filesystem>
#include <random>
#include <string>

#include "support/ScratchFolder.h"
#include "support/Text.h"
#include "support/Wine.h"

namespace {

class ProfileTest : public testing::Test {
 protected:
  UINT Engine(const std::string& path) {
    return GetPrivateProfileIntW(ZT("Languages"), ZT("Engine"), 1033, Widen(path).c_str());
  }
  UINT EngineOf(const std::string& content) { return Engine(folder_.Write("tamur5.ini", content)); }

  ScratchFolder folder_;
};

TEST_F(ProfileTest, ReadsIntegersAsWindows) {
  struct Case {
    const char* content;
    UINT expected;
    bool standInOnly = false;  // what Windows leaves open, as the stand-in reads it
  };
  const Case cases[] = {
      {"[Languages]\nEngine=1031\n", 1031},
      {"[languages]\r\n  ENGINE  =  1031  \r\n", 1031},
      {"\n[ Languages ]  trailing\nEngine=1031", 1031},
      {"[Other]\nEngine=1031\n", 1033},
      {"[Languages]\nEngineX=1031\n", 1033},
      {"[Languages]\nEngine=\n", 1033},
      {"[Languages]\nEngine\n", 1033},
      {"[Languages]\nEngine=abc\n", 0},
      {"[Languages]\nEngine=-5\n", static_cast<UINT>(-5)},
      {"[Languages]\nEngine=+42x\n", 42},
      {"[Languages]\nEngine=1031 ; German\n", 1031},
      {"[Languages]\nEngine=\"1036\"\n", 1036},
      {"[Languages]\nEngine=4294968327\n", 1031},  // 2^32 + 1031 wraps
      {"Engine=1040\n[Languages]\nEngine=1031\nEngine=1036\n", 1031},
      {"[Languages]\n;Engine=1040\n", 1033},
      // A section line without its "]" (Windows shows only "[section]"; Wine drops the section).
      {"[Languages\nEngine=1049\n", 1049, true},
      {"\xEF\xBB\xBF[Languages]\nEngine=1031\n", 1031},
  };
  for (const Case& c : cases) {
    if (c.standInOnly && !zel::test::kStandIn) continue;
    EXPECT_EQ(EngineOf(c.content), c.expected) << c.content;
  }
}

TEST_F(ProfileTest, Utf16Files) {
  zel::OleString text = ZT("[Languages]\r\nEngine=1031\r\n");
  std::string little = "\xFF\xFE", big = "\xFE\xFF";
  for (OLECHAR c : text) {
    little += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    big += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
  }
  EXPECT_EQ(EngineOf(little), 1031u);
  EXPECT_EQ(EngineOf(big), 1031u);
  EXPECT_EQ(EngineOf(little + "\x41"), 1031u);  // an odd byte at the end
}

TEST_F(ProfileTest, FilesThatCannotBeRead) {
  SetLastError(0);
  EXPECT_EQ(Engine(folder_ / "absent.ini"), 1033u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetPrivateProfileIntW(ZT("Languages"), ZT("Engine"), 1033, nullptr), 1033u);

  ASSERT_TRUE(std::filesystem::create_directory(folder_ / "folder.ini"));
  EXPECT_EQ(Engine(folder_ / "folder.ini"), 1033u);

  std::string locked = folder_.Write("locked.ini", "[Languages]\nEngine=1031\n");
#if defined(_WIN32)
  // Held open by another handle that shares nothing.
  HANDLE holder = CreateFileW(Widen(locked).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Engine(locked), 1033u);
  CloseHandle(holder);
#else
  // A FIFO with no writer would block a plain open for ever.
  ASSERT_EQ(mkfifo((folder_ / "fifo.ini").c_str(), 0600), 0);
  EXPECT_EQ(Engine(folder_ / "fifo.ini"), 1033u);

  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  if (geteuid() != 0) {  // root reads it anyway
    EXPECT_EQ(Engine(locked), 1033u);
  }
#endif
}

TEST_F(ProfileTest, BinaryAndHugeFiles) {
  std::mt19937 random(7);
  std::string binary(1 << 16, '\0');
  for (char& c : binary) c = static_cast<char>(random());
  EXPECT_EQ(EngineOf(binary), 1033u);
  EXPECT_EQ(EngineOf("\xFF\xFE" + binary), 1033u);
  EXPECT_EQ(EngineOf(std::string("[Languages]\nEngine=10\0"
                                 "31\n",
                                 25)),
            10u);

  // Only the first mebibyte counts on the stand-in: a key within it is found, one beyond it is
  // not. Windows names no limit (Wine reads the whole file).
  std::string filler(16 << 20, 'x');
  EXPECT_EQ(EngineOf("[Languages]\nEngine=1031\n" + filler), 1031u);
  if (zel::test::kStandIn) {
    EXPECT_EQ(EngineOf(filler + "\n[Languages]\nEngine=1031\n"), 1033u);
  }
}

TEST_F(ProfileTest, BackslashSeparatesFolders) {
  folder_.Write("suite/tamur5.ini", "[Languages]\nEngine=1031\n");
  zel::OleString path = Widen(folder_ / "suite") + ZT("\\tamur5.ini");
  EXPECT_EQ(GetPrivateProfileIntW(ZT("Languages"), ZT("Engine"), 1033, path.c_str()), 1031u);
}

// Text in the ANSI code page, as a file without a byte-order mark is read: UTF-8 on the
// stand-in, the system's page on Windows.
std::string Ansi(zel::OleStringView text) {
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                      nullptr, nullptr);
  return bytes;
}

TEST_F(ProfileTest, Strings) {
  zel::OleString path =
      Widen(folder_.Write("t.ini", Ansi(ZT("[Größe]\nName = 'Ärger' \nb=2\n[B]\nx=1\n"))));
  WCHAR buffer[16];
  struct Case {
    LPCWSTR app;
    LPCWSTR key;
    LPCWSTR fallback;
    DWORD size;
    zel::OleString expected;  // with the terminators of a list
    DWORD result;
    bool standInOnly = false;  // what Windows leaves open, as the stand-in reads it
  };
  const Case cases[] = {
      {ZT("größe"), ZT("NAME"), ZT("d"), 16, ZT("Ärger"), 5},
      {ZT("GRÖßE"), ZT("NAME"), ZT("d"), 16, ZT("d"), 1},  // only ASCII letters fold
      {ZT("Größe"), ZT("NAME"), ZT("d"), 4, ZT("Ärg"), 3},
      {ZT("Größe"), ZT("none"), ZT("dflt  "), 16, ZT("dflt"), 4},
      {ZT("Größe"), ZT("none"), nullptr, 16, ZT(""), 0},
      {nullptr, nullptr, ZT("d"), 16, zel::OleString(ZT("Größe\0B\0\0"), 9), 8},
      {nullptr, nullptr, ZT("d"), 4, zel::OleString(ZT("Gr\0\0"), 4), 2},
      {ZT("Größe"), nullptr, ZT("d"), 16, zel::OleString(ZT("Name\0b\0\0"), 8), 7},
      // The keys of a missing section: Windows says what a missing key gives, not this (Wine
      // gives the default).
      {ZT("none"), nullptr, ZT("d"), 16, zel::OleString(ZT("\0"), 1), 0, true},
  };
  for (const Case& c : cases) {
    if (c.standInOnly && !zel::test::kStandIn) continue;
    std::fill(std::begin(buffer), std::end(buffer), ZT('#'));
    EXPECT_EQ(GetPrivateProfileStringW(c.app, c.key, c.fallback, buffer, c.size, path.c_str()),
              c.result)
        << Narrow(c.expected);
    EXPECT_EQ(zel::OleString(buffer, c.expected.size() + (c.app && c.key ? 1 : 0)),
              c.app && c.key ? c.expected + ZT('\0') : c.expected)
        << Narrow(c.expected);
  }
}

// A list that fills the buffer to its last place before the next name is cut there, and nothing
// is written past the buffer.
TEST_F(ProfileTest, ListsThatExactlyFillTheBuffer) {
  zel::OleString path = Widen(folder_.Write("t.ini", "[abc]\nk=1\n=2\nlonger=3\n[de]\n"));
  struct Case {
    LPCWSTR app;
    DWORD size;
    zel::OleString expected;
    DWORD result;
    bool wineWritesOneNull = false;  // of the two that follow the list
  };
  const Case cases[] = {
      {nullptr, 5, zel::OleString(ZT("abc\0\0"), 5), 3},
      // "k", "" fill it; "longer" is cut
      {ZT("abc"), 4, zel::OleString(ZT("k\0\0\0"), 4), 2, true},
      {ZT("abc"), 6, zel::OleString(ZT("k\0\0l\0\0"), 6), 4},
  };
  for (const Case& c : cases) {
    if (c.wineWritesOneNull && zel::test::UnderWine()) continue;
    WCHAR buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), ZT('#'));
    EXPECT_EQ(GetPrivateProfileStringW(c.app, nullptr, ZT(""), buffer, c.size, path.c_str()),
              c.result);
    // Windows promises the list and its two terminators ("the last string is truncated and
    // followed by two null characters"); the stand-in also fills what is left of the buffer.
    const size_t promised = zel::test::kStandIn ? c.size : c.result + 2;
    EXPECT_EQ(zel::OleString(buffer, promised), c.expected.substr(0, promised));
    EXPECT_EQ(zel::OleString(buffer + c.size, 16 - c.size), zel::OleString(16 - c.size, ZT('#')))
        << "written past the buffer of " << c.size;
  }
}

}  // namespace
