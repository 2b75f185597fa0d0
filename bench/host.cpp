// The browser shell from start to exit: "zelhost browse" of one rated page with the real add-on,
// the reference rating service and a served site, as the demo runs it. Goal: well under a
// second per run, so that the demo's pages take a few seconds in all. Also what the add-on adds
// to a browser's first page: the same page in a fresh process with and without it.
#include <benchmark/benchmark.h>
#include <zel/registry.h>
#include <zel/text.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/Limits.h"
#include "core/SystemTime.h"
#include "rating/RatingStorage.h"
#include "support/Peer.h"
#include "support/Process.h"
#include "support/RegistryDump.h"
#include "support/ScratchFolder.h"
#include "support/TempRegistry.h"
#include "support/Text.h"

namespace {

const std::string kBuild = std::filesystem::path(SelfExe()).parent_path().string();

struct Setup {
  TempRegistry registry;
  ScratchFolder files;
  std::unique_ptr<ChildProcess> sites;
  std::unique_ptr<Peer> rating, phishing, local;
  std::vector<std::string> env;
  bool ok = false;

  // install: the module registered (else the registry has no add-on).
  explicit Setup(bool install = true) {
    files.Write("sites/good.example/index.html", "<html><body><p>good</p></body></html>");
    files.Write("sites/kept.example/index.html", "<html><body><p>kept</p></body></html>");
    // good.example's rating is valid for no time, kept.example's for a day.
    std::string ratings = files.Write(
        "rating.json", R"({"ratings": {"good.example": {"rating": {"value": 92, "weight": 85}},
                                       "kept.example": {"rating": {"value": 92, "weight": 85},
                                                        "ttl": 86400}},
                          "votes": {}, "update": {"plugin": {"version": "20110826"}}})");
    std::string phishing_data =
        files.Write("phishing.json", R"({"ttl": 3600, "urls": [], "domains": [], "verdicts": {}})");
    sites = std::make_unique<ChildProcess>(
        std::vector<std::string>{kBuild + "/zelhost", "serve", "--root", files / "sites"});
    std::string line;
    if (!sites->ReadLine(&line) || !line.starts_with("listening on 127.0.0.1:")) return;
    rating = std::make_unique<Peer>(std::vector<std::string>{"rating", "--data", ratings});
    phishing =
        std::make_unique<Peer>(std::vector<std::string>{"phishing", "--data", phishing_data});
    local = std::make_unique<Peer>(std::vector<std::string>{"local"});
    if (!rating->ok() || !phishing->ok() || !local->ok()) return;
    if (install &&
        Run({kBuild + "/zelhost", "regsvr", "/s", kBuild + "/qndLumvexIE.so"}).exitCode != 0)
      return;
    env = {"ZEL_RATING_QUERY_URL=" + rating->base(),
           "ZEL_RATING_SERVICE_URL=" + rating->base(),
           "ZEL_PHISHING_SERVICE_URL=" + phishing->base(),
           "ZEL_LOCAL_PORTS=" + std::to_string(local->port()),
           "http_proxy=http://" + line.substr(std::string("listening on ").size()),
           "no_proxy="};
    ok = true;
  }
};

// What a browse that did not do what it should gave: its exit code, what it printed on stderr,
// and the tab's state when it did end well but its page was not (or was, wrongly) rated.
std::string Outcome(const RunResult& r, bool rated) {
  std::string text =
      r.signal ? "signal " + std::to_string(r.signal) : "exit code " + std::to_string(r.exitCode);
  if (!r.err.empty()) text += ", stderr: " + r.err;
  if (r.exitCode == 0) text += std::string(rated ? ", rated: " : ", not rated: ") + r.out;
  return text;
}

