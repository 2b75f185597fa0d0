// The local service client: a whole settings cycle against a loopback service that answers,
// one with nothing listening on the three ports, and how long the teardown takes to end a cycle
// stuck in an exchange that is never answered (goal: well under 500 ms).
#include <benchmark/benchmark.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bench/Limits.h"
#include "local/LocalFixture.h"
#include "zel_gpb.pb.h"

namespace {

using zel::test::ForgetLocalService;
using zel::test::HttpReply;
using zel::test::HttpRequest;
using zel::test::LoopbackServer;
using zel::test::ScopedEnv;

// Replies to /getproperty with a serialized "1", or leaves it hanging when answerProperties is
// false. Every other target, the probe included, gets status 200 with an empty body.
HttpReply Answer(const HttpRequest& r, bool answerProperties) {
  std::string body;
  if (r.target == "/getproperty") {
    if (!answerProperties) return HttpReply::NeverAnswer();
    zel_gpb::All::GetProperty::Response reply;
    reply.set_value("1");
    body = reply.SerializeAsString();
  }
  return HttpReply::Text(200, body, "application/octet-stream");
}

void BM_SettingsCycleAnswered(benchmark::State& state) {
  LoopbackServer service([](const HttpRequest& r) { return Answer(r, true); });
  service.SetRecording(false);
  ScopedEnv ports("ZEL_LOCAL_PORTS", std::to_string(service.Port()));
  for (auto _ : state) CLocalQuery::RunSettingsCycle();
  state.SetLabel("probe, four properties, the Vaultex query");
  // The service ends with this function, so the client must not carry it over into the next
  // benchmark.
  ForgetLocalService();
}
BENCHMARK(BM_SettingsCycleAnswered)->Unit(benchmark::kMillisecond);

void BM_SettingsCycleNoService(benchmark::State& state) {
  std::string list;
  for (int i = 0; i < 3; ++i) {
    // Lives for one turn of the loop: its port is noted, then the destructor closes it, which
    // leaves a port that refuses connections.
    LoopbackServer closed;
    list += (i ? "," : "") + std::to_string(closed.Port());
  }
  ScopedEnv ports("ZEL_LOCAL_PORTS", list);
  ForgetLocalService();
  for (auto _ : state) CLocalQuery::RunSettingsCycle();
  state.SetLabel("three refused ports");
}
BENCHMARK(BM_SettingsCycleNoService)->Unit(benchmark::kMillisecond);

void BM_StopAHangingCycle(benchmark::State& state) {
  LoopbackServer service([](const HttpRequest& r) { return Answer(r, false); });
  ScopedEnv ports("ZEL_LOCAL_PORTS", std::to_string(service.Port()));
  // Two minutes, far beyond the 500 ms goal, so that the stop ends the exchange and not a timeout.
  ScopedEnv stall("ZEL_HTTP_STALL_TIMEOUT_MS", "120000");
  for (auto _ : state) {
    // The turn before left this true; it has to be cleared before the new cycle starts.
    settingsStop = false;
    // The service counts across iterations, so the wait below is relative: with 2 requests seen so
    // far it waits for the fourth.
    const size_t before = service.RequestCount();
    std::atomic<bool> done{false};
    std::thread cycle([&] {
      // COM is initialised per thread, and each iteration starts a new one.
      CoInitialize(nullptr);
      CLocalQuery::RunSettingsCycle();
      done = true;
    });
    service.WaitForRequests(before + 2);  // the probe and the first, unanswered, property
    const auto start = std::chrono::steady_clock::now();
    // Raised before the interrupt, so that a cycle released from its exchange already finds the
    // stop set.
    settingsStop = true;
    CLocalQuery::InterruptLocalExchange();
    while (!done) std::this_thread::yield();
    // Taken before the join, so the thread's own exit is not measured.
    const auto end = std::chrono::steady_clock::now();
    cycle.join();
    // Under UseManualTime only this value counts; starting the thread and waiting for its requests
    // stay out.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  settingsStop = false;
  ForgetLocalService();
  state.SetLabel("from the stop to the end of the cycle");
}
BENCHMARK(BM_StopAHangingCycle)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  // The name has to match the registration's Iterations(50) and UseManualTime, which the library
  // appends to it.
  return RunBenchmarks(argc, argv,
                       {Time("teardown's end of a hanging settings cycle",
                             "BM_StopAHangingCycle/iterations:50/manual_time", 500, "ms")});
}
