// Annotating a search-result page of 1,000 result links (the link scan, the cache look-ups, the
// icons and the change records they make, read back by the change sink) against parsing the same
// page with gumbo alone; the add-on's part of a change that a page of 9,000 links makes to
// itself (a clock, a ticker) against a scan of all its links; and a batch of 1,000 insertions
// into a document with and without a change log. The targets: the annotation costs no more than
// the gumbo parse, the change a twentieth of the scan at most, and the change log adds no more
// than 10 % to the insertions.
#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <mshtml.h>
#include <time.h>
#include <zel/dom.h>
#include <zel/text.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/Limits.h"
#include "core/SystemTime.h"
#include "decoration/DocumentWrapper.h"
#include "rating/RatingStorage.h"
#include "rating/SiteRating.h"
#include "rules/SearchRules.h"
#include "support/Dom.h"
#include "support/TempRegistry.h"

namespace {

constexpr int kLinks = 1000;

std::string Site(int i) { return "site" + std::to_string(i) + ".example"; }

// A results page: each result a title link, its address and a snippet, then the page links.
// results links, each to one of the kLinks cached sites; a clock the page may set.
std::string ResultsPage(int results = kLinks) {
  std::string page =
      "<!DOCTYPE html><html><head><title>Find</title><style>.r{margin:8px}</style></head><body>"
      "<div id=top><form action=search><input name=q value=term></form></div><div id=results>";
  for (int i = 0; i < results; ++i) {
    page += "<div class=r><a href=\"http://" + Site(i % kLinks) + "/page" + std::to_string(i) +
            ".html\">Result number " + std::to_string(i) + " about the term</a><div class=u>" +
            Site(i % kLinks) + "</div><p>A snippet of the page with <b>term</b> in it, some " +
            "words long, as search results show them.</p></div>";
  }
  page +=
      "</div><p><a href=\"http://find.example/search?q=term&amp;page=2\">2</a></p>"
      "<div id=clock>0</div></body></html>";
  return page;
}

struct Shared {
  Shared() {
    CRatingStorage* cache = GetRatingStorage();
    SYSTEMTIME now;
    GetSystemTime(&now);
    for (int i = 0; i < kLinks; ++i) {
      auto record = std::make_unique<CSiteRating>();
      record->value = (i * 37) % 101;
      record->weight = (i * 53) % 101;
      // Alive for the run: the cache's first sweep would take ratings that never expire away.
      record->ttl = 86400;
      record->ratingExpires = SystemTimeAfter(now, record->ttl);
      cache->Insert(CComBSTR(Widen(Site(i))), std::move(record));
    }
    rule.name = ZT("find");
    rule.url = ZT("http://find\\.example/search.*");
    rule.style = ZT(".ZELN { background: url(\"IMAGE\") no-repeat right center; }");
    rule.iconCss = CSearchRules::BuildIconCss(rule.style, ZT("res://module"));
  }
  static zel::OleString Widen(const std::string& s) { return zel::OleString(s.begin(), s.end()); }

