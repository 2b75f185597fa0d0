// The browser shell from start to exit: "zelhost browse" of one rated page with the real add-on,
// the reference rating service and a served site, as the demo runs it. Goal: well under a
// second per run, so that the demo's pages take a few seconds in all. Also what the add-on adds
// to a browser's first page: the same page in a fresh process with and without it.
#include <benchmark/benchmark.h>
#include <zel/registry.h>
#include <zel/text.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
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

// A page in a fresh browser whose cache holds its site (rated and checked by an earlier run),
// two browsers in turn in every iteration, each on a registry of its own: one whose cache holds
// nothing else, one whose cache holds another 100,000 entries, none of which changes. In turn,
// so that a busy machine's drift meets both alike: the figure is the median over the iterations
// of the second's time over the first's in the same turn (goal: within 1.2). keys_written
// counts the cache's registry keys the runs wrote, made or deleted beside the 100,000 (the
// goal: none). The time reported is the second's.
void BM_BrowseWithACachedSite(benchmark::State& state) {
  constexpr const OLECHAR* kProduct = ZT("Software\\Tamur Software\\ZEL");
  constexpr int64_t kEntries = 100000;
  const std::string page = "http://kept.example/";
  auto browse = [&](const Setup& setup) {
    std::vector<std::string> env = setup.env;
    env.push_back("ZEL_REGISTRY=" + setup.registry.path());
    return Run({kBuild + "/zelhost", "browse", page}, {}, env);
  };
  Setup empty;
  if (!empty.ok || browse(empty).exitCode != 0) {
    state.SkipWithError("the services or the module could not be set up");
    return;
  }
  Setup full;  // the registry of this process from here on
  if (!full.ok || browse(full).exitCode != 0) {
    state.SkipWithError("the services or the module could not be set up");
    return;
  }
  ZelRegistryClose();
  {
    CRatingStorage cache;  // saves the added entries at its end
    for (int64_t i = 0; i < kEntries; ++i) {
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
  ZelRegistryClose();  // the browsers run alone, as they would
  browse(empty);
  browse(full);
  const Setup* setups[2] = {&empty, &full};
  std::vector<double> times[2], ratios;
  size_t turn = 0;
  for (auto _ : state) {
    double took[2];
    for (size_t i = 0; i < 2; ++i) {
      const size_t which = (turn + i) % 2;  // each first in every other turn
      const auto start = std::chrono::steady_clock::now();
      RunResult r = browse(*setups[which]);
      const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
      if (r.exitCode != 0 || r.out.find("\"image\":3,") == std::string::npos) {
        state.SkipWithError(("browse failed: " + Outcome(r, false)).c_str());
        return;
      }
      took[which] = seconds.count();
      times[which].push_back(seconds.count());
    }
    ++turn;
    state.SetIterationTime(took[1]);
    ratios.push_back(took[1] / took[0]);
  }
  const size_t written = KeysWritten(before, KeyWriteTimes(HKEY_CURRENT_USER, kProduct));
  state.counters["keys_written"] = static_cast<double>(written);
  state.counters["empty_ms"] = zel::bench::Median(times[0]) * 1e3;
  state.counters["full_ms"] = zel::bench::Median(times[1]) * 1e3;
  state.counters["over_empty"] = zel::bench::Median(ratios);
  state.SetLabel("beside 100,000 entries");
}
BENCHMARK(BM_BrowseWithACachedSite)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

// One page in a fresh browser, three browsers in turn in every iteration, each on its own copy
// of its registry: one started with --no-addons, one with no add-on registered, and one with the
// add-on after its first run, its cache empty: the start-up, the page and the exit. In turn, so
// that a busy machine's drift meets the three alike: the figures are the medians over the
// iterations of each one's ratios, the add-on's time over each other's in the same turn. The
// time reported is the add-on's. A registry copy stays in its registry's folder, with its
// data-protection key.
struct FirstPageBrowser {
  Setup& setup;
  std::vector<std::string> args;
  bool rated;
  std::string base = setup.registry.path(), copy = setup.registry.folder() + "/run.db";

  RunResult Zelhost(std::vector<std::string> command, const std::string& registry) const {
    command.insert(command.begin(), kBuild + "/zelhost");
    std::vector<std::string> env = setup.env;
    env.push_back("ZEL_REGISTRY=" + registry);
    return Run(command, {}, env);
  }
  // Seconds of one browse on a fresh copy; empty with why set when it did not do its work.
  std::optional<double> Browse(std::string* why) const {
    std::error_code ec;
    // The database and its journal, which the last process left as it was.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(copy + suffix, ec);
    std::filesystem::copy_file(base, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec && std::filesystem::exists(base + "-wal"))
      std::filesystem::copy_file(base + "-wal", copy + "-wal", ec);
    if (ec) {
      *why = "the registry could not be copied: " + ec.message();
      return std::nullopt;
    }
    const auto start = std::chrono::steady_clock::now();
    RunResult r = Zelhost(args, copy);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const bool gotRated = r.out.find("\"image\":3,") != std::string::npos;
    if (r.exitCode != 0 || gotRated != rated) {
      *why = "browse failed: " + Outcome(r, gotRated);
      return std::nullopt;
    }
    return took.count();
  }
};

void BM_FirstPage(benchmark::State& state) {
  Setup plain(false), installed(true);
  const std::string page = "http://good.example/";
  const FirstPageBrowser browsers[] = {{plain, {"browse", "--no-addons", page}, false},
                                       {plain, {"browse", page}, false},
                                       {installed, {"browse", page}, true}};
  const FirstPageBrowser& addon = browsers[2];
  const std::string cache = "HKCU\\Software\\Tamur Software\\ZEL\\RatingStorage";
  if (!plain.ok || !installed.ok ||
      browsers[1].Zelhost({"browse", page}, browsers[1].base).exitCode != 0 ||
      addon.Zelhost({"browse", page}, addon.base).exitCode != 0 ||
      addon.Zelhost({"reg", "delete", cache, "/f"}, addon.base).exitCode != 0 ||
      addon.Zelhost({"reg", "add", cache}, addon.base).exitCode != 0) {
    state.SkipWithError("the services or the module could not be set up");
    return;
  }
  std::vector<double> times[3], overNoAddons, overNoneRegistered;
  size_t turn = 0;
  for (auto _ : state) {
    // Each browser first in every third turn, so that none always follows the same one.
    double took[3];
    for (size_t i = 0; i < 3; ++i) {
      const size_t which = (turn + i) % 3;
      std::string why;
      std::optional<double> seconds = browsers[which].Browse(&why);
      if (!seconds) {
        state.SkipWithError(why.c_str());
        return;
      }
      took[which] = *seconds;
      times[which].push_back(*seconds);
    }
    ++turn;
    state.SetIterationTime(took[2]);
    overNoAddons.push_back(took[2] / took[0]);
    overNoneRegistered.push_back(took[2] / took[1]);
  }
  state.counters["no_addons_ms"] = zel::bench::Median(times[0]) * 1e3;
  state.counters["none_registered_ms"] = zel::bench::Median(times[1]) * 1e3;
  state.counters["addon_ms"] = zel::bench::Median(times[2]) * 1e3;
  state.counters["over_no_addons"] = zel::bench::Median(overNoAddons);
  state.counters["over_none_registered"] = zel::bench::Median(overNoneRegistered);
  state.SetLabel("with the add-on");
}
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(
      argc, argv,
      {Time("zelhost browse of one rated page", "BM_BrowseOneRatedPage/iterations:10/real_time",
            1000, "ms"),
       Counter("cache keys written by a page of a cached site beside 100,000 unchanged entries",
               "BM_BrowseWithACachedSite/iterations:20/manual_time", "keys_written", 0),
       Counter("a page with 100,000 cached entries / with an empty cache, in turn",
               "BM_BrowseWithACachedSite/iterations:20/manual_time", "over_empty", 1.2),
       Counter("first page with the add-on / with --no-addons, in turn",
               "BM_FirstPage/iterations:30/manual_time", "over_no_addons", 1.10),
       Counter("first page with the add-on / with no add-on registered, in turn",
               "BM_FirstPage/iterations:30/manual_time", "over_none_registered", 1.10)});
}
