// The rating cache's registry copy against SQLite used directly (the limit), and lookups in a
// large cache.
#include "rating/RatingStorage.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/SystemTime.h"
#include "support/Text.h"

namespace {

constexpr int kSaveEntries = 10000;

std::filesystem::path FreshDir() {
  char pattern[] = "/tmp/zel-bench-XXXXXX";
  return mkdtemp(pattern);
}

std::u16string KeyOf(int i) { return u"site" + Widen(std::to_string(i)) + u".example"; }

void Fill(CRatingStorage& storage, int count) {
  for (int i = 0; i < count; ++i) {
    auto r = std::make_unique<CSiteRating>();
    r->value = i % 101;
    r->weight = (i * 7) % 101;
    r->ttl = 3600;
    GetSystemTime(&r->ratingExpires);
    r->ratingExpires = SystemTimeAfter(r->ratingExpires, 3600);
    storage.Insert(CComBSTR(KeyOf(i)), std::move(r));
  }
}

void Clear(CRatingStorage& storage, int count) {
  for (int i = 0; i < count; ++i) storage.Remove(CComBSTR(KeyOf(i)));
}

class Registry {
 public:
  Registry() : dir(FreshDir()) { setenv("ZEL_REGISTRY", (dir / "registry.db").c_str(), 1); }
  ~Registry() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

void BM_CacheSave(benchmark::State& state) {
  Registry registry;
  CRatingStorage storage;
  Fill(storage, kSaveEntries);
  for (auto _ : state) benchmark::DoNotOptimize(storage.Save());
  state.SetItemsProcessed(state.iterations() * kSaveEntries);
  Clear(storage, kSaveEntries);
}

void BM_CacheLoad(benchmark::State& state) {
  Registry registry;
  {
    CRatingStorage storage;
    Fill(storage, kSaveEntries);
  }
  CRatingStorage storage;
  for (auto _ : state) {
    state.PauseTiming();
    Clear(storage, kSaveEntries);
    state.ResumeTiming();
    benchmark::DoNotOptimize(storage.Load());
  }
  state.SetItemsProcessed(state.iterations() * kSaveEntries);
}

// The same rows, written and read with SQLite directly, in one transaction each.
class RawDb {
 public:
  RawDb() : dir(FreshDir()) {
    sqlite3_open((dir / "raw.db").c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT);"
                 "CREATE TABLE vals(key INTEGER, name TEXT, type INTEGER, data BLOB);"
                 "CREATE INDEX vk ON vals(key);",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO keys(parent, name) VALUES(1, ?)", -1, &insertKey, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO vals VALUES(?, ?, 1, ?)", -1, &insertValue, nullptr);
  }
  ~RawDb() {
    sqlite3_finalize(insertKey);
    sqlite3_finalize(insertValue);
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
  }

  void WriteAll(const std::u16string& json, const std::u16string& date) {
    sqlite3_exec(db, "BEGIN; DELETE FROM keys; DELETE FROM vals;", nullptr, nullptr, nullptr);
    for (int i = 0; i < kSaveEntries; ++i) {
      std::string name = Narrow(KeyOf(i));
      sqlite3_bind_text(insertKey, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insertKey);
      sqlite3_reset(insertKey);
      sqlite3_int64 id = sqlite3_last_insert_rowid(db);
      const std::pair<const char*, const std::u16string*> values[] = {
          {"rating", &json}, {"expires", &date}, {"ph-expires", &date}};
      for (auto& [n, text] : values) {
        sqlite3_bind_int64(insertValue, 1, id);
        sqlite3_bind_text(insertValue, 2, n, -1, SQLITE_STATIC);
        sqlite3_bind_blob(insertValue, 3, text->c_str(), static_cast<int>((text->size() + 1) * 2),
                          SQLITE_STATIC);
        sqlite3_step(insertValue);
        sqlite3_reset(insertValue);
      }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }

  size_t ReadAll() {
    sqlite3_stmt *keys, *vals;
    sqlite3_prepare_v2(db, "SELECT id, name FROM keys WHERE parent = 1 ORDER BY name", -1, &keys,
                       nullptr);
    sqlite3_prepare_v2(db, "SELECT name, data FROM vals WHERE key = ?", -1, &vals, nullptr);
    size_t bytes = 0;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    while (sqlite3_step(keys) == SQLITE_ROW) {
      bytes += static_cast<size_t>(sqlite3_column_bytes(keys, 1));
      sqlite3_bind_int64(vals, 1, sqlite3_column_int64(keys, 0));
      while (sqlite3_step(vals) == SQLITE_ROW)
        bytes += static_cast<size_t>(sqlite3_column_bytes(vals, 1));
      sqlite3_reset(vals);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(keys);
    sqlite3_finalize(vals);
    return bytes;
  }

 private:
  std::filesystem::path dir;
  sqlite3* db = nullptr;
  sqlite3_stmt* insertKey = nullptr;
  sqlite3_stmt* insertValue = nullptr;
};

const std::u16string kJson = ToFullJson(CSiteRating());
const std::u16string kDate = u"20300101000000";

void BM_SqliteWriteLimit(benchmark::State& state) {
  RawDb raw;
  for (auto _ : state) raw.WriteAll(kJson, kDate);
  state.SetItemsProcessed(state.iterations() * kSaveEntries);
}

void BM_SqliteReadLimit(benchmark::State& state) {
  RawDb raw;
  raw.WriteAll(kJson, kDate);
  for (auto _ : state) benchmark::DoNotOptimize(raw.ReadAll());
  state.SetItemsProcessed(state.iterations() * kSaveEntries);
}

void BM_CacheLookup100k(benchmark::State& state) {
  Registry registry;
  CRatingStorage storage;
  Fill(storage, 100000);
  CSiteRating r;
  int i = 0;
  for (auto _ : state) {
    CComBSTR key(KeyOf(i));
    benchmark::DoNotOptimize(storage.Lookup(key, r));
    i = (i + 7919) % 100000;
  }
  state.SetItemsProcessed(state.iterations());
  Clear(storage, 100000);  // nothing left for the destructor's save
}

}  // namespace

BENCHMARK(BM_CacheSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWriteLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteReadLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheLookup100k);
BENCHMARK_MAIN();
