// The script host's cost at load: a page of 1,000 elements with an inline handler each. The
// target: in the script host no more than twice the time without scripts (the handlers compile
// when their event first fires, so the load pays for the parse, the heap and the page's script).
#include <atlbase.h>
#include <benchmark/benchmark.h>
#include <mshtml.h>
#include <zel/browser.h>
#include <zel/dom.h>
#include <zel/script.h>
#include <zel/text.h>

#include <string>

#include "bench/Limits.h"
#include "support/LoopbackServer.h"
#include "support/Text.h"

namespace {

// 1,000 elements; with scripts each has an onclick handler that calls a function of the page's
// script.
std::string Page(bool scripts) {
  std::string page = "<!DOCTYPE html><html><head><title>Handlers</title></head><body>";
  for (int i = 0; i < 1000; ++i) {
    std::string n = std::to_string(i);
    page += "<div id=e" + n;
    if (scripts) page += " onclick=\"clicked(this.id, " + n + "); return false;\"";
    page += ">Element " + n + "</div>\n";
  }
  if (scripts) page += "<script>var count = 0; function clicked(id, n) { count += n; }</script>";
  return page + "</body></html>";
}

// In one thread: the page with its handlers parsed, then (scripts:1) run in the script host.
void BM_ScriptHostDocument(benchmark::State& state) {
  const bool scripts = state.range(0) != 0;
  std::string page = Page(true);
  for (auto _ : state) {
    CComPtr<IHTMLDocument2> doc;
    ZelCreateHtmlDocument(page.data(), page.size(), ZT("http://example.com/"), &doc);
    if (scripts) ZelRunDocumentScripts(doc);
    benchmark::DoNotOptimize(doc.p);
  }
}
BENCHMARK(BM_ScriptHostDocument)->ArgName("scripts")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Whole loads in a tab over loopback, BeforeNavigate2 to DocumentComplete: the page without
// handlers and scripts (scripts:0) and with them (scripts:1).
void BM_ScriptHostPageLoad(benchmark::State& state) {
  std::string page = Page(state.range(0) != 0);
  zel::test::LoopbackServer server([&](const zel::test::HttpRequest&) {
    return zel::test::HttpReply::Text(200, page, "text/html");
  });
  auto window = ZelCreateBrowserWindow();
  int tab = window->OpenTab();
  zel::OleString url = Widen(server.Url("/page"));
  for (auto _ : state) {
    if (!window->Navigate(tab, url) || !window->WaitUntilIdle(tab, 20000)) {
      state.SkipWithError("the page did not load");
      break;
    }
  }
}
BENCHMARK(BM_ScriptHostPageLoad)
    ->ArgName("scripts")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(
      argc, argv,
      {Ratio("document with its scripts run / without", "BM_ScriptHostDocument/scripts:1",
             "BM_ScriptHostDocument/scripts:0", 2),
       Ratio("page load with handlers and scripts / without",
             "BM_ScriptHostPageLoad/scripts:1/real_time",
             "BM_ScriptHostPageLoad/scripts:0/real_time", 2)});
}