  TempRegistry registry;  // the cache's registry copy goes here
  const std::string page = ResultsPage();
  SearchRule rule;
};

std::unique_ptr<Shared> shared;

Shared& State() {
  if (!shared) shared = std::make_unique<Shared>();
  return *shared;
}

CComPtr<IHTMLDocument2> Parse(const std::string& page) {
  CComPtr<IHTMLDocument2> doc;
  ZelCreateHtmlDocument(page.data(), page.size(), ZT("http://find.example/search?q=term"), &doc);
  return doc;
}

void BM_ParsePageWithGumbo(benchmark::State& state) {
  const std::string& page = State().page;
  for (auto _ : state) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    benchmark::DoNotOptimize(output);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ParsePageWithGumbo)->Unit(benchmark::kMillisecond);

// The rating icons on a page.
size_t Icons(IHTMLDocument2* doc) {
  size_t icons = 0;
  for (auto& span : zel::test::ElementsByTag(doc, ZT("span"))) {
    CComBSTR name;
    span->get_className(&name);
    icons += name.View().starts_with(ZT("zel"));
  }
  return icons;
}

// What the decoration does to a freshly loaded results page whose sites are all cached: the
// wrapper scans the links, registers as change sink, gives every link its icon, and the sink
// reads the change records that made. Fails unless every result link got its icon.
void BM_AnnotatePage(benchmark::State& state) {
  Shared& shared = State();
  size_t icons = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CComPtr<IHTMLDocument2> doc = Parse(shared.page);
    state.ResumeTiming();
    CComPtr<CDocumentWrapper> wrapper(new CDocumentWrapper(doc, shared.rule, true));
    CComQIPtr<IMarkupContainer2> container(doc);
    container->CreateChangeLog(wrapper, &wrapper->changeLog, TRUE, FALSE);
    wrapper->AnnotateFromCache();
    wrapper->RequestRatings();  // nothing left to ask for
    wrapper->IsForeignChange();
    state.PauseTiming();
    icons = Icons(doc);
    wrapper->ReleaseChangeLog();
    wrapper.Release();
    container.Release();  // the document's end is no part of the annotation
    doc.Release();
    state.ResumeTiming();
    if (icons != kLinks) {
      state.SkipWithError(
          ("the page got " + std::to_string(icons) + " icons of " + std::to_string(kLinks))
              .c_str());
      break;
    }
  }
  state.counters["icons"] = static_cast<double>(icons);
}
BENCHMARK(BM_AnnotatePage)->Unit(benchmark::kMillisecond);

// A page of 9,000 results, all annotated, that changes itself (as a clock or a ticker would),
// each change followed by the change sink's Notify; and, to compare, a scan of all its links.
struct ChangingPage {
  static constexpr int kResults = 9000;
  explicit ChangingPage(const Shared& shared)
      : doc(Parse(ResultsPage(kResults))),
        wrapper(new CDocumentWrapper(doc, shared.rule, true)),
        clock(ElementById(ZT("clock"))) {
    CComQIPtr<IMarkupContainer2>(doc)->CreateChangeLog(wrapper, &wrapper->changeLog, TRUE, FALSE);
    wrapper->AnnotateFromCache();
    wrapper->Notify();
  }
  ~ChangingPage() { wrapper->ReleaseChangeLog(); }
  CComPtr<IHTMLElement> ElementById(const OLECHAR* id) {
    CComPtr<IHTMLElement> e;
    CComQIPtr<IHTMLDocument3>(doc)->getElementById(CComBSTR(id), &e);
    return e;
  }
  // What is left of the change log unread.
  bool LogRead() {
    LONG length = 0;
    BYTE buffer[8];
    wrapper->changeLog->GetNextChange(buffer, 0, &length);
    return length == 0;
  }
  CComPtr<IHTMLDocument2> doc;
  CComPtr<CDocumentWrapper> wrapper;
  CComPtr<IHTMLElement> clock;
};

// The add-on's part of a change that names no result link: the Notify that follows it. Fails
// unless each Notify read the change's records and a result the page adds at the end still gets
// its icon.
void BM_NotifyOfAChangeWithoutLinks(benchmark::State& state) {
  ChangingPage page(State());
  int tick = 0;
  bool read = true;
  for (auto _ : state) {
    page.clock->put_innerText(CComBSTR(Shared::Widen(std::to_string(++tick))));
    auto start = std::chrono::steady_clock::now();
    page.wrapper->Notify();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    read = read && page.LogRead();
  }
  const size_t before = Icons(page.doc);
  page.ElementById(ZT("results"))
      ->insertAdjacentHTML(CComBSTR(ZT("beforeEnd")),
                           CComBSTR(ZT("<div class=r><a href=\"http://site7.example/late\">late"
                                       "</a></div>")));
  page.wrapper->Notify();
  if (!read) state.SkipWithError("a Notify left the change's records unread");
  if (before != ChangingPage::kResults || Icons(page.doc) != before + 1)
    state.SkipWithError("the page's links did not all get their icons");
}
BENCHMARK(BM_NotifyOfAChangeWithoutLinks)->Unit(benchmark::kMicrosecond)->UseManualTime();

