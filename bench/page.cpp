// A hover on a search-result page of 1,000 annotated results, as the user moves from result to
// result: over a rating icon until the hover card shows that icon's rating, and over a text of
// the page that has no handlers (the platform's own part: the pointer's box and its events).
// Goal: each within 2 ms.
#include "bench/Page.h"

#include <benchmark/benchmark.h>
#include <mshtml.h>
#include <zel/dom.h>
#include <zel/script.h>
#include <zel/text.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/Limits.h"
#include "core/SystemTime.h"
#include "decoration/DocumentWrapper.h"
#include "decoration/PageDecoration.h"
#include "rating/RatingStorage.h"
#include "rules/SearchRules.h"
#include "support/Dom.h"
#include "support/TempRegistry.h"
#include "support/Text.h"
#include "support/Wait.h"

namespace {

constexpr int kResults = 1000;

std::string Attribute(IHTMLElement* e, const OLECHAR* name) {
  CComVariant v;
  if (e) e->getAttribute(CComBSTR(name), 2, &v);
  return v.vt == VT_BSTR ? Narrow(zel::OleStringView(v.bstrVal, SysStringLen(v.bstrVal))) : "";
}

// The page as the decoration leaves it: icons after its 1,000 result links (every site cached,
// with its own rating), the add-on's style sheet, the hover card and its script run.
struct DecoratedPage {
  DecoratedPage() {
    CRatingStorage* cache = GetRatingStorage();
    for (int i = 0; i < kResults; ++i) {
      auto record = std::make_unique<CSiteRating>();
      record->value = (i * 37) % 101;
      record->weight = (i * 53) % 101;
      GetSystemTime(&record->ratingExpires);
      record->ratingExpires = SystemTimeAfter(record->ratingExpires, 86400);  // outlives the run
      cache->Insert(CComBSTR(Widen("site" + std::to_string(i) + ".example.com")),
                    std::move(record));
    }
    SearchRule rule;
    rule.name = ZT("find");
    rule.url = ZT("http://find\\.example/search.*");
    rule.style = ZT(".ZELN { background: url(\"IMAGE\") no-repeat right center; }");
    rule.iconCss = CSearchRules::BuildIconCss(rule.style, ZT("res://module"));
    const std::string page = ResultsPageOf(0, kResults);
    ZelCreateHtmlDocument(page.data(), page.size(), ZT("http://find.example/search?q=term"), &doc);
    if (!doc || ZelRunDocumentScripts(doc) != S_OK) return;
    wrapper = new CDocumentWrapper(doc, rule, true);
    CComQIPtr<IMarkupContainer2>(doc)->CreateChangeLog(wrapper, &wrapper->changeLog, TRUE, FALSE);
    wrapper->InjectStyles();
    wrapper->AnnotateFromCache();
    InjectHoverCard(doc, wrapper);
    // The card's script is deferred: it runs from the message loop.
    zel::test::PumpUntil(
        [&] { return zel::test::ScriptGlobal(doc, ZT("ZELShowContent")).vt == VT_DISPATCH; });
    for (auto& span : zel::test::ElementsByTag(doc, ZT("span")))
      if (Attribute(span, ZT("class")).starts_with("zel")) icons.push_back(span);
    for (auto& p : zel::test::ElementsByTag(doc, ZT("p"))) texts.push_back(p);
    card = zel::test::ElementById(doc, ZT("zelhoverdiv"));
    score = zel::test::ElementById(doc, ZT("zel_bigscore"));
  }
  ~DecoratedPage() {
    if (wrapper) wrapper->ReleaseChangeLog();
    DestroyRatingStorage();  // saves while its registry is still there
  }
  bool ok() const { return card && score && icons.size() == kResults && texts.size() >= kResults; }

  TempRegistry registry;  // the cache's registry copy goes here
  CComPtr<IHTMLDocument2> doc;
  CComPtr<CDocumentWrapper> wrapper;
  std::vector<CComPtr<IHTMLElement>> icons, texts;
  CComPtr<IHTMLElement> card, score;
};

// From icon to icon down the page, each hover showing that icon's card.
void BM_HoverOnAnIcon(benchmark::State& state) {
  DecoratedPage page;
  if (!page.ok()) return state.SkipWithError("the page was not decorated");
  size_t i = 0;
  for (auto _ : state) {
    IHTMLElement* icon = page.icons[i++ % page.icons.size()];
    if (ZelUserHover(icon) != S_OK) return state.SkipWithError("the hover failed");
    state.PauseTiming();
    const bool shown =
        Attribute(page.card, ZT("style")).find("display: block") != std::string::npos &&
        Attribute(page.score, ZT("class")) == Attribute(icon, ZT("class"));
    state.ResumeTiming();
    if (!shown) return state.SkipWithError("the card did not show the icon's rating");
  }
  if (ZelGetScriptErrors(page.doc, nullptr) != 0) state.SkipWithError("the card's script failed");
}
BENCHMARK(BM_HoverOnAnIcon)->Unit(benchmark::kMillisecond);

// From text to text down the same page: no handler runs.
void BM_HoverOnText(benchmark::State& state) {
  DecoratedPage page;
  if (!page.ok()) return state.SkipWithError("the page was not decorated");
  size_t i = 0;
  for (auto _ : state) {
    if (ZelUserHover(page.texts[i++ % page.texts.size()]) != S_OK)
      return state.SkipWithError("the hover failed");
  }
  if (Attribute(page.card, ZT("style")).find("display: block") != std::string::npos)
    state.SkipWithError("a text showed the card");
}
BENCHMARK(BM_HoverOnText)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(
      argc, argv,
      {Time("hover on a result icon of 1,000 until its card shows", "BM_HoverOnAnIcon", 2, "ms"),
       Time("hover on a text of that page without handlers", "BM_HoverOnText", 2, "ms")});
}
