// zelhost reg, run as a program on a temporary registry.
#include <gtest/gtest.h>
#include <windows.h>
#include <zel/text.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempRegistry.h"
#include "support/Text.h"

namespace {

// Runs the built zelhost as a child process and compares its exit code, output and messages, then
// reads the registry from the test's own process to see what was really stored. Arguments pass
// from Reg, which puts "reg" in front, to Zelhost, which puts the program's path before that. Data
// and Dump read values back as raw bytes, so that types, terminators and byte order count too.
RunResult Zelhost(std::vector<std::string> args, std::string_view input = {}) {
  args.insert(args.begin(), ZEL_BUILD_DIR "/zelhost");
  return Run(args, input);
}

// Reg({"query", "HKCU\\X"}) ends up as the command line "<build>/zelhost reg query HKCU\X".
// Without input the command has no answer to read, which matters for the commands that ask before
// they act.
RunResult Reg(std::vector<std::string> args, std::string_view input = {}) {
  args.insert(args.begin(), "reg");
  return Zelhost(args, input);
}

// Asks twice: first without a buffer to learn the size in bytes, then with a buffer of that size.
// A missing value and a value of zero bytes both give an empty vector, so callers set the type to
// 0 beforehand and look at it as well.
std::vector<BYTE> Data(HKEY key, const OLECHAR* name, DWORD* type) {
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return {};
  std::vector<BYTE> data(size);
  RegQueryValueExW(key, name, nullptr, type, data.data(), &size);
  return data;
}

// Everything in every hive, as text, to show that a command changed nothing.
std::string Dump(HKEY key, const std::string& name) {
  std::string out = name + "\n";
  for (const zel::OleString& value : ValueNames(key)) {
    DWORD type = 0;
    std::vector<BYTE> data = Data(key, value.c_str(), &type);
    // The data is copied by its bounds and not as a C string, so zero bytes inside it are kept and
    // a change after the first zero still shows.
    out += "  " + Narrow(value) + " " + std::to_string(type) + " " +
           std::string(data.begin(), data.end()) + "\n";
  }
  // Goes down depth first. The opened subkey is a temporary that lives until the end of the full
  // expression, so its handle stays valid through the whole recursive call.
  for (const zel::OleString& sub : SubkeyNames(key))
    out += Dump(OpenKey(sub, KEY_READ, key), name + "\\" + Narrow(sub));
  return out;
}

// The text is only meant to be compared with another dump taken the same way; it is not the format
// that "reg query" prints.
std::string DumpAll() {
  return Dump(HKEY_CURRENT_USER, "HKCU") + Dump(HKEY_LOCAL_MACHINE, "HKLM") +
         Dump(HKEY_CLASSES_ROOT, "HKCR") + Dump(HKEY_USERS, "HKU");
}

class RegCommand : public TempRegistryTest {
 protected:
  // The output must match in full, so this also shows that no question was asked: a prompt would
  // stand before the success line. The checks are EXPECTs, so a failed command does not stop the
  // test that called it.
  void ExpectSuccess(const std::vector<std::string>& args, std::string_view input = {}) {
    RunResult r = Reg(args, input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "The operation completed successfully.\n");
    EXPECT_EQ(r.err, "");
  }
};

TEST_F(RegCommand, AddWritesTheTypesAsWindowsStoresThem) {
  const std::string key = "HKCU\\Software\\Tamur Software\\ZEL";
  ExpectSuccess({"add", key, "/v", "AddonVersion", "/d", "20240101", "/f"});
  // The long hive name and the lower-case path must reach the same key as the HKCU form above; the
  // value is looked up below through the key as first spelled.
  ExpectSuccess({"add", "hkey_current_user\\software\\tamur software\\zel", "/v", "Flush Ratings",
                 "/t", "REG_DWORD", "/d", "0x1", "/f"});
  // 4294967295 is 0xffffffff, the largest number a REG_DWORD holds. No /f is needed, because a
  // value that does not exist yet raises no question.
  ExpectSuccess({"add", key, "/v", "Random Ratings", "/t", "reg_dword", "/d", "4294967295"});
  ExpectSuccess({"add", key, "/ve", "/t", "REG_BINARY", "/d", "00ffA0"});
  // 0x100000000 is 2 to the 32nd, one more than a REG_DWORD can hold, so in the stored
  // little-endian bytes only the fifth is 1.
  ExpectSuccess({"add", key, "/v", "Big", "/t", "REG_QWORD", "/d", "0x100000000"});
  // The command gets a backslash and a zero between a and b, not a NUL character. That pair
  // separates the strings of the list.
  ExpectSuccess({"add", key, "/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b"});
  ExpectSuccess({"add", key + "\\RatingStorage"});
  // The two bytes are the UTF-8 form of U+00E4; the check at the end expects that single character
  // in the wide string read back.
  ExpectSuccess({"add", "HKLM\\SOFTWARE\\Tamur Software\\Tamur", "/v", "DataFolder", "/d",
                 "/opt/tamur \xc3\xa4"});

  CRegKey zel = OpenKey(ZT("Software\\Tamur Software\\ZEL"));
  struct Case {
    const OLECHAR* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  // Strings are stored in two-byte units with their terminator counted: the eight digits of the
  // version take 18 bytes. The list is a, NUL, b, NUL and one more NUL to end it, ten bytes in
  // all.
  const Case cases[] = {
      {ZT("AddonVersion"),
       REG_SZ,
       {'2', 0, '0', 0, '2', 0, '4', 0, '0', 0, '1', 0, '0', 0, '1', 0, 0, 0}},
      {ZT("Flush Ratings"), REG_DWORD, {1, 0, 0, 0}},
      {ZT("Random Ratings"), REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
      {ZT(""), REG_BINARY, {0x00, 0xff, 0xa0}},
      {ZT("Big"), REG_QWORD, {0, 0, 0, 0, 1, 0, 0, 0}},
      {ZT("List"), REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    DWORD type = 0;
    EXPECT_EQ(Data(zel, c.name, &type), c.data);
    EXPECT_EQ(type, c.type);
  }
  EXPECT_EQ(SubkeyNames(zel), std::vector<zel::OleString>{ZT("RatingStorage")});
  EXPECT_EQ(ReadString(OpenKey(ZT("SOFTWARE\\Tamur Software\\Tamur"), KEY_READ, HKEY_LOCAL_MACHINE),
                       ZT("DataFolder")),
            ZT("/opt/tamur \u00e4"));
}

// The values are added as name, n and default but expected as default, n, name, so the output does
// not follow the order of writing.
TEST_F(RegCommand, QueryPrintsLikeReg) {
  ExpectSuccess({"add", "HKCU\\Software\\Z", "/v", "name", "/d", "text", "/f"});
  ExpectSuccess({"add", "HKCU\\Software\\Z", "/v", "n", "/t", "REG_DWORD", "/d", "255", "/f"});
  ExpectSuccess({"add", "HKCU\\Software\\Z", "/ve", "/d", "def", "/f"});
  // Creates Sub on the way to Deeper. Sub has no values itself, yet a query of its parent lists it
  // and /s prints it as a bare heading.
  ExpectSuccess({"add", "HKCU\\Software\\Z\\Sub\\Deeper", "/v", "name", "/t", "REG_BINARY", "/d",
                 "0A0b", "/f"});
  ExpectSuccess({"add", "HKCU\\Software\\Z\\Empty"});
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The hive is printed under its long name, while the rest of the path and a value name asked for
  // keep the spelling of the command line, less a trailing backslash. With both /v and /s, keys
  // lacking the value are left out and a count of matches ends the output.
  const Case cases[] = {
      {{"query", "HKCU\\Software\\Z"},
       "\nHKEY_CURRENT_USER\\Software\\Z\n"
       "    (Default)    REG_SZ    def\n"
       "    n    REG_DWORD    0xff\n"
       "    name    REG_SZ    text\n"
       "\n"
       "HKEY_CURRENT_USER\\Software\\Z\\Empty\n"
       "HKEY_CURRENT_USER\\Software\\Z\\Sub\n"},
      {{"query", "hkcu\\software\\z\\", "/v", "NAME"},
       "\nHKEY_CURRENT_USER\\software\\z\n    NAME    REG_SZ    text\n\n"},
      {{"QUERY", "HKCU\\Software\\Z", "/VE"},
       "\nHKEY_CURRENT_USER\\Software\\Z\n    (Default)    REG_SZ    def\n\n"},
      {{"query", "HKCU\\Software\\Z", "/s"},
       "\nHKEY_CURRENT_USER\\Software\\Z\n"
       "    (Default)    REG_SZ    def\n"
       "    n    REG_DWORD    0xff\n"
       "    name    REG_SZ    text\n"
       "\n"
       "HKEY_CURRENT_USER\\Software\\Z\\Empty\n"
       "\n"
       "HKEY_CURRENT_USER\\Software\\Z\\Sub\n"
       "\n"
       "HKEY_CURRENT_USER\\Software\\Z\\Sub\\Deeper\n"
       "    name    REG_BINARY    0A0B\n"
       "\n"},
      {{"query", "HKCU\\Software", "/v", "name", "/s"},
       "\nHKEY_CURRENT_USER\\Software\\Z\n"
       "    name    REG_SZ    text\n"
       "\nHKEY_CURRENT_USER\\Software\\Z\\Sub\\Deeper\n"
       "    name    REG_BINARY    0A0B\n"
       "\nEnd of search: 2 match(es) found.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    RunResult r = Reg(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(RegCommand, DeleteAndOverwriteAskUnlessForced) {
  ExpectSuccess({"add", "HKCU\\Software\\D\\Sub", "/v", "v", "/d", "1"});
  // Overwriting asks; "no" leaves the value.
  RunResult r = Reg({"add", "HKCU\\Software\\D\\Sub", "/v", "v", "/d", "2"}, "no\n");
  EXPECT_EQ(r.exitCode, 1);
  // The answer comes from the input and is not echoed, so the closing message follows the question
  // on the same line.
  EXPECT_EQ(r.out, "Value v exists, overwrite (Yes/No)? The operation was canceled by the user.\n");
  EXPECT_EQ(ReadString(OpenKey(ZT("Software\\D\\Sub")), ZT("v")), ZT("1"));
  r = Reg({"add", "HKCU\\Software\\D\\Sub", "/v", "v", "/d", "2"}, "yes\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadString(OpenKey(ZT("Software\\D\\Sub")), ZT("v")), ZT("2"));

  // Deletes the value v by the name V, and shows that "y" is accepted as well as "yes".
  r = Reg({"delete", "HKCU\\Software\\D\\Sub", "/v", "V"}, "y\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Delete the registry value V (Yes/No)? The operation completed successfully.\n");
  EXPECT_FALSE(ReadString(OpenKey(ZT("Software\\D\\Sub")), ZT("v")));

  // Without an answer nothing is deleted.
  r = Reg({"delete", "HKCU\\Software\\D"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(OpenKey(ZT("Software\\D\\Sub")).m_hKey);
  // The whole subtree goes.
  ExpectSuccess({"delete", "HKCU\\Software\\D", "/f"});
  EXPECT_FALSE(OpenKey(ZT("Software\\D")).m_hKey);
  // Only the named key and what lies below it are removed; the parent stays.
  EXPECT_TRUE(OpenKey(ZT("Software")).m_hKey);
}

TEST_F(RegCommand, BadInputFailsAndWritesNothing) {
  ExpectSuccess({"add", "HKCU\\Existing", "/v", "v", "/d", "1"});
  const std::string before = DumpAll();
  // Registry key names may have 255 characters and value names 16383, so each of these is one too
  // long.
  const std::string longName(256, 'k'), longValue(16384, 'v');
  // A command line that is wrong gives 2, what the registry lacks 1.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // The numbers sit just past their types: 4294967296 is 2 to the 32nd and 18446744073709551616 is
  // 2 to the 64th. HKCU\A never comes to exist, so the query of it with /f giving 2 and not 1
  // shows that options are checked before the key is looked up.
  const std::vector<Case> cases = {
      {{}, 2},
      {{"bogus", "HKCU\\X"}, 2},
      {{"query"}, 2},
      {{"add", "/v", "x"}, 2},
      {{"add", "HKXX\\Software"}, 2},
      {{"add", "\\\\machine\\HKLM\\Software"}, 2},
      {{"add", "HKCU\\Software\\\\Double"}, 2},
      {{"add", "HKCU\\\\Leading"}, 2},
      {{"add", "HKCU\\" + longName}, 2},
      {{"add", "HKCU\\A", "/v", longValue}, 2},
      {{"add", "HKCU\\A", "/v"}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/ve"}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/t", "REG_FOO"}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/t", "REG_NONE"}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/t"}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/t", "REG_DWORD", "/d", "4294967296"}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/t", "REG_DWORD", "/d", "0x100000000"}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/t", "REG_DWORD", "/d", "-1"}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/t", "REG_DWORD", "/d", "12abc"}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/t", "REG_DWORD", "/d", "0x"}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/t", "REG_DWORD", "/d", ""}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/t", "REG_QWORD", "/d", "18446744073709551616"}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/t", "REG_BINARY", "/d", "ABC"}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/t", "REG_BINARY", "/d", "GG"}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/d"}, 2},
      {{"add", "HKCU\\A", "/v", "x", "/d", "\xff\xfe"}, 2},
      {{"add", "HKCU\\A", "/d", "5"}, 2},
      {{"add", "HKCU\\A", "/x"}, 2},
      {{"add", "HKCU\\A", "/s"}, 2},
      {{"add", "HKCU\\A", "/f", "/f"}, 2},
      {{"add", "HKCU\\A", "stray"}, 2},
      {{"query", "HKCU\\A", "/f"}, 2},
      {{"query", "HKCU\\Missing"}, 1},
      {{"query", "HKCU\\Existing", "/v", "missing"}, 1},
      {{"query", "HKCU\\Existing", "/ve"}, 1},
      {{"query", "HKCU", "/v", "missing", "/s"}, 1},
      {{"delete", "HKCU\\Missing", "/f"}, 1},
      {{"delete", "HKCU\\Existing", "/v", "missing", "/f"}, 1},
      {{"delete", "HKCU", "/f"}, 2},
      {{"delete", "HKCU\\Existing", "/t", "REG_SZ", "/f"}, 2},
  };
  for (const auto& [args, exitCode] : cases) {
    std::string shown;
    // Cuts long arguments to 40 characters, since the trace would otherwise print a value name of
    // 16384.
    for (const std::string& a : args) shown += (a.size() > 40 ? a.substr(0, 40) + "..." : a) + " ";
    SCOPED_TRACE(shown);
    RunResult r = Reg(args);
    EXPECT_EQ(r.exitCode, exitCode);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // One comparison covers all the cases, so a difference here does not tell which command wrote.
  EXPECT_EQ(DumpAll(), before);

  RunResult r = Zelhost({"nosuchcommand"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("ERROR: Unknown command"), std::string::npos);
  r = Zelhost({});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(Reg({"/?"}).exitCode, 0);
}

}  // namespace
