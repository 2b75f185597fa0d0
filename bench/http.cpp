// 1,000 asynchronous requests in flight from one thread through the request object, against the
// same 1,000 made directly on a libcurl multi handle with the same connection limit (the limit).
// Goal: the request object reaches at least half of the limit's throughput.
#include <atlbase.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <msxml2.h>
#include <windows.h>
#include <zel/http.h>
#include <zel/messageloop.h>
#include <zel/text.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/Limits.h"
#include "platform/http/HttpTestUtil.h"
#include "support/LoopbackServer.h"

namespace {

// Two benchmarks fetch the same numbered URLs from one in-process server and compare requests per
// second. Each does an untimed run of 100 first, then times one batch of kRequests and reports an
// error unless the whole batch succeeded. The direct benchmark leaves its rate in limitRate, which
// the other divides into its own rate, so the direct one has to run earlier in the same process.
// The main function then holds that ratio against 0.5.
constexpr int kRequests = 1000;
constexpr long kHostConnections = 6;  // the request object's own limit per host

// Built on the first call, which the warm-up runs make before any timing; the second static turns
// recording off once, with that same call.
zel::test::LoopbackServer& Server() {
  static zel::test::LoopbackServer server([](const zel::test::HttpRequest&) {
    return zel::test::HttpReply::Text(200, "{\"rating\":68,\"weight\":90}", "application/json");
  });
  static bool quiet = (server.SetRecording(false), true);
  (void)quiet;
  return server;
}

std::string Url(int i) { return Server().Url("/v2/rating/site" + std::to_string(i) + ".example"); }

// Stays 0 until the direct benchmark has run; with it filtered out, no ratio is reported.
double limitRate = 0;

// ---- directly on libcurl ----

size_t Collect(char* data, size_t size, size_t count, void* out) {
  // A body may arrive in several pieces, so each is appended; returning any other count would make
  // libcurl abort the transfer.
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Adds all count transfers before driving any; those beyond the connection limit wait inside the
// multi handle. Returns how many ended with status 200. The connections stay with the multi
// handle, so a later call on it can reuse them.
int RunDirect(CURLM* multi, int count) {
  // Sized up front and never grown, because libcurl keeps the address of each body until its
  // transfer ends.
  std::vector<std::string> bodies(count);
  std::vector<std::string> urls(count);
  for (int i = 0; i < count; ++i) {
    urls[i] = Url(i);
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, urls[i].c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Under HTTP/1.1 a connection serves one transfer at a time, so the connection limit also
    // bounds the parallel requests.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &bodies[i]);
    curl_multi_add_handle(multi, e);
  }
  int ok = 0, running = 1;
  while (running) {
    curl_multi_perform(multi, &running);
    CURLMsg* msg;
    int left;
    while ((msg = curl_multi_info_read(multi, &left))) {
      if (msg->msg != CURLMSG_DONE) continue;
      long code = 0;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &code);
      ok += msg->data.result == CURLE_OK && code == 200;
      // Removing the handle invalidates msg, so the result and the handle are read from it first.
      CURL* e = msg->easy_handle;
      curl_multi_remove_handle(multi, e);
      curl_easy_cleanup(e);
    }
    // Sleeps until a socket is ready or a second has passed, instead of spinning; when nothing
    // runs, the messages are already drained and the loop ends.
    if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  return ok;
}

void BM_CurlMultiDirect(benchmark::State& state) {
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kHostConnections);
  RunDirect(multi, 100);  // warm: connections open
  int ok = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    ok = RunDirect(multi, kRequests);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  curl_multi_cleanup(multi);
  if (ok != kRequests) state.SkipWithError("not every request succeeded");
  limitRate = kRequests / seconds;
  state.counters["requests_per_s"] = limitRate;
}

// ---- through the request object ----

int completed = 0;
int succeeded = 0;

// Counts the replies; releases its request at readyState 4, as the add-on's handlers do.
class CountingHandler final : public zel::test::HandlerBase {
  void OnState(LONG state) override {
    if (state != 4) return;
    LONG status = 0;
    CComBSTR text;
    if (request->get_status(&status) == S_OK && status == 200 &&
        SUCCEEDED(request->get_responseText(&text)) && text.Length() > 0)
      ++succeeded;
    // Counts failed replies too, so that one of them does not hold the wait in RunObject until its
    // timeout.
    ++completed;
  }
};

bool RunObject(int count) {
  completed = succeeded = 0;
  CLSID clsid;
  CLSIDFromProgID(ZT("Msxml2.XMLHTTP.3.0"), &clsid);
  for (int i = 0; i < count; ++i) {
    CComPtr<IXMLHTTPRequest> request;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                     IID_IXMLHTTPRequest, reinterpret_cast<void**>(&request));
    CComPtr<CountingHandler> handler(new CountingHandler);
    std::string url = Url(i);
    zel::OleString wide(url.begin(), url.end());
    CComVariant empty;
    request->open(CComBSTR(ZT("GET")), CComBSTR(wide), empty, empty, empty);
    // Set before send, since OnState reads the status and text through it.
    handler->request = request;
    request->put_onreadystatechange(handler);
    request->send(empty);
  }
  // After 60 seconds the wait gives up; completed is then short of count, and so is succeeded,
  // which makes the result false.
  ZelPumpMessagesUntil([&] { return completed == count; }, 60000);
  return succeeded == count && ZelLiveHttpRequestCount() == 0;
}

void BM_RequestObject(benchmark::State& state) {
  RunObject(100);  // warm: network thread started, connections open
  bool ok = false;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    ok = RunObject(kRequests);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (!ok) state.SkipWithError("not every request succeeded and was released");
  const double rate = kRequests / seconds;
  state.counters["requests_per_s"] = rate;
  // For example, 2,500 requests per second against a limit of 4,000 gives 0.625, above the goal of
  // 0.5.
  if (limitRate > 0) state.counters["ratio_to_limit"] = rate / limitRate;
}

// The limit first, so that the request object's run can be compared with it.
BENCHMARK(BM_CurlMultiDirect)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestObject)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(
      argc, argv,
      {Counter("request object throughput / libcurl's directly",
               "BM_RequestObject/iterations:1/real_time", "ratio_to_limit", 0.5, "", true)});
}