// What a Notify that scanned the whole page at each change paid: a scan of all its links.
void BM_ScanOfAllLinks(benchmark::State& state) {
  ChangingPage page(State());
  size_t found = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    found = page.wrapper->CollectResultLinks();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Every link is annotated: the scan visits them all and finds none to add.
  if (found != 0 || Icons(page.doc) != ChangingPage::kResults)
    state.SkipWithError("the page was not annotated before the scans");
}
BENCHMARK(BM_ScanOfAllLinks)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The 1,000 anchors of a freshly parsed page, and the page.
struct Links {
  CComPtr<IHTMLDocument2> doc;
  std::vector<CComPtr<IHTMLElement>> anchors;
};
Links ParseLinks(const std::string& page) {
  Links links{Parse(page), {}};
  CComPtr<IHTMLElementCollection> all;
  links.doc->get_all(&all);
  CComPtr<IDispatch> tagged;
  all->tags(CComVariant(ZT("a")), &tagged);
  CComQIPtr<IHTMLElementCollection> anchors(tagged);
  LONG n = 0;
  anchors->get_length(&n);
  for (LONG i = 0; i < n && links.anchors.size() < kLinks; ++i) {
    CComVariant index(static_cast<int>(i));
    CComPtr<IDispatch> item;
    anchors->item(index, index, &item);
    links.anchors.push_back(CComQIPtr<IHTMLElement>(item));
  }
  return links;
}

// 1,000 icons inserted after the links of a page without a change log and of one with a log,
// the two batches timed in turn within each iteration (so that a busy machine slows both
// alike); the counters give each batch's processor time and what the log adds.
void BM_InsertionsWithAndWithoutChangeLog(benchmark::State& state) {
  Shared& shared = State();
  const CComBSTR where(ZT("afterEnd"));
  const CComBSTR icon(
      ZT("<span class=\"zel13\" style=\"padding-right: 16px; width: 16px; height: 16px;\" "
         "onmouseover=\"window.top.ZELShowContent({'rating': {'value': 92, 'weight': 85}}, "
         "this.className); return true;\">&nbsp;</span>"));
  // Processor time of this thread: what a busy machine changes least.
  auto now = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  std::chrono::nanoseconds plain{}, logged{};
  for (auto _ : state) {
    Links a = ParseLinks(shared.page), b = ParseLinks(shared.page);
    CComPtr<CDocumentWrapper> sink(new CDocumentWrapper);
    CComPtr<IHTMLChangeLog> log;
    CComQIPtr<IMarkupContainer2>(b.doc)->CreateChangeLog(sink, &log, TRUE, FALSE);
    auto batch = [&](Links& links) {
      auto start = now();
      for (auto& anchor : links.anchors) anchor->insertAdjacentHTML(where, icon);
      return now() - start;
    };
    if (state.iterations() % 2) {
      plain += batch(a);
      logged += batch(b);
    } else {
      logged += batch(b);
      plain += batch(a);
    }
  }
  const double p = std::chrono::duration<double, std::milli>(plain).count();
  const double l = std::chrono::duration<double, std::milli>(logged).count();
  const double n = static_cast<double>(state.iterations());
  state.counters["plain_ms"] = p / n;
  state.counters["logged_ms"] = l / n;
  state.counters["log_adds_pct"] = (l - p) / p * 100;
}
BENCHMARK(BM_InsertionsWithAndWithoutChangeLog)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  int result = RunBenchmarks(
      argc, argv,
      {Ratio("annotation of 1,000 links / gumbo parse", "BM_AnnotatePage", "BM_ParsePageWithGumbo",
             1),
       Ratio("a page's change that names no link, 9,000 links / a scan of them",
             "BM_NotifyOfAChangeWithoutLinks/manual_time", "BM_ScanOfAllLinks/manual_time", 0.05),
       Counter("what a change log adds to 1,000 insertions", "BM_InsertionsWithAndWithoutChangeLog",
               "log_adds_pct", 10, "%")});
  // The cache saves itself and stops its sweeper while the registry is still there.
  DestroyRatingStorage();
  shared.reset();
  return result;
}
