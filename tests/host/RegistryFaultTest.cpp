// Registry files that are broken or not the registry's: the host says so in one line naming the
// file and what is wrong, nothing hangs or crashes, and the file is left exactly as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Zelhost.h"
#include "support/ScratchFolder.h"

namespace {

// Points zelhost at unusable registry files through ZEL_REGISTRY and checks its report and that
// the file's bytes stay the same. A real registry, made by regsvr and checkpointed, has to be read
// first, because two of the cases cut their files from it. The other files are written as text or
// built with Sql. Each one is then tried with two commands, and RegistryLines picks the report out
// of the error output.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failed ASSERT leaves only this helper, and the calling test carries on.
void Sql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

// Only lines closed by a line break are counted, and 9 is the length of the prefix looked for.
std::vector<std::string> RegistryLines(const std::string& err) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1)
    if (err.compare(start, 9, "registry:") == 0) lines.push_back(err.substr(start, end - start));
  return lines;
}

TEST(RegistryFault, BrokenAndForeignFilesAreReportedOnceAndLeftAlone) {
  ScratchFolder folder;
  // A registry with a registration in it, to cut short.
  const std::string good = folder / "good.db";
  ASSERT_EQ(Zelhost({"regsvr", "/s", ZEL_BUILD_DIR "/qndLumvexIE.so"}, {}, {"ZEL_REGISTRY=" + good})
                .exitCode,
            0);
  Sql(good, "PRAGMA wal_checkpoint(TRUNCATE);");  // everything into the file itself
  const std::string whole = Bytes(good);
  // SQLite's file header is 100 bytes long. With more than 4096 bytes in all, half the file still
  // reaches well past it, while the 60-byte cut ends inside it.
  ASSERT_GT(whole.size(), 4096u);

  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  // The last three are sound SQLite files refused for their content: no version set, version 7,
  // and version 1 with the wrong tables.
  const Case cases[] = {
      {"garbage", [](const std::string& p) { std::ofstream(p) << std::string(8192, '\x5a'); },
       "file is not a database"},
      {"cut in half",
       [&](const std::string& p) {
         std::ofstream(p, std::ios::binary) << whole.substr(0, whole.size() / 2);
       },
       "malformed"},
      {"cut inside its header",
       [&](const std::string& p) { std::ofstream(p, std::ios::binary) << whole.substr(0, 60); },
       "malformed"},
      {"another program's tables",
       [](const std::string& p) { Sql(p, "CREATE TABLE notes(x); INSERT INTO notes VALUES (1);"); },
       "not a registry database (it holds another program's tables)"},
      {"another schema version",
       [](const std::string& p) { Sql(p, "CREATE TABLE keys(x); PRAGMA user_version = 7;"); },
       "not a registry database of this version (schema version 7)"},
      {"our version, other tables",
       [](const std::string& p) { Sql(p, "CREATE TABLE notes(x); PRAGMA user_version = 1;"); },
       "not a registry database (its tables are another program's)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / (std::string(c.name) + ".db");
    c.make(path);
    const std::string before = Bytes(path);
    // The first entry names its type so that the compiler can deduce the type of the list.
    for (std::vector<std::string> args : {std::vector<std::string>{"browse", "about:blank"},
                                          {"regsvr", "/s", ZEL_BUILD_DIR "/qndLumvexIE.so"}}) {
      RunResult r = Zelhost(args, {}, {"ZEL_REGISTRY=" + path});
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.signal, 0) << r.err;
      std::vector<std::string> lines = RegistryLines(r.err);
      // This has to be an ASSERT, since the next lines read lines[0].
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_EQ(lines[0].rfind("registry: cannot use " + path + ": ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
      EXPECT_EQ(Bytes(path), before) << "the file was changed";
      // SQLite keeps its write-ahead log beside the database under this suffix.
      EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << "a journal was started on it";
    }
  }
}

}  // namespace
