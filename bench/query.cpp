// 1,000 batch rating requests in flight from one thread through CQuery (request object, handler,
// reply parsed and stored in the rating cache, the document told), against the same 1,000 POSTs
// made directly on a libcurl multi handle with the same limit of connections per host (the
// limit). Goal: CQuery reaches at least half of the limit's throughput.
#include "net/Query.h"

#include <atlbase.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <msxml2.h>
#include <stdlib.h>
#include <windows.h>
#include <zel/http.h>
#include <zel/text.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/Limits.h"
#include "decoration/DocumentWrapper.h"
#include "net/Response.h"
#include "rating/RatingStorage.h"
#include "support/LoopbackServer.h"
#include "support/Wait.h"

namespace {

constexpr int kRequests = 1000;
constexpr long kHostConnections = 6;  // the request object's limit per host
// The five names must agree with those in kBody and with the ones ReplyBody generates, so that
// both benchmarks ask about the same sites and get ratings for all of them.
const OLECHAR* const kSites[] = {ZT("a.example"), ZT("b.example"), ZT("c.example"), ZT("d.example"),
                                 ZT("e.example")};
const char kBody[] =
    "{\"uris\":[\"a.example\",\"b.example\",\"c.example\",\"d.example\",\"e.example\"]}";

// One rating per site: 'a' + i runs from "a.example" to "e.example", and the comma goes before
// each entry but the first.
std::string ReplyBody() {
  std::string body = "{\"ratings\": {";
  for (int i = 0; i < 5; ++i) {
    if (i) body += ", ";
    body += "\"" + std::string(1, static_cast<char>('a' + i)) +
            ".example\": {\"rating\": {\"value\": 80, \"weight\": 60}, \"flags\": {\"news\": 1}, "
            "\"ttl\": 3600}";
  }
  return body + "}}";
}

// The registry and the rating service for the whole run.
struct Setup {
  // The server member is initialised before this body runs, so its Url is available here. mkdtemp
  // replaces the X's in place, which is why the pattern is a writable array.
  Setup() {
    char pattern[] = "/tmp/zel-bench-XXXXXX";
    dir = mkdtemp(pattern);
    setenv("ZEL_REGISTRY", (dir / "registry.db").c_str(), 1);
    server.SetRecording(false);
    setenv("ZEL_RATING_QUERY_URL", server.Url("").c_str(), 1);
  }
  // The storage goes first, because its destructor can still save to the registry kept in dir; the
  // folder is removed last.
  ~Setup() {
    DestroyRatingStorage();
    server.Stop();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  zel::test::LoopbackServer server{[body = ReplyBody()](const zel::test::HttpRequest&) {
    return zel::test::HttpReply::Text(200, body, "application/json");
  }};
};

// Built at the first call and then shared. Both benchmarks call it before their first request, so
// the environment variables are set by then.
Setup& Shared() {
  static Setup setup;
  return setup;
}

// ---- directly on libcurl ----

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Returns how many of the requests succeeded. The caller keeps the multi handle between calls, so
// later iterations can reuse its open connections.
int RunDirect(CURLM* multi, const std::string& url, curl_slist* headers) {
  // Sized up front and never resized, since each transfer holds a pointer to its own element.
  std::vector<std::string> bodies(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // libcurl keeps this pointer without copying the data and takes its length with strlen; the
    // option also makes the request a POST.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, kBody);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &bodies[i]);
    curl_multi_add_handle(multi, e);
  }
  int ok = 0, running = 1;
  while (running) {
    curl_multi_perform(multi, &running);
    // Wakes on socket activity or after 100 ms. It is skipped once nothing runs, so the last
    // completions are collected without a wait.
    if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    int left;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      long status = 0;
      curl_easy_getinfo(m->easy_handle, CURLINFO_RESPONSE_CODE, &status);
      // Adds 1 only for a completed transfer with status 200; an error status alone leaves the
      // result at CURLE_OK.
      ok += m->data.result == CURLE_OK && status == 200;
      curl_multi_remove_handle(multi, m->easy_handle);
      curl_easy_cleanup(m->easy_handle);
    }
  }
  return ok;
}

void BM_CurlMultiLimit(benchmark::State& state) {
  Setup& setup = Shared();
  const std::string url = setup.server.Url("/v1/rating");
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  CURLM* multi = curl_multi_init();
  // With 1,000 handles added at once, six transfers run and the others queue inside the multi
  // handle.
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kHostConnections);
  for (auto _ : state) {
    if (RunDirect(multi, url, headers) != kRequests) state.SkipWithError("a request failed");
  }
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  state.SetItemsProcessed(state.iterations() * kRequests);
}

// ---- through CQuery ----

struct CountingDocument : CDocumentWrapper {
  // Counts the calls instead of annotating a page; one is expected per batch request.
  void AnnotateFromCache() override { ++annotations; }
  int annotations = 0;
};

void BM_QueryBatch(benchmark::State& state) {
  Shared();
  CComPtr<CountingDocument> document(new CountingDocument);
  for (const OLECHAR* site : kSites) document->ratingRequest.AddSiteKey(CComBSTR(site));
  for (auto _ : state) {
    // Reset so that the check below counts this iteration alone.
    document->annotations = 0;
    for (int i = 0; i < kRequests; ++i) document->ratingRequest.RequestBatchRatings();
    // Waits for the requests and the response objects to be gone, so no work spills into the next
    // iteration; the 60 seconds keep a lost reply from hanging the run.
    bool done = zel::test::PumpUntil(
        [&] { return ZelLiveHttpRequestCount() == 0 && CResponse::LiveCount() == 0; },
        std::chrono::seconds(60));
    if (!done || document->annotations != kRequests) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}

}  // namespace

// Wall time is used because much of the work is waiting for the server; it also adds the
// "/real_time" suffix that main's Ratio looks up.
BENCHMARK(BM_CurlMultiLimit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueryBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Half of the limit's throughput is twice its time.
  int result = RunBenchmarks(argc, argv,
                             {Ratio("1,000 batch requests through CQuery / libcurl's directly",
                                    "BM_QueryBatch/real_time", "BM_CurlMultiLimit/real_time", 2)});
  curl_global_cleanup();
  return result;
}
