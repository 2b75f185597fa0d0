// The add-on's own costs on a tab: making an add-on object through the registry as the browser
// does for every tab, registering the module, and the site check of a cached site, which runs
// at every navigation and every switch of tabs.
#include <benchmark/benchmark.h>
#include <objbase.h>
#include <zel/text.h>

#include <memory>

#include "bench/Limits.h"
#include "browser/TabWrapper.h"
#include "browser/ZelBar.h"
#include "core/SystemTime.h"
#include "rating/RatingStorage.h"
#include "support/AddonModule.h"
#include "support/LocalService.h"
#include "support/TempRegistry.h"

namespace {

// The registry, a local service that answers at once, and the module registered.
struct Installed {
  Installed() { RegisterAddonModule(); }
  TempRegistry registry;
  zel::test::TestLocalService local;
};

void BM_CreateAddonObject(benchmark::State& state) {
  Installed installed;
  // One object stays alive, so that the loop measures the object and not the start-up.
  CComPtr<IUnknown> first;
  CoCreateInstance(CLSID_ZelBar, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                   reinterpret_cast<void**>(&first));
  if (!first) return state.SkipWithError("no add-on object");
  for (auto _ : state) {
    CComPtr<IUnknown> bar;
    if (FAILED(CoCreateInstance(CLSID_ZelBar, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&bar))))
      return state.SkipWithError("no add-on object");
  }
  first.Release();
  CoFreeUnusedLibraries();
}
BENCHMARK(BM_CreateAddonObject);

void BM_RegisterModule(benchmark::State& state) {
  Installed installed;
  for (auto _ : state) {
    if (RegisterAddonModule() != S_OK) return state.SkipWithError("the module did not register");
  }
}
BENCHMARK(BM_RegisterModule);

void BM_CheckSiteOfACachedSite(benchmark::State& state) {
  TempRegistry registry;
  CTabWrapper tab;
  tab.url = ZT("http://www.bench.example/some/page?q=1");
  CRatingStorage* storage = GetRatingStorage();
  auto rating = std::make_unique<CSiteRating>();
  rating->value = 80;
  rating->weight = 50;
  rating->visited = true;
  GetSystemTime(&rating->ratingExpires);
  rating->ratingExpires = SystemTimeAfter(rating->ratingExpires, 3600);
  storage->Insert(CComBSTR(ZT("bench.example")), std::move(rating));
  auto verdict = std::make_unique<CSiteRating>();
  verdict->phishing.set_phishing_url(1);
  GetSystemTime(&verdict->phishingExpires);
  verdict->phishingExpires = SystemTimeAfter(verdict->phishingExpires, 3600);
  CComBSTR verdictKey(kPhishingKeyPrefix);
  verdictKey += tab.url;
  storage->Insert(verdictKey, std::move(verdict));
  for (auto _ : state) tab.CheckSite(false);
  // The cached rating (green) and its valid verdict came through.
  if (tab.ratingLevel != 1 || tab.phishingFlag) state.SkipWithError("the site was not checked");
  DestroyRatingStorage();
}
BENCHMARK(BM_CheckSiteOfACachedSite);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv, {}); }
