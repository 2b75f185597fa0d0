// The browser shell from start to exit: "zelhost browse" of one rated page with the real add-on,
// the reference rating service and a served site, as the demo runs it. Goal: well under a
// second per run, so that the demo's pages take a few seconds in all.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Peer.h"
#include "support/Process.h"
#include "support/ScratchFolder.h"
#include "support/TempRegistry.h"

namespace {

const std::string kBuild = std::filesystem::path(SelfExe()).parent_path().string();

struct Setup {
  TempRegistry registry;
  ScratchFolder files;
  std::unique_ptr<ChildProcess> sites;
  std::unique_ptr<Peer> rating, phishing, local;
  std::vector<std::string> env;
  bool ok = false;

  Setup() {
    files.Write("sites/good.example/index.html", "<html><body><p>good</p></body></html>");
    std::string ratings = files.Write(
        "rating.json", R"({"ratings": {"good.example": {"rating": {"value": 92, "weight": 85}}},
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
    if (Run({kBuild + "/zelhost", "regsvr", "/s", kBuild + "/qndLumvexIE.so"}).exitCode != 0)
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

void BM_BrowseOneRatedPage(benchmark::State& state) {
  Setup setup;
  if (!setup.ok) {
    state.SkipWithError("the services or the module could not be set up");
    return;
  }
  for (auto _ : state) {
    RunResult r = Run({kBuild + "/zelhost", "browse", "http://good.example/"}, {}, setup.env);
    if (r.exitCode != 0 || r.out.find("\"image\":3,") == std::string::npos) {
      state.SkipWithError(("browse failed: " + r.err).c_str());
      return;
    }
  }
}
BENCHMARK(BM_BrowseOneRatedPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
