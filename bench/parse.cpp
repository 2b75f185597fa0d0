// Parsing a page into the document model against gumbo's own parse of the same markup (default
// options, output destroyed), at 100 KB, 1 MB and 10 MB: the time of each, the two in turn with
// their ratio pair by pair, and the peak memory of a process that parses once, each in a child
// process of its own so that nothing this program holds counts. The targets: at most 1.1 times
// gumbo's time and 1.5 times gumbo's peak memory.
//
// The same program parses once and exits, for timing whole processes from outside:
//   bench_parse --parse-once=document|gumbo|none (--bytes=N | --file=PATH) [--report-peak]
#include <atlbase.h>
#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <mshtml.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zel/dom.h>
#include <zel/text.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "Page.h"
#include "bench/Limits.h"

extern char** environ;

namespace {

const std::vector<int64_t> kSizes = {100 << 10, 1 << 20, 10 << 20};

bool ParseWithGumbo(const std::string& markup) {
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, markup.data(), markup.size());
  if (!out) return false;
  benchmark::DoNotOptimize(out->root);
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return true;
}

bool ParseWithDocument(const std::string& markup) {
  CComPtr<IHTMLDocument2> doc;
  HRESULT hr = ZelCreateHtmlDocument(markup.data(), markup.size(), ZT("http://example.com/"), &doc);
  benchmark::DoNotOptimize(doc.p);
  return SUCCEEDED(hr);
}

double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Processor time (the thread's, faults included): on a busy machine wall time mostly measures
// the neighbours.
double Seconds(bool (*parse)(const std::string&), const std::string& markup) {
  double start = ThreadSeconds();
  parse(markup);
  return ThreadSeconds() - start;
}

void BM_GumboParse(benchmark::State& state) {
  std::string page = ResultsPageOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) ParseWithGumbo(page);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_GumboParse)->ArgsProduct({kSizes})->Unit(benchmark::kMillisecond);

void BM_DocumentParse(benchmark::State& state) {
  std::string page = ResultsPageOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) ParseWithDocument(page);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_DocumentParse)->ArgsProduct({kSizes})->Unit(benchmark::kMillisecond);

void SetSpread(benchmark::State& state, const std::string& name, std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  state.counters[name + "_min"] = values.front();
  state.counters[name + "_median"] = values[values.size() / 2];
  state.counters[name + "_max"] = values.back();
}

// The document model's time over gumbo's, the two in turn on the same markup.
void BM_TimeRatio(benchmark::State& state) {
  std::string page = ResultsPageOf(static_cast<size_t>(state.range(0)));
  std::vector<double> ratios;
  for (auto _ : state) {
    double gumbo = Seconds(ParseWithGumbo, page);
    double document = Seconds(ParseWithDocument, page);
    ratios.push_back(document / gumbo);
  }
  SetSpread(state, "ratio", ratios);
}
BENCHMARK(BM_TimeRatio)->ArgsProduct({kSizes})->Iterations(15)->Unit(benchmark::kMillisecond);

// The peak resident memory, in MiB, of this program run with --parse-once=kind on a page of
// bytes, as the child itself reads it at its end (its own address space's high-water mark: a
// spawned child's rusage would count this process's memory as well); negative when it failed.
double PeakOfChild(const char* kind, int64_t bytes) {
  std::string once = std::string("--parse-once=") + kind;
  std::string size = "--bytes=" + std::to_string(bytes);
  char report[] = "--report-peak";
  char* argv[] = {const_cast<char*>("bench_parse"), once.data(), size.data(), report, nullptr};
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtod(out.c_str(), nullptr) / 1024.0;  // KiB
}

// This process's peak resident memory in KiB.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Peak memory of a process that parses once: with gumbo alone, with the document model, and
// with the page alone (what both share), the first two in turn with their ratio pair by pair.
void BM_PeakMemory(benchmark::State& state) {
  std::vector<double> gumbo, document, ratios;
  double page = 0;
  for (auto _ : state) {
    double g = PeakOfChild("gumbo", state.range(0));
    double d = PeakOfChild("document", state.range(0));
    if (g <= 0 || d <= 0) {
      state.SkipWithError("a parsing process failed");
      return;
    }
    gumbo.push_back(g);
    document.push_back(d);
    ratios.push_back(d / g);
  }
  page = PeakOfChild("none", state.range(0));
  state.counters["page_MiB"] = page;
  SetSpread(state, "gumbo_MiB", gumbo);
  SetSpread(state, "document_MiB", document);
  SetSpread(state, "ratio", ratios);
}
BENCHMARK(BM_PeakMemory)->ArgsProduct({kSizes})->Iterations(5)->Unit(benchmark::kMillisecond);

// --parse-once: parse the page once the way kind says, exit 0 when that worked.
int ParseOnce(std::string_view kind, std::string_view source, bool reportPeak) {
  std::string page;
  if (source.substr(0, 8) == "--bytes=") {
    page = ResultsPageOf(std::stoull(std::string(source.substr(8))));
  } else if (source.substr(0, 7) == "--file=") {
    std::ifstream in{std::string(source.substr(7)), std::ios::binary};
    if (!in) return 2;
    page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    return 2;
  }
  bool parsed;
  if (kind == "gumbo")
    parsed = ParseWithGumbo(page);
  else if (kind == "document")
    parsed = ParseWithDocument(page);
  else if (kind == "none")
    parsed = true;
  else
    return 2;
  if (reportPeak) std::printf("%ld\n", PeakKiB());
  return parsed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::strncmp(argv[1], "--parse-once=", 13) == 0)
    return ParseOnce(argv[1] + 13, argv[2],
                     argc == 4 && std::strcmp(argv[3], "--report-peak") == 0);
  std::vector<Limit> limits;
  for (const char* size : {"102400", "1048576", "10485760"}) {
    const std::string bytes = size;
    limits.push_back(Counter("document parse / gumbo's time, " + bytes + " bytes",
                             "BM_TimeRatio/" + bytes + "/iterations:15", "ratio_median", 1.1));
    limits.push_back(Counter("document parse / gumbo's peak memory, " + bytes + " bytes",
                             "BM_PeakMemory/" + bytes + "/iterations:5", "ratio_median", 1.5));
  }
  return RunBenchmarks(argc, argv, limits);
}
