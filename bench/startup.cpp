// The add-on's start-up piece by piece, in the order a browser process meets it before its first
// page: the module's load in a fresh process (its libraries, static initialisers and DllMain,
// against the same process without it), the first object's start-up (strings, registry
// settings, overlay texts, the settings thread), the rating cache and the search rules store as
// the first page creates them, and a tab's add-on object with its toolbar. Each piece is its own
// benchmark, so a regression shows where it is. The settings cycle itself runs on its own thread
// and is in bench_local, the strings are in bench_strings, and the cache's load of many entries
// is in bench_ratingstorage.
#include "browser/Startup.h"

#include <benchmark/benchmark.h>
#include <objbase.h>
#include <unistd.h>
#include <zel/browser.h>

#include <memory>
#include <string>
#include <string_view>

#include "browser/ZelBar.h"
#include "core/ModuleGlobals.h"
#include "core/Strings.h"
#include "decoration/Overlays.h"
#include "rating/RatingStorage.h"
#include "rules/SearchRules.h"
#include "support/AddonModule.h"
#include "support/LocalService.h"
#include "support/LoopbackServer.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempRegistry.h"

namespace {

constexpr const char* kLoadModule = "--load-module";
constexpr const char* kLoadNothing = "--load-nothing";

// A fresh process of this program that loads the module, or nothing, and ends at once.
void BM_FreshProcess(benchmark::State& state) {
  TempRegistry registry;
  const char* what = state.range(0) ? kLoadModule : kLoadNothing;
  for (auto _ : state) {
    if (Run({SelfExe(), what}).exitCode != 0) return state.SkipWithError("the child failed");
  }
  state.SetLabel(state.range(0) ? "LoadLibraryW of the module" : "nothing loaded");
}
BENCHMARK(BM_FreshProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The registry, the module's resources and a local service that answers at once.
struct Installed {
  Installed() { SetResourceModule(module.get()); }
  ~Installed() { SetResourceModule(nullptr); }
  TempRegistry registry;
  ModuleOwner module{LoadLibraryW(TestModulePath("zel_testresources.so").c_str())};
  zel::test::TestLocalService local;
};

// The first object's start-up and the last one's teardown, whole.
void BM_StartUpAndTearDown(benchmark::State& state) {
  Installed installed;
  for (auto _ : state) {
    AddonObjectCreated();
    AddonObjectDestroyed();
  }
}
BENCHMARK(BM_StartUpAndTearDown)->Unit(benchmark::kMicrosecond);

// 0: the stored version is this one (reads only); 1: it is not (the version is written and the
// cache's and rules' copies deleted).
void BM_ApplyRegistrySettings(benchmark::State& state) {
  Installed installed;
  ApplyRegistrySettings();
  for (auto _ : state) {
    if (state.range(0)) {
      state.PauseTiming();
      CRegKey key;
      key.Open(HKEY_CURRENT_USER, kZelKeyPath, KEY_ALL_ACCESS);
      RegDeleteValueW(key.m_hKey, u"AddonVersion");
      state.ResumeTiming();
    }
    ApplyRegistrySettings();
  }
  state.SetLabel(state.range(0) ? "another version" : "same version");
}
BENCHMARK(BM_ApplyRegistrySettings)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BuildOverlayTexts(benchmark::State& state) {
  Installed installed;
  LoadAllStrings();
  const std::u16string base = BuildModuleResourceBase(installed.module.get());
  for (auto _ : state) BuildOverlayTexts(base);
  FreeAllStrings();
}
BENCHMARK(BM_BuildOverlayTexts)->Unit(benchmark::kMicrosecond);

// Created by the first page's site check, with no registry copy yet; its sweeper thread
// included.
void BM_EmptyRatingCache(benchmark::State& state) {
  Installed installed;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetRatingStorage());
    DestroyRatingStorage();
  }
}
BENCHMARK(BM_EmptyRatingCache)->Unit(benchmark::kMicrosecond);

// Created for the update request, with no rules stored yet.
void BM_EmptySearchRules(benchmark::State& state) {
  Installed installed;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetSearchRules(u"res://bench"));
    DestroySearchRules();
  }
}
BENCHMARK(BM_EmptySearchRules)->Unit(benchmark::kMicrosecond);

// A new tab, with or without the registered module's object sited in it (band window, toolbar
// and its images, the update request). One tab stays open, so that the process-wide start-up is
// not counted.
void BM_OpenTab(benchmark::State& state) {
  TempRegistry registry;
  zel::test::TestLocalService local;
  zel::test::LoopbackServer rating([](const zel::test::HttpRequest&) {
    return zel::test::HttpReply::Text(200, "{}", "application/json");
  });
  zel::test::ScopedEnv service("ZEL_RATING_SERVICE_URL", rating.Url(""));
  if (RegisterAddonModule() != S_OK) return state.SkipWithError("the module does not register");
  const bool addon = state.range(0) != 0;
  {
    auto window = ZelCreateBrowserWindow([addon](zel::Tab& tab) {
      if (!addon) return;
      CComPtr<IUnknown> bar;
      if (SUCCEEDED(CoCreateInstance(CLSID_ZelBar, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&bar))))
        tab.AttachObject(bar, &CLSID_ZelBar);
    });
    window->OpenTab();
    for (auto _ : state) {
      int tab = window->OpenTab();
      window->WaitUntilIdle(tab, 20000);
      window->CloseTab(tab);
    }
  }
  CoFreeUnusedLibraries();
  state.SetLabel(addon ? "with the add-on" : "without");
}
BENCHMARK(BM_OpenTab)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The children of BM_FreshProcess end without their teardown, which is not part of the load.
  if (argc == 2 && std::string_view(argv[1]) == kLoadNothing) _exit(0);
  if (argc == 2 && std::string_view(argv[1]) == kLoadModule)
    _exit(LoadLibraryW(AddonModulePath().c_str()) ? 0 : 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
