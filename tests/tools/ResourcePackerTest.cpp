/*
 * Runs the zel_respack program on small input folders and checks its exit code and its complaint,
 * or that it wrote the output file. Each table row lists the files to create and the text expected
 * in the error output. Le and Bmp build the bitmap bytes in memory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/ScratchFolder.h"

namespace {

// Writes v in little-endian order: Le(58, 4) gives 3A 00 00 00. Bytes past the fourth are zero
// without a shift, as shifting a 32-bit value by 32 or more is undefined; Le(0, 16) relies on
// this.
std::string Le(uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(i < 4 ? v >> (8 * i) & 0xFF : 0);
  return out;
}

// A 1 x 1 BMP file of the given depth: file header, info header, one padded row.
std::string Bmp(uint16_t bits) {
  // The sizes add up as 14 + 40 = 54 for the pixel offset and 4 more for the row, 58 in all. One
  // pixel takes 3 bytes padded to 4 at 24 bits and exactly 4 at 32 bits, so the same numbers fit
  // both depths.
  return "BM" + Le(58, 4) + Le(0, 4) + Le(54, 4) + Le(40, 4) + Le(1, 4) + Le(1, 4) + Le(1, 2) +
         Le(bits, 2) + Le(0, 4) + Le(4, 4) + Le(0, 16) + std::string(4, '\x7f');
}

TEST(ResourcePackerTest, RefusesBrokenFolders) {
  struct File {
    const char* name;
    std::string content;
  };
  struct Case {
    std::vector<File> files;
    const char* complaint;  // null: packs fine
  };
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  // Each refused row has one defect. For example, 70000 does not fit in 16 bits, C3 28 is a lead
  // byte without its continuation byte, and cutting the bitmap to 56 bytes leaves two of its four
  // pixel bytes.
  const Case cases[] = {
      {{{"a/strings/1033.txt", "# only a comment\n\n102 Text @ACCOUNT_HOST@\n"}}, nullptr},
      {{{"a/bitmaps/221.bmp", Bmp(24)}, {"a/images/x.png", png}}, nullptr},
      {{{"a/strings/1033.txt", "102 One\n102 Two\n"}}, "given twice"},
      {{{"a/strings/1033.txt", "102 One\n"}, {"b/strings/1033.txt", "103 Two\n"}},
       "given twice"},  // the same block from two folders
      {{{"a/strings/1033.txt", "102 @NO_SUCH@\n"}}, "no value given for @NO_SUCH@"},
      {{{"a/strings/1033.txt", "102 a\\q\n"}}, "unknown escape"},
      {{{"a/strings/1033.txt", "One\n"}}, "expected \"ID TEXT\""},
      {{{"a/strings/1033.txt", "70000 One\n"}}, "bad string id"},
      {{{"a/strings/english.txt", "102 One\n"}}, "bad language"},
      {{{"a/strings/1033.txt", "102 \xC3\x28\n"}}, "not UTF-8"},
      {{{"a/bitmaps/221.bmp", Bmp(32)}}, "only 24-bit"},
      {{{"a/bitmaps/221.bmp", Bmp(24).substr(0, 56)}}, "truncated bitmap"},
      {{{"a/images/x.png", "GIF89a"}}, "not a PNG"},
      {{{"a/resources.txt", "RCDATA 300\n"}}, "expected \"TYPE NAME FILE\""},
      {{{"a/resources.txt", "RCDATA 300 absent.html\n"}}, "cannot read"},
  };
  const std::string packer =
      (std::filesystem::path(SelfExe()).parent_path() / "zel_respack").string();
  for (const Case& c : cases) {
    ScratchFolder folder;
    // Both folders go on every command line, so both must exist even when a row puts files only in
    // "a".
    std::filesystem::create_directories(folder / "a");
    std::filesystem::create_directories(folder / "b");
    for (const File& f : c.files) folder.Write(f.name, f.content);
    // The leading :: is needed because testing::Test has a member named Run, which would be found
    // first inside a test body.
    RunResult r = ::Run({packer, "-o", folder / "out.cpp", "-D", "ACCOUNT_HOST=host.example",
                         folder / "a", folder / "b"});
    std::string what = c.files.front().name + std::string(" ") + (c.complaint ? c.complaint : "");
    if (c.complaint) {
      // The exact code 1 tells a reported complaint from a crash or a failed start.
      EXPECT_EQ(r.exitCode, 1) << what;
      EXPECT_NE(r.err.find(c.complaint), std::string::npos) << what << ": " << r.err;
    } else {
      EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
      EXPECT_TRUE(std::filesystem::exists(folder / "out.cpp")) << what;
    }
  }
}

}  // namespace
