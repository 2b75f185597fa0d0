// The figures a benchmark program holds against a limit, printed after its runs as one line
// each, "name: value (min A, max B; limit L): ok" (or "over", or "under" for a figure that must
// reach its limit), judged on the median of the repetitions (--benchmark_repetitions; one
// repetition gives one value). A figure is a time, a ratio of two benchmarks' times (repetition
// by repetition) or a counter a benchmark reports.
// The lines also go to the file $ZEL_BENCH_SUMMARY names, so that a run of every program can
// list them together at its end.
//
//   int main(int argc, char** argv) {
//     return RunBenchmarks(argc, argv, {Ratio("load / raw read", "BM_Load", "BM_Raw", 2)});
//   }
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct Limit {
  enum Kind { kTime, kRatio, kCounter };
  Kind kind;
  std::string name;
  std::string measured;  // a benchmark's full name, as the console prints it
  std::string other;     // kRatio: the benchmark it is divided by; kCounter: the counter
  double limit;
  bool atLeast = false;  // the value must reach the limit, not stay under it
  std::string unit;      // as printed; kTime values are in it ("s", "ms" or "us")
};

// Real time per iteration of measured, at most limit (in unit).
inline Limit Time(std::string name, std::string measured, double limit, std::string unit) {
  return {Limit::kTime, std::move(name), std::move(measured), "", limit, false, std::move(unit)};
}
// measured's real time per iteration over other's, at most limit.
inline Limit Ratio(std::string name, std::string measured, std::string other, double limit) {
  return {Limit::kRatio, std::move(name), std::move(measured), std::move(other), limit, false, ""};
}
// A counter of measured, at most limit (at least, with atLeast).
inline Limit Counter(std::string name, std::string measured, std::string counter, double limit,
                     std::string unit = "", bool atLeast = false) {
  return {Limit::kCounter, std::move(name), std::move(measured), std::move(counter),
          limit,           atLeast,         std::move(unit)};
}

namespace zel::bench {

// The console's report, and each repetition's run kept by name.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      if (run.error_occurred)
        failed[run.benchmark_name()] = run.error_message;
      else
        kept[run.benchmark_name()].push_back(run);
    }
  }
  std::map<std::string, std::vector<Run>> kept;
  std::map<std::string, std::string> failed;
};

inline double Seconds(const benchmark::BenchmarkReporter::Run& run) {
  return run.iterations > 0 ? run.real_accumulated_time / static_cast<double>(run.iterations)
                            : run.real_accumulated_time;
}

inline double Scale(const std::string& unit) {
  return unit == "ms" ? 1e3 : unit == "us" ? 1e6 : unit == "ns" ? 1e9 : 1;
}

// The figure's value in each repetition; empty with why set when it was not measured.
inline std::vector<double> Values(const Limit& limit, const KeepingReporter& runs,
                                  std::string* why) {
  std::vector<double> values;
  auto find =
      [&](const std::string& name) -> const std::vector<benchmark::BenchmarkReporter::Run>* {
    if (auto f = runs.failed.find(name); f != runs.failed.end()) {
      *why = name + " failed: " + f->second;
      return nullptr;
    }
    auto it = runs.kept.find(name);
    if (it == runs.kept.end()) *why = name + " did not run";
    return it == runs.kept.end() ? nullptr : &it->second;
  };
  const auto* measured = find(limit.measured);
  if (!measured) return values;
  if (limit.kind == Limit::kRatio) {
    const auto* other = find(limit.other);
    if (!other) return values;
    for (size_t i = 0; i < std::min(measured->size(), other->size()); ++i)
      values.push_back(Seconds((*measured)[i]) / Seconds((*other)[i]));
    return values;
  }
  for (const auto& run : *measured) {
    if (limit.kind == Limit::kTime) {
      values.push_back(Seconds(run) * Scale(limit.unit));
    } else if (auto c = run.counters.find(limit.other); c != run.counters.end()) {
      values.push_back(c->second.value);
    } else {
      *why = limit.measured + " has no counter " + limit.other;
      return {};
    }
  }
  return values;
}

// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline std::string Line(const Limit& limit, const KeepingReporter& runs) {
  std::string why;
  std::vector<double> values = Values(limit, runs, &why);
  char text[512];
  const char* unit = limit.unit.empty() ? "" : " ";
  if (values.empty()) {
    std::snprintf(text, sizeof text, "%s: not measured (%s; limit %s%g%s%s)", limit.name.c_str(),
                  why.c_str(), limit.atLeast ? ">= " : "", limit.limit, unit, limit.unit.c_str());
    return text;
  }
  std::sort(values.begin(), values.end());
  const double median = Median(values);
  const bool ok = limit.atLeast ? median >= limit.limit : median <= limit.limit;
  std::snprintf(text, sizeof text, "%s: %.3g%s%s (min %.3g, max %.3g; limit %s%g%s%s): %s",
                limit.name.c_str(), median, unit, limit.unit.c_str(), values.front(), values.back(),
                limit.atLeast ? ">= " : "", limit.limit, unit, limit.unit.c_str(),
                ok              ? "ok"
                : limit.atLeast ? "under"
                                : "over");
  return text;
}

}  // namespace zel::bench

// Runs the benchmarks the command line selects, then prints the figures of limits and the
// benchmarks that failed (SkipWithError: each checks that its work was done). Non-zero when the
// arguments are wrong or a benchmark failed; the other benchmarks run all the same.
inline int RunBenchmarks(int argc, char** argv, const std::vector<Limit>& limits) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zel::bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::FILE* summary = nullptr;
  if (const char* path = std::getenv("ZEL_BENCH_SUMMARY"); path && *path)
    summary = std::fopen(path, "a");
  std::vector<std::string> lines;
  for (const Limit& limit : limits) {
    // A figure of benchmarks the filter left out is not a figure of this run.
    if (reporter.kept.count(limit.measured) == 0 && reporter.failed.count(limit.measured) == 0)
      continue;
    lines.push_back(zel::bench::Line(limit, reporter));
  }
  // Every benchmark that failed, by name and why: it measured nothing.
  for (const auto& [name, why] : reporter.failed) lines.push_back(name + ": FAILED: " + why);
  for (const std::string& line : lines) {
    std::printf("%s\n", line.c_str());
    if (summary) std::fprintf(summary, "%s\n", line.c_str());
  }
  if (summary) std::fclose(summary);
  std::fflush(stdout);
  return reporter.failed.empty() ? 0 : 1;
}
