// Speed of the document model and of navigation: parsing and serialising pages, lookups in a
// large document, and whole page loads over loopback (events, download, parse, frames).
#include <benchmark/benchmark.h>
#include <mshtml.h>
#include <zel/browser.h>
#include <zel/dom.h>
#include <zel/text.h>

#include <string>

#include "Page.h"
#include "bench/Limits.h"
#include "support/BrowserEvents.h"
#include "support/LoopbackServer.h"
#include "support/Text.h"

namespace {

// The argument is the page size in MiB: 1 << 20 is 1,048,576 bytes, and 10 gives ten times that.
// The page is built before the loop and so is not timed, but each document is released at the end
// of its iteration, so its destruction counts along with the parse.
void BM_ParseDocument(benchmark::State& state) {
  std::string page = ResultsPageOf(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    CComPtr<IHTMLDocument2> doc;
    if (FAILED(ZelCreateHtmlDocument(page.data(), page.size(), ZT("http://example.com/"), &doc)) ||
        !doc)
      return state.SkipWithError("the page was refused");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ParseDocument)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_SerialiseDocument(benchmark::State& state) {
  std::string page = ResultsPageOf(10 << 20);
  CComPtr<IHTMLDocument2> doc;
  ZelCreateHtmlDocument(page.data(), page.size(), ZT("http://example.com/"), &doc);
  for (auto _ : state) {
    CComBSTR html;
    ZelGetDocumentHtml(doc, &html);
    // Length counts UTF-16 units and size counts bytes; the two compare directly because the
    // generated page is pure ASCII.
    if (html.Length() < page.size()) return state.SkipWithError("the page came out short");
  }
  // The rate is in bytes of the source page, not of the UTF-16 text produced.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_SerialiseDocument)->Unit(benchmark::kMillisecond);

// The decoration's scan: every anchor of a large page, read through the collection, with href.
void BM_ScanAnchors(benchmark::State& state) {
  std::string page = ResultsPageOf(1 << 20);
  CComPtr<IHTMLDocument2> doc;
  ZelCreateHtmlDocument(page.data(), page.size(), ZT("http://example.com/"), &doc);
  LONG count = 0;
  for (auto _ : state) {
    CComPtr<IHTMLElementCollection> all;
    doc->get_all(&all);
    CComPtr<IDispatch> tags;
    all->tags(CComVariant(ZT("a")), &tags);
    CComQIPtr<IHTMLElementCollection> anchors(tags);
    anchors->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      CComPtr<IDispatch> item;
      anchors->item(CComVariant(static_cast<int>(i)), CComVariant(static_cast<int>(i)), &item);
      CComQIPtr<IHTMLAnchorElement> a(item);
      CComBSTR href;
      // Each result holds an absolute link and a relative one (/more/0), so this check also needs
      // href to come back resolved against the document's address.
      if (!a || FAILED(a->get_href(&href)) || !href.View().starts_with(ZT("http://")))
        return state.SkipWithError("an anchor has no address");
    }
  }
  if (count == 0) state.SkipWithError("no anchors");
  state.counters["anchors"] = static_cast<double>(count);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_ScanAnchors)->Unit(benchmark::kMillisecond);

// Whole page loads, one after the other, in one tab: BeforeNavigate2 to the top-level
// DocumentComplete, with `frames` frames on the page.
void BM_PageLoad(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  std::string page = ResultsPageOf(20 << 10);
  // These follow the closing html tag, where an HTML parser still puts them in the body.
  for (int i = 0; i < frames; ++i) page += "<iframe src=/frame></iframe>";
  // The handler holds page by reference, so page is declared before the server and outlives it; it
  // must not change once loads begin.
  zel::test::LoopbackServer server([&](const zel::test::HttpRequest& r) {
    return zel::test::HttpReply::Text(200, r.target == "/frame" ? "<p>frame</p>" : page,
                                      "text/html");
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
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// Wall-clock time sets the iteration count and the item rate, since time spent waiting on loopback
// would not show in this thread's processor time.
BENCHMARK(BM_PageLoad)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// With no limits no figure is judged, but a benchmark that fails is still listed and makes the
// exit code 1.
int main(int argc, char** argv) { return RunBenchmarks(argc, argv, {}); }
