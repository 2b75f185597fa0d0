// The rating cache's registry copy against the same rows in SQLite used directly (bench/RawRows.h):
// a save of 10,000 changed entries against replacing those rows, a load of 10,000 entries
// against reading them. Goals: the save within 3 times, the load within 2 times. And a cache of
// 100,000 entries: lookups, and how long a lookup on another thread waits while all of them
// are saved (goal: never more than 1 ms, the save's registry writes run without the lock).
#include "rating/RatingStorage.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <zel/text.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/Limits.h"
#include "bench/RawRows.h"
#include "core/SystemTime.h"
#include "support/Process.h"
#include "support/TempRegistry.h"
#include "support/Text.h"

namespace {

constexpr int kEntries = 10000;
constexpr int kLargeCache = 100000;

zel::OleString KeyOf(int i) { return ZT("site") + Widen(std::to_string(i)) + ZT(".example"); }

// Entry i's record in its generation: each generation rates every site anew.
std::unique_ptr<CSiteRating> Record(int i, int generation) {
  auto r = std::make_unique<CSiteRating>();
  r->value = (i + generation) % 101;
  r->weight = (i * 7 + generation) % 101;
  r->flags[i % kFlagCount] = true;
  r->ttl = 3600;
  r->visited = true;
  GetSystemTime(&r->ratingExpires);
  r->ratingExpires = SystemTimeAfter(r->ratingExpires, r->ttl);
  return r;
}

zel::OleString Digits(const SYSTEMTIME& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  return Widen(text);
}

// The rows the cache's copy holds for entries 0 to count - 1 of a generation.
std::vector<RawRow> Rows(int count, int generation) {
  std::vector<RawRow> rows;
  for (int i = 0; i < count; ++i) {
    auto r = Record(i, generation);
    rows.push_back(
        {KeyOf(i), {ToFullJson(*r), Digits(r->ratingExpires), Digits(r->phishingExpires)}});
  }
  return rows;
}

// Replaces entries 0 to count - 1 with a new generation: all of them changed since the last save.
void Rate(CRatingStorage& storage, int count, int generation) {
  for (int i = 0; i < count; ++i) {
    CComBSTR key(KeyOf(i));
    storage.Remove(key);
    storage.Insert(key, Record(i, generation));
  }
}

// Leaves nothing for the destructor's save to write (entries never saved cost no write).
void Clear(CRatingStorage& storage, int count) {
  for (int i = 0; i < count; ++i) storage.Remove(CComBSTR(KeyOf(i)));
  storage.Save();
}

void BM_CacheSave(benchmark::State& state) {
  TempRegistry registry;
  CRatingStorage storage;
  int generation = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Rate(storage, kEntries, ++generation);
    state.ResumeTiming();
    if (!storage.Save()) state.SkipWithError("the save failed");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CacheSave)->Unit(benchmark::kMillisecond);

void BM_RawReplace(benchmark::State& state) {
  TempRegistry folder;
  RawRows raw(folder.folder() + "/raw.db");
  raw.Write(Rows(kEntries, 0));
  int generation = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<RawRow> rows = Rows(kEntries, ++generation);
    state.ResumeTiming();
    raw.Replace(rows);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_RawReplace)->Unit(benchmark::kMillisecond);

// A cache made on a copy of 10,000 entries until the whole copy is read: the load, which goes on
// on the sweeper's thread, and the start of that thread.
void BM_CacheLoad(benchmark::State& state) {
  TempRegistry registry;
  {
    CRatingStorage storage;
    Rate(storage, kEntries, 1);
  }
  std::unique_ptr<CRatingStorage> storage;
  for (auto _ : state) {
    state.PauseTiming();
    storage.reset();
    state.ResumeTiming();
    storage = std::make_unique<CRatingStorage>();
    if (storage->Size() != kEntries) return state.SkipWithError("the load missed entries");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CacheLoad)->Unit(benchmark::kMillisecond);

void BM_RawRead(benchmark::State& state) {
  TempRegistry folder;
  RawRows raw(folder.folder() + "/raw.db");
  raw.Write(Rows(kEntries, 1));
  for (auto _ : state) benchmark::DoNotOptimize(raw.Read());
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond);

void BM_CacheLookup100k(benchmark::State& state) {
  TempRegistry registry;
  CRatingStorage storage;
  Rate(storage, kLargeCache, 1);
  CSiteRating r;
  int i = 0;
  for (auto _ : state) {
    CComBSTR key(KeyOf(i));
    benchmark::DoNotOptimize(storage.Lookup(key, r));
    i = (i + 7919) % kLargeCache;
  }
  state.SetItemsProcessed(state.iterations());
  Clear(storage, kLargeCache);
}
BENCHMARK(BM_CacheLookup100k);

double ProcessorMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The child of BM_SaveAfterALargeSave, in a process of its own: on a copy of 110,000 entries,
// written in small saves that leave the process as a fresh one is, the processor time of a save
// of 10,000 changed entries, then the same after the other 100,000 went and were saved anew in
// one save; prints "fresh after".
int SaveChild() {
  TempRegistry registry;
  CRatingStorage storage;
  int generation = 0;
  auto rate = [&](int from, int count) {
    ++generation;
    for (int i = from; i < from + count; ++i) {
      CComBSTR key(KeyOf(i));
      storage.Remove(key);
      storage.Insert(key, Record(i, generation));
    }
  };
  for (int from = 0; from < kEntries + kLargeCache; from += 1000) {
    rate(from, 1000);
    if (!storage.Save()) return 1;
  }
  auto timedSave = [&]() {
    rate(0, kEntries);
    const double start = ProcessorMs();
    return storage.Save() ? ProcessorMs() - start : -1;
  };
  const double fresh = timedSave();
  // The 100,000 go and come back new, as a first save of a long history writes them.
  for (int i = kEntries; i < kEntries + kLargeCache; ++i) storage.Remove(CComBSTR(KeyOf(i)));
  if (!storage.Save()) return 1;
  rate(kEntries, kLargeCache);
  if (!storage.Save()) return 1;
  const double after = timedSave();
  if (fresh < 0 || after < 0 || storage.Size() != kEntries + kLargeCache) return 1;
  std::printf("%f %f\n", fresh, after);
  Clear(storage, kEntries + kLargeCache);
  return 0;
}

// A save of 10,000 changed entries in a process that saved 100,000 before against the same save
// in a fresh one, each in a child process: what a large save leaves behind (the registry's
// state, the cache's) must not slow the saves after it. The counters give both saves' processor
// time and their ratio.
void BM_SaveAfterALargeSave(benchmark::State& state) {
  double fresh = 0, after = 0;
  for (auto _ : state) {
    RunResult r = Run({SelfExe(), "--save-child"});
    if (r.exitCode != 0 || std::sscanf(r.out.c_str(), "%lf %lf", &fresh, &after) != 2)
      return state.SkipWithError(("the child failed: " + r.err).c_str());
  }
  state.counters["fresh_ms"] = fresh;
  state.counters["after_large_ms"] = after;
  state.counters["ratio"] = after / fresh;
}
BENCHMARK(BM_SaveAfterALargeSave)->Unit(benchmark::kMillisecond)->Iterations(1);

// Times the thread was preempted so far: a lookup during which that grew waited for a
// processor, not for the cache.
long Preemptions() {
  rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nivcsw;
}

// The save of 100,000 changed entries, while another thread looks entries up without pause.
// max_lookup_ms is the longest lookup during the saves that the scheduler did not preempt (on
// a busy machine those take as long as other programs keep the processor); max_wall_ms the
// longest of all, preempted the number left out.
void BM_LookupDuringSave(benchmark::State& state) {
  TempRegistry registry;
  CRatingStorage storage;
  int generation = 0;
  std::chrono::steady_clock::duration longest{}, longestWall{};
  long lookups = 0, preempted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Rate(storage, kLargeCache, ++generation);
    std::atomic<bool> saving{true};
    std::thread reader([&] {
      CSiteRating r;
      for (int i = 0; saving; i = (i + 7919) % kLargeCache, ++lookups) {
        CComBSTR key(KeyOf(i));
        const long before = Preemptions();
        const auto start = std::chrono::steady_clock::now();
        storage.Lookup(key, r);
        const auto took = std::chrono::steady_clock::now() - start;
        longestWall = std::max(longestWall, took);
        if (Preemptions() != before)
          ++preempted;
        else
          longest = std::max(longest, took);
      }
    });
    state.ResumeTiming();
    if (!storage.Save()) state.SkipWithError("the save failed");
    state.PauseTiming();
    saving = false;
    reader.join();
    state.ResumeTiming();
  }
  using Ms = std::chrono::duration<double, std::milli>;
  state.counters["max_lookup_ms"] = Ms(longest).count();
  state.counters["max_wall_ms"] = Ms(longestWall).count();
  state.counters["lookups"] = static_cast<double>(lookups);
  state.counters["preempted"] = static_cast<double>(preempted);
  state.SetItemsProcessed(state.iterations() * kLargeCache);
}
BENCHMARK(BM_LookupDuringSave)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--save-child") return SaveChild();
  return RunBenchmarks(
      argc, argv,
      {Ratio("cache save of 10,000 changed entries / raw SQLite replace", "BM_CacheSave",
             "BM_RawReplace", 3),
       Ratio("cache load of 10,000 entries / raw SQLite read", "BM_CacheLoad", "BM_RawRead", 2),
       Counter("longest lookup during a save of 100,000 changed entries",
               "BM_LookupDuringSave/iterations:3", "max_lookup_ms", 1, "ms"),
       Counter("a save of 10,000 entries in a process that saved 100,000 before / in a fresh one",
               "BM_SaveAfterALargeSave/iterations:1", "ratio", 1.1)});
}
