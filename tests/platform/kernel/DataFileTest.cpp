// LoadLibraryExW with LOAD_LIBRARY_AS_DATAFILE: a module's resources without any of its code.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>
#include <zel/text.h>

#include <filesystem>
#include <string>

#include "support/ScratchFolder.h"
#include "support/TestModules.h"
#include "support/Text.h"

namespace {

// The fixture names a marker file through ZEL_MARKER before each test, and Marked reports whether
// that file has appeared since. The fixture itself never creates it, so its presence shows that
// module code ran.
class DataFileTest : public testing::Test {
 protected:
  void SetUp() override { setenv("ZEL_MARKER", marker_.c_str(), 1); }
  void TearDown() override { unsetenv("ZEL_MARKER"); }
  bool Marked() const { return std::filesystem::exists(marker_); }

  // The bytes of resource name of type in module, or nothing.
  static std::optional<std::string> Resource(HMODULE module, LPCWSTR name, LPCWSTR type) {
    // A lookup that fails gives nothing, while a resource of zero bytes would give an empty
    // string. The bytes are copied by size, so zeros inside survive and the result outlives the
    // module's handle.
    HRSRC found = FindResourceW(module, name, type);
    const void* data = found ? LockResource(LoadResource(module, found)) : nullptr;
    if (!data) return std::nullopt;
    return std::string(static_cast<const char*>(data), SizeofResource(module, found));
  }

  ScratchFolder folder_;
  // Only a path; no file is made here. It is built from folder_, which must therefore be declared
  // first.
  std::string marker_ = folder_ / "constructor-ran";
};

TEST_F(DataFileTest, ResourcesAreReadWithoutRunningTheModule) {
  const zel::OleString path = TestModulePath("zel_testconstructor.so");
  HMODULE data = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr) << GetLastError();
  std::optional<std::string> page = Resource(data, ZT("page.html"), MAKEINTRESOURCEW(23));
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("from the module's resources"), std::string::npos) << *page;
  EXPECT_EQ(GetProcAddress(data, "_init"), nullptr);
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "a data file is not a loaded module";
  EXPECT_TRUE(FreeLibrary(data));
  EXPECT_FALSE(Marked()) << "the module's constructor ran";
  // The handle is used after its release on purpose: the lookup must fail, not find the old
  // resource.
  EXPECT_EQ(FindResourceW(data, ZT("page.html"), MAKEINTRESOURCEW(23)), nullptr) << "freed";

  // Loaded as code, the same module does leave its mark: the fixture can tell.
  HMODULE code = LoadLibraryW(path.c_str());
  ASSERT_NE(code, nullptr);
  EXPECT_TRUE(Marked());
  FreeLibrary(code);
}

TEST_F(DataFileTest, ADataFileServesTheSameResourcesAsTheLoadedModule) {
  const zel::OleString path = TestModulePath("zel_testresources.so");
  HMODULE data = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(data, nullptr);
  std::optional<std::string> asData = Resource(data, ZT("zeltest.png"), ZT("PNG"));
  std::optional<std::string> bitmap = Resource(data, MAKEINTRESOURCEW(901), RT_BITMAP);
  WCHAR text[64] = {};
  const int length = LoadStringW(data, 102, text, 64);
  // Released before the module is loaded as code, so the second load cannot share the data file's
  // handle. The comparisons below use the copies taken above.
  FreeLibrary(data);
  HMODULE code = LoadLibraryW(path.c_str());
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(asData, Resource(code, ZT("zeltest.png"), ZT("PNG")));
  EXPECT_EQ(bitmap, Resource(code, MAKEINTRESOURCEW(901), RT_BITMAP));
  WCHAR loaded[64] = {};
  EXPECT_EQ(length, LoadStringW(code, 102, loaded, 64));
  EXPECT_EQ(zel::OleString(text), zel::OleString(loaded));
  // Two missing resources or two zero lengths would also compare equal, so this makes sure there
  // was something to compare.
  EXPECT_TRUE(asData && bitmap && length > 0);
  // Loaded already: the data-file call hands out the module itself.
  HMODULE again = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_EQ(again, code);
  // This load is released separately from the one held in code.
  FreeLibrary(again);
  FreeLibrary(code);
}

TEST_F(DataFileTest, FilesThatAreNoModulesAreRefusedWithoutWaiting) {
  const std::string text = folder_.Write("text.so", "not a module");
  // The literal is split because E would otherwise be read as another hex digit of \x7f. The
  // length is 7: the four magic bytes and three more, far short of a full ELF header.
  const std::string elfHeaderOnly = folder_.Write("cut.so", std::string("\x7f"
                                                                        "ELF\x02\x01\x01",
                                                                        7));
  const std::string fifo = folder_ / "fifo.so";
  // With no writer, a plain blocking open for reading would hang here, and the test with it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = folder_ / "dir.so";
  std::filesystem::create_directory(dir);
  struct Case {
    std::string path;
    DWORD error;
  };
  for (const Case& c : {Case{text, ERROR_BAD_EXE_FORMAT}, Case{elfHeaderOnly, ERROR_BAD_EXE_FORMAT},
                        Case{fifo, ERROR_BAD_EXE_FORMAT}, Case{dir, ERROR_BAD_EXE_FORMAT},
                        Case{"/dev/zero.", ERROR_BAD_EXE_FORMAT},  // "." : no extension added
                        Case{folder_ / "missing.so", ERROR_MOD_NOT_FOUND}}) {
    // Cleared for each case, so an error left by the case before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(Widen(c.path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr)
        << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

}  // namespace
