// The registry against SQLite used directly, on rows shaped like the rating cache's copy:
// 10,000 keys under one parent, each with three text values.
//   Write: the registry in one batch vs the same rows inserted in one transaction.
//   Read:  enumerate the keys by index, open each and read its three values vs one ordered
//          query over the keys and a lookup per value.
// Goals: the batch within 3x of the direct write, the walk within 2x of the direct read.
#include <benchmark/benchmark.h>
#include <shlwapi.h>
#include <windows.h>
#include <zel/registry.h>
#include <zel/text.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/Limits.h"
#include "bench/RawRows.h"
#include "support/TempRegistry.h"
#include "support/Text.h"

namespace {

constexpr int kKeys = 10000;

const std::vector<RawRow>& Rows() {
  static const std::vector<RawRow> rows = [] {
    std::vector<RawRow> out;
    for (int i = 0; i < kKeys; ++i) {
      zel::OleString n = Widen(std::to_string(i));
      out.push_back(
          {ZT("site") + n + ZT(".example.com"),
           {ZT("{\"value\":87,\"weight\":64,\"ttl\":86400,\"visited\":true,\"flags\":[0,0,"
               "1,0,0,0,0,0,0,0],\"phishing\":null,\"id\":") +
                n + ZT("}"),
            ZT("20300101120000"), ZT("20300101120000")}});
    }
    return out;
  }();
  return rows;
}

DWORD Bytes(const zel::OleString& s) { return static_cast<DWORD>((s.size() + 1) * 2); }

void WriteWithRegistry(HKEY parent) {
  ZelRegistryBeginBatch();
  for (const RawRow& row : Rows()) {
    HKEY key = nullptr;
    RegCreateKeyExW(parent, row.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    for (int v = 0; v < 3; ++v)
      RegSetValueExW(key, RawRows::kValueNames[v], 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(row.values[v].c_str()), Bytes(row.values[v]));
    RegCloseKey(key);
  }
  ZelRegistryEndBatch();
}

void BM_RegistryBatchWrite(benchmark::State& state) {
  TempRegistry registry;
  for (auto _ : state) {
    state.PauseTiming();
    SHDeleteKeyW(HKEY_CURRENT_USER, ZT("Bench"));
    CRegKey parent = CreateKey(ZT("Bench\\RatingStorage"));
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
  WriteWithRegistry(CreateKey(ZT("Bench\\RatingStorage")));
  std::vector<BYTE> buffer(32768);
  size_t found = 0;
  for (auto _ : state) {
    if (batch) ZelRegistryBeginBatch();
    HKEY parent = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, ZT("Bench\\RatingStorage"), 0, KEY_ALL_ACCESS, &parent);
    OLECHAR name[256];
    for (DWORD i = 0;; ++i) {
      DWORD count = 256;
      if (RegEnumKeyExW(parent, i, name, &count, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      HKEY key = nullptr;
      if (RegOpenKeyExW(parent, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
      for (const OLECHAR* value : RawRows::kValueNames) {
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

void BM_DirectWrite(benchmark::State& state) {
  TempRegistry folder;
  RawRows direct(folder.folder() + "/direct.db");
  for (auto _ : state) {
    state.PauseTiming();
    direct.Clear();
    state.ResumeTiming();
    direct.Write(Rows());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_DirectWrite)->Unit(benchmark::kMillisecond);

void BM_DirectRead(benchmark::State& state) {
  TempRegistry folder;
  RawRows direct(folder.folder() + "/direct.db");
  direct.Write(Rows());
  size_t found = 0;
  for (auto _ : state) found += direct.Read();
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_DirectRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(
      argc, argv,
      {Ratio("registry batch write / direct write", "BM_RegistryBatchWrite", "BM_DirectWrite", 3),
       Ratio("registry walk in a batch / direct read", "BM_RegistryWalk/batch:1", "BM_DirectRead",
             2)});
}
