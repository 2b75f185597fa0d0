// The registry against SQLite used directly, on rows shaped like the rating cache's copy:
// 10,000 keys under one parent, each with three text values.
//   Write: the registry in one batch vs the same rows inserted in one transaction.
//   Read:  enumerate the keys by index, open each and read its three values vs one ordered
//          query over the keys and a lookup per value.
// Goals: the batch within 3x of the direct write, the walk within 2x of the direct read.
#include <benchmark/benchmark.h>
#include <shlwapi.h>
#include <sqlite3.h>
#include <windows.h>
#include <zel/registry.h>

#include <memory>
#include <string>
#include <vector>

#include "support/TempRegistry.h"
#include "support/Text.h"

namespace {

constexpr int kKeys = 10000;
const char16_t* const kValueNames[3] = {u"rating", u"expires", u"ph-expires"};

struct Row {
  std::u16string key;
  std::u16string values[3];
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> out;
    for (int i = 0; i < kKeys; ++i) {
      std::u16string n = Widen(std::to_string(i));
      out.push_back({u"site" + n + u".example.com",
                     {u"{\"value\":87,\"weight\":64,\"ttl\":86400,\"visited\":true,\"flags\":[0,0,"
                      u"1,0,0,0,0,0,0,0],\"phishing\":null,\"id\":" +
                          n + u"}",
                      u"20300101120000", u"20300101120000"}});
    }
    return out;
  }();
  return rows;
}

DWORD Bytes(const std::u16string& s) { return static_cast<DWORD>((s.size() + 1) * 2); }

void WriteWithRegistry(HKEY parent) {
  ZelRegistryBeginBatch();
  for (const Row& row : Rows()) {
    HKEY key = nullptr;
    RegCreateKeyExW(parent, row.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    for (int v = 0; v < 3; ++v)
      RegSetValueExW(key, kValueNames[v], 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(row.values[v].c_str()), Bytes(row.values[v]));
    RegCloseKey(key);
  }
  ZelRegistryEndBatch();
}

void BM_RegistryBatchWrite(benchmark::State& state) {
  TempRegistry registry;
  for (auto _ : state) {
    state.PauseTiming();
    SHDeleteKeyW(HKEY_CURRENT_USER, u"Bench");
    CRegKey parent = CreateKey(u"Bench\\RatingStorage");
    state.ResumeTiming();
    WriteWithRegistry(parent);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_RegistryBatchWrite)->Unit(benchmark::kMillisecond);

// Walks the keys as the rating cache's load does, inside a batch (one snapshot) or call by call.
void BM_RegistryWalk(benchmark::State& state) {
  const bool batch = state.range(0) != 0;
  TempRegistry registry;
  WriteWithRegistry(CreateKey(u"Bench\\RatingStorage"));
  std::vector<BYTE> buffer(32768);
  size_t found = 0;
  for (auto _ : state) {
    if (batch) ZelRegistryBeginBatch();
    HKEY parent = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, u"Bench\\RatingStorage", 0, KEY_ALL_ACCESS, &parent);
    char16_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD count = 256;
      if (RegEnumKeyExW(parent, i, name, &count, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      HKEY key = nullptr;
      if (RegOpenKeyExW(parent, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
      for (const char16_t* value : kValueNames) {
        DWORD size = static_cast<DWORD>(buffer.size()), type = 0;
        if (RegQueryValueExW(key, value, nullptr, &type, buffer.data(), &size) == ERROR_SUCCESS)
          found += size;
      }
      RegCloseKey(key);
    }
    RegCloseKey(parent);
    if (batch) ZelRegistryEndBatch();
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_RegistryWalk)->ArgName("batch")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same rows in a plain schema of the same shape, with the registry's journal settings.
class Direct {
 public:
  explicit Direct(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    sqlite3_exec(db_,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                 "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
                 " name BLOB NOT NULL);"
                 "CREATE UNIQUE INDEX keys_by_name ON keys(parent, name);"
                 "CREATE TABLE vals(key INTEGER NOT NULL, name BLOB NOT NULL,"
                 " type INTEGER NOT NULL, data BLOB NOT NULL,"
                 " PRIMARY KEY(key, name)) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
  }
  ~Direct() { sqlite3_close(db_); }

  void Clear() {
    sqlite3_exec(db_, "DELETE FROM vals; DELETE FROM keys;", nullptr, nullptr, nullptr);
  }

  void Write() {
    Statement keyOwner = Prepare("INSERT INTO keys(parent, name) VALUES (1, ?)");
    Statement valOwner = Prepare("INSERT INTO vals(key, name, type, data) VALUES (?, ?, 1, ?)");
    sqlite3_stmt* key = keyOwner.get();
    sqlite3_stmt* val = valOwner.get();
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    for (const Row& row : Rows()) {
      sqlite3_bind_blob(key, 1, row.key.data(), static_cast<int>(row.key.size() * 2),
                        SQLITE_STATIC);
      sqlite3_step(key);
      sqlite3_reset(key);
      sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
      for (int v = 0; v < 3; ++v) {
        std::u16string_view name(kValueNames[v]);
        sqlite3_bind_int64(val, 1, id);
        sqlite3_bind_blob(val, 2, name.data(), static_cast<int>(name.size() * 2), SQLITE_STATIC);
        sqlite3_bind_blob(val, 3, row.values[v].c_str(), static_cast<int>(Bytes(row.values[v])),
                          SQLITE_STATIC);
        sqlite3_step(val);
        sqlite3_reset(val);
      }
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }

  size_t Read() {
    Statement keysOwner = Prepare("SELECT id, name FROM keys WHERE parent = 1 ORDER BY name");
    Statement valOwner = Prepare("SELECT type, data FROM vals WHERE key = ? AND name = ?");
    sqlite3_stmt* keys = keysOwner.get();
    sqlite3_stmt* val = valOwner.get();
    size_t found = 0;
    while (sqlite3_step(keys) == SQLITE_ROW) {
      sqlite3_int64 id = sqlite3_column_int64(keys, 0);
      found += static_cast<size_t>(sqlite3_column_bytes(keys, 1));
      for (const char16_t* value : kValueNames) {
        std::u16string_view name(value);
        sqlite3_bind_int64(val, 1, id);
        sqlite3_bind_blob(val, 2, name.data(), static_cast<int>(name.size() * 2), SQLITE_STATIC);
        if (sqlite3_step(val) == SQLITE_ROW)
          found += static_cast<size_t>(sqlite3_column_bytes(val, 1));
        sqlite3_reset(val);
      }
    }
    return found;
  }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

  Statement Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    return Statement(stmt);
  }

  sqlite3* db_ = nullptr;
};

void BM_DirectWrite(benchmark::State& state) {
  TempRegistry folder;
  Direct direct(folder.folder() + "/direct.db");
  for (auto _ : state) {
    state.PauseTiming();
    direct.Clear();
    state.ResumeTiming();
    direct.Write();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_DirectWrite)->Unit(benchmark::kMillisecond);

void BM_DirectRead(benchmark::State& state) {
  TempRegistry folder;
  Direct direct(folder.folder() + "/direct.db");
  direct.Write();
  size_t found = 0;
  for (auto _ : state) found += direct.Read();
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_DirectRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
