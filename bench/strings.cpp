// Start-up cost of the localized texts: the language choice (registry and ini file), the string
// lookups in the packed resources, and the update-checker mutex. Goal: LoadAllStrings well under
// a millisecond, since the first tab of every browser process waits for it.
#include "core/Strings.h"

#include <benchmark/benchmark.h>
#include <windows.h>
#include <zel/text.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/Limits.h"
#include "support/TempRegistry.h"
#include "support/TestModules.h"
#include "support/Text.h"

namespace {

class Suite {
 public:
  Suite() {
    std::string folder = registry_.folder() + "/suite";
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before a benchmark reads it.
    std::ofstream(folder + "/tamur5.ini") << "[General]\nPath=x\n[Languages]\nEngine=1031\n";
    CRegKey key = CreateKey(ZT("SOFTWARE\\TAMUR Software\\Tamur"), HKEY_LOCAL_MACHINE);
    WriteString(key, ZT("DataFolder"), Widen(folder));
    ini_ = Widen(folder + "/tamur5.ini");
    SetResourceModule(module_.get());
  }
  // The destructor's body runs before the members go, so the resource module is unset while
  // module_ still holds it.
  ~Suite() { SetResourceModule(nullptr); }
  bool ok() const { return module_.get() != nullptr; }
  const zel::OleString& ini() const { return ini_; }
  HMODULE module() const { return module_.get(); }

 private:
  TempRegistry registry_;
  ModuleOwner module_{LoadLibraryW(TestModulePath("zel_testresources.so").c_str())};
  zel::OleString ini_;
};

void BM_LoadAllStrings(benchmark::State& state) {
  Suite suite;
  if (!suite.ok()) return state.SkipWithError("no test module");
  for (auto _ : state) {
    // The free is timed along with the load; without it the second pass would start with the texts
    // already loaded.
    LoadAllStrings();
    FreeAllStrings();
  }
}
BENCHMARK(BM_LoadAllStrings)->Unit(benchmark::kMicrosecond);

void BM_ChooseLanguage(benchmark::State& state) {
  Suite suite;
  for (auto _ : state) benchmark::DoNotOptimize(ChooseLanguage());
}
BENCHMARK(BM_ChooseLanguage)->Unit(benchmark::kMicrosecond);

void BM_GetPrivateProfileInt(benchmark::State& state) {
  Suite suite;
  for (auto _ : state) {
    // Suite's ini file holds Engine=1031, so the default 1033 comes back only when the key is not
    // found.
    benchmark::DoNotOptimize(
        GetPrivateProfileIntW(ZT("Languages"), ZT("Engine"), 1033, suite.ini().c_str()));
  }
}
BENCHMARK(BM_GetPrivateProfileInt)->Unit(benchmark::kMicrosecond);

void BM_LoadLocalizedString(benchmark::State& state) {
  Suite suite;
  if (!suite.ok()) return state.SkipWithError("no test module");
  for (auto _ : state) benchmark::DoNotOptimize(LoadLocalizedString(3082, IDS_SWITCH_TO_VAULTEX));
}
BENCHMARK(BM_LoadLocalizedString);

void BM_CreateMutex(benchmark::State& state) {
  // The process id keeps two runs at the same time from opening each other's mutex. Closing the
  // last handle destroys the object, so each pass creates a new one.
  zel::OleString name = ZT("ZELBench-") + Widen(std::to_string(GetCurrentProcessId()));
  for (auto _ : state) {
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    CloseHandle(h);
  }
}
BENCHMARK(BM_CreateMutex)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // LoadAllStrings alone is given a figure here: 1 ms, which the benchmark's own output, in
  // microseconds, would show as 1000.
  return RunBenchmarks(argc, argv, {Time("LoadAllStrings", "BM_LoadAllStrings", 1, "ms")});
}
