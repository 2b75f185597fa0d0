// Matching document addresses against the search rules: 1,000 addresses against 50 rules, with
// the compiled patterns kept by the store and with every pattern compiled at each Match.
#include <benchmark/benchmark.h>
#include <json/value.h>
#include <zel/text.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Limits.h"
#include "rules/SearchRules.h"

namespace {

constexpr int kRules = 50;
constexpr int kAddresses = 1000;

std::string Two(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", i);
  return text;
}

// Rules shaped like real ones: an engine's result pages, some with an ignore for its image or
// video results.
Json::Value MakeRules() {
  Json::Value update(Json::objectValue);
  update["version"] = "bench";
  Json::Value& rules = update["rules"];
  for (int i = 0; i < kRules; ++i) {
    Json::Value rule(Json::objectValue);
    rule["url"] =
        "https?://(www\\.)?engine" + Two(i) + "\\.example/(search|s|results)\\?(.*&)?q=.*";
    rule["style"] = "a.ZELN{background:url(IMAGE) no-repeat}";
    if (i % 3 == 0)
      rule["ignore"] = "https?://(www\\.)?engine" + Two(i) + "\\.example/.*[?&]tbm=(isch|vid).*";
    rules["engine" + Two(i)] = rule;
  }
  return update;
}

// A mix of result pages (found at every position in the rule order), ignored pages and
// ordinary pages that no rule takes.
std::vector<zel::OleString> MakeAddresses() {
  std::vector<zel::OleString> addresses;
  for (int i = 0; i < kAddresses; ++i) {
    std::string a;
    int engine = (i * 7) % kRules;
    switch (i % 4) {
      case 0:
      case 1:
        a = "https://www.engine" + Two(engine) + ".example/search?hl=en&q=term" + std::to_string(i);
        break;
      case 2:
        a = "http://engine" + Two(engine) + ".example/s?q=x&tbm=isch";
        break;
      default:
        a = "http://news" + std::to_string(i) + ".example/articles/2012/03/" + std::to_string(i) +
            ".html?ref=front";
        break;
    }
    addresses.emplace_back(a.begin(), a.end());
  }
  return addresses;
}

zel::OleString Outcome(CSearchRules& store, const zel::OleString& address) {
  std::optional<SearchRule> match = store.Match(address);
  return match ? match->name : ZT("-");
}

void BM_Match1000Addresses50Rules(benchmark::State& state) {
  const bool cache = state.range(0) != 0;
  CSearchRules store(ZT("res://bench"), cache);
  if (!store.ApplyUpdate(MakeRules())) {
    state.SkipWithError("rules not taken");
    return;
  }
  const std::vector<zel::OleString> addresses = MakeAddresses();
  // Both forms must give the same answers.
  CSearchRules reference(ZT("res://bench"), !cache);
  reference.ApplyUpdate(MakeRules());
  int matched = 0;
  for (const zel::OleString& address : addresses) {
    zel::OleString outcome = Outcome(store, address);
    if (outcome != Outcome(reference, address)) {
      std::fprintf(stderr, "cached and uncached matching differ\n");
      std::abort();
    }
    if (outcome != ZT("-")) ++matched;
  }
  for (auto _ : state) {
    for (const zel::OleString& address : addresses) {
      benchmark::DoNotOptimize(store.Match(address));
    }
  }
  state.counters["matched"] = matched;
  state.counters["addresses/s"] = benchmark::Counter(static_cast<double>(kAddresses),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Match1000Addresses50Rules)
    ->ArgName("cache")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

// A result page's 1,000 links tested against the rule's url (the links into the search site get
// no icon), with the rule's pattern compiled once when the rules were taken and, as before, for
// every link.
void BM_ResultLinksAgainstTheRule(benchmark::State& state) {
  const bool once = state.range(0) != 0;
  CSearchRules store(ZT("res://bench"));
  if (!store.ApplyUpdate(MakeRules())) {
    state.SkipWithError("rules not taken");
    return;
  }
  SearchRule rule = store.GetRules()[7];
  if (!once) rule.patterns.reset();
  std::vector<zel::OleString> links;
  for (int i = 0; i < 1000; ++i) {
    std::string a = i % 2 ? "https://www.engine07.example/search?q=page" + std::to_string(i)
                          : "http://result" + std::to_string(i) + ".example/article.html";
    links.emplace_back(a.begin(), a.end());
  }
  int intoTheSite = 0;
  for (auto _ : state) {
    intoTheSite = 0;
    for (const zel::OleString& link : links) intoTheSite += rule.UrlMatches(link);
  }
  if (intoTheSite != 500) state.SkipWithError("the links into the search site were not found");
  state.counters["links/s"] =
      benchmark::Counter(1000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ResultLinksAgainstTheRule)
    ->ArgName("once")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

// A catastrophic pattern against a run of "a"s and a "b": the regular-expression engine gives
// up (no match) after a number of steps that grows with the square of the length, up to the
// fixed bound of one match.
void BM_CatastrophicPattern(benchmark::State& state) {
  CSearchRules store(ZT("res://bench"));
  Json::Value update(Json::objectValue);
  update["version"] = "1";
  update["rules"]["evil"]["url"] = "(a+)+$";
  update["rules"]["evil"]["style"] = "";
  store.ApplyUpdate(update);
  const zel::OleString address =
      zel::OleString(static_cast<size_t>(state.range(0)), ZT('a')) + ZT("b");
  for (auto _ : state) {
    if (store.Match(address)) state.SkipWithError("catastrophic pattern matched");
  }
}
BENCHMARK(BM_CatastrophicPattern)
    ->ArgName("length")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(2083)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv, {}); }