void BM_BrowseOneRatedPage(benchmark::State& state) {
  Setup setup;
  if (!setup.ok) {
    state.SkipWithError("the services or the module could not be set up");
    return;
  }
  for (auto _ : state) {
    RunResult r = Run({kBuild + "/zelhost", "browse", "http://good.example/"}, {}, setup.env);
    if (r.exitCode != 0 || r.out.find("\"image\":3,") == std::string::npos) {
      state.SkipWithError(("browse failed: " + Outcome(r, false)).c_str());
      return;
    }
  }
}
BENCHMARK(BM_BrowseOneRatedPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// How many keys below the product's key a change of times shows written, made or deleted.
size_t KeysWritten(const std::map<zel::OleString, uint64_t>& before,
                   const std::map<zel::OleString, uint64_t>& after) {
  size_t written = 0;
  for (const auto& [key, time] : before) {
    auto it = after.find(key);
    written += it == after.end() || it->second != time;
  }
  for (const auto& entry : after) written += before.count(entry.first) == 0;
  return written;
}

// A page in a fresh browser whose cache holds its site (rated and checked by an earlier run)
// and another 0 or 100,000 entries, none of which changes: keys_written counts the cache's
// registry keys the runs wrote, made or deleted (the goal: none). Goal: the page beside 100,000
// entries within 1.2 of the one beside none.
void BM_BrowseWithACachedSite(benchmark::State& state) {
  constexpr const OLECHAR* kProduct = ZT("Software\\Tamur Software\\ZEL");
  Setup setup;
  if (!setup.ok ||
      Run({kBuild + "/zelhost", "browse", "http://kept.example/"}, {}, setup.env).exitCode != 0) {
    state.SkipWithError("the services or the module could not be set up");
    return;
  }
  {
    CRatingStorage cache;  // saves the added entries at its end
    for (int64_t i = 0; i < state.range(0); ++i) {
      auto record = std::make_unique<CSiteRating>();
      record->value = static_cast<int>(i % 101);
      record->weight = 90;
      record->ttl = 86400;
      record->visited = true;
      GetSystemTime(&record->ratingExpires);
      record->ratingExpires = SystemTimeAfter(record->ratingExpires, record->ttl);
      cache.Insert(CComBSTR(ZT("filler") + Widen(std::to_string(i)) + ZT(".example")),
                   std::move(record));
    }
  }
  ZelRegistryClose();  // as the browser that saved them ended
  // The registry's state before and after all the runs: a walk of it between two runs would
  // leave the next to start cold, so it comes before a run that is not timed.
  const auto before = KeyWriteTimes(HKEY_CURRENT_USER, kProduct);
  ZelRegistryClose();  // the browser runs alone, as it would
  Run({kBuild + "/zelhost", "browse", "http://kept.example/"}, {}, setup.env);
  for (auto _ : state) {
    RunResult r = Run({kBuild + "/zelhost", "browse", "http://kept.example/"}, {}, setup.env);
    if (r.exitCode != 0 || r.out.find("\"image\":3,") == std::string::npos) {
      state.SkipWithError(("browse failed: " + Outcome(r, false)).c_str());
      return;
    }
  }
  const size_t written = KeysWritten(before, KeyWriteTimes(HKEY_CURRENT_USER, kProduct));
  state.counters["keys_written"] = static_cast<double>(written);
}
BENCHMARK(BM_BrowseWithACachedSite)
    ->ArgName("entries")
    ->Arg(0)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// One page in a fresh browser, each run on its own copy of one registry: a browser started with
// --no-addons (0), one with no add-on registered (1), and one with the add-on after its first
// run, its cache empty (2): the start-up, the page and the exit. The registry copy stays in the
// registry's folder, with its data-protection key.
void BM_FirstPage(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  Setup setup(which == 2);
  const std::string base = setup.registry.path(), copy = setup.registry.folder() + "/run.db";
  auto zelhost = [&](std::vector<std::string> args, const std::string& registry) {
    args.insert(args.begin(), kBuild + "/zelhost");
    std::vector<std::string> env = setup.env;
    env.push_back("ZEL_REGISTRY=" + registry);
    return Run(args, {}, env);
  };
  const std::string cache = "HKCU\\Software\\Tamur Software\\ZEL\\RatingStorage";
  if (!setup.ok || zelhost({"browse", "http://good.example/"}, base).exitCode != 0 ||
      (which == 2 && (zelhost({"reg", "delete", cache, "/f"}, base).exitCode != 0 ||
                      zelhost({"reg", "add", cache}, base).exitCode != 0))) {
    state.SkipWithError("the services or the module could not be set up");
    return;
  }
  std::vector<std::string> browse = {"browse", "http://good.example/"};
  if (which == 0) browse.insert(browse.begin() + 1, "--no-addons");
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    // The database and its journal, which the last process left as it was.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(copy + suffix, ec);
    std::filesystem::copy_file(base, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec && std::filesystem::exists(base + "-wal"))
      std::filesystem::copy_file(base + "-wal", copy + "-wal", ec);
    state.ResumeTiming();
    RunResult r = zelhost(browse, copy);
    state.PauseTiming();
    const bool rated = r.out.find("\"image\":3,") != std::string::npos;
    if (ec || r.exitCode != 0 || rated != (which == 2)) {
      state.SkipWithError(("browse failed: " + Outcome(r, rated)).c_str());
      return;
    }
    state.ResumeTiming();
  }
  state.SetLabel(which == 0   ? "--no-addons"
                 : which == 1 ? "no add-on registered"
                              : "with the add-on");
}
BENCHMARK(BM_FirstPage)
    ->ArgName("case")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(
      argc, argv,
      {Time("zelhost browse of one rated page", "BM_BrowseOneRatedPage/iterations:10/real_time",
            1000, "ms"),
       Counter("cache keys written by a page of a cached site beside 100,000 unchanged entries",
               "BM_BrowseWithACachedSite/entries:100000/iterations:5/real_time", "keys_written", 0),
       Ratio("a page with 100,000 cached entries / with an empty cache",
             "BM_BrowseWithACachedSite/entries:100000/iterations:5/real_time",
             "BM_BrowseWithACachedSite/entries:0/iterations:5/real_time", 1.2),
       Ratio("first page with the add-on / with --no-addons",
             "BM_FirstPage/case:2/iterations:30/real_time",
             "BM_FirstPage/case:0/iterations:30/real_time", 1.10),
       Ratio("first page with the add-on / with no add-on registered",
             "BM_FirstPage/case:2/iterations:30/real_time",
             "BM_FirstPage/case:1/iterations:30/real_time", 1.10)});
}
