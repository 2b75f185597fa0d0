// The add-on's start-up piece by piece, in the order a browser process meets it before its first
// page: the module's load in a fresh process (its libraries, static initialisers and DllMain,
// against the same process without it, and with its libraries alone), the first object's start-up
// (strings, registry settings, overlay texts, the settings thread), the rating cache and the search
// rules store as the first page creates them, and a tab's add-on object with its toolbar. Each
// piece is its own benchmark, so a regression shows where it is. The settings cycle itself runs on
// its own thread and is in bench_local, the strings are in bench_strings, and the cache's load of
// many entries is in bench_ratingstorage.
#include "browser/Startup.h"

#include <benchmark/benchmark.h>
#include <elf.h>
#include <objbase.h>
#include <zel/browser.h>
#include <zel/control.h>
#include <zel/text.h>
#include <zel/windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/Limits.h"
#include "bench/Page.h"
#include "browser/ZelBar.h"
#include "core/ModuleGlobals.h"
#include "core/Strings.h"
#include "decoration/Overlays.h"
#include "rating/RatingStorage.h"
#include "rules/SearchRules.h"
#include "support/AddonModule.h"
#include "support/Dom.h"
#include "support/LocalService.h"
#include "support/LoopbackServer.h"
#include "support/Peer.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/ScratchFolder.h"
#include "support/TempRegistry.h"
#include "support/Text.h"

namespace {

// The shared libraries a module names (DT_NEEDED), in its order; empty when it cannot be read.
std::vector<std::string> NeededLibraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto at = [&](uint64_t offset, size_t size) -> const char* {
    return offset + size <= image.size() ? image.data() + offset : nullptr;
  };
  Elf64_Ehdr header;
  if (!at(0, sizeof header)) return {};
  std::memcpy(&header, image.data(), sizeof header);
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  const char* table = at(header.e_phoff, segments.size() * sizeof(Elf64_Phdr));
  if (!table || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return {};
  std::memcpy(segments.data(), table, segments.size() * sizeof(Elf64_Phdr));
  auto fileOffset = [&](uint64_t address) -> uint64_t {
    for (const Elf64_Phdr& s : segments) {
      if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz)
        return address - s.p_vaddr + s.p_offset;
    }
    return image.size();
  };
  std::vector<uint64_t> names;
  uint64_t strings = 0;
  for (const Elf64_Phdr& s : segments) {
    if (s.p_type != PT_DYNAMIC) continue;
    for (uint64_t o = s.p_offset; const char* p = at(o, sizeof(Elf64_Dyn));
         o += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      std::memcpy(&entry, p, sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_NEEDED) names.push_back(entry.d_un.d_val);
      if (entry.d_tag == DT_STRTAB) strings = fileOffset(entry.d_un.d_ptr);
    }
  }
  std::vector<std::string> libraries;
  for (uint64_t name : names) {
    if (const char* text = at(strings + name, 1))
      libraries.emplace_back(text, strnlen(text, image.size() - strings - name));
  }
  return libraries;
}

// A fresh process with the platform only that loads nothing (0), the module's libraries alone
// (1) or the module (2), and ends at once.
void BM_FreshProcess(benchmark::State& state) {
  TempRegistry registry;
  const std::string module = Narrow(AddonModulePath());
  std::vector<std::string> command{
      (std::filesystem::path(SelfExe()).parent_path() / "zel_bench_loader").string()};
  if (state.range(0) == 0) command.push_back("nothing");
  if (state.range(0) == 1) {
    command.push_back("libraries");
    std::vector<std::string> libraries = NeededLibraries(module);
    if (libraries.empty()) return state.SkipWithError("the module's libraries cannot be read");
    command.insert(command.end(), libraries.begin(), libraries.end());
  }
  if (state.range(0) == 2) command.insert(command.end(), {"module", module});
  for (auto _ : state) {
    if (Run(command).exitCode != 0) return state.SkipWithError("the child failed");
  }
  constexpr const char* kLabels[] = {"nothing loaded", "the module's libraries",
                                     "LoadLibraryW of the module"};
  state.SetLabel(kLabels[state.range(0)]);
}
BENCHMARK(BM_FreshProcess)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The registry, the module's resources and a local service that answers at once.
struct Installed {
  Installed() { SetResourceModule(module.get()); }
  ~Installed() { SetResourceModule(nullptr); }
  TempRegistry registry;
  ModuleOwner module{LoadLibraryW(TestModulePath("zel_testresources.so").c_str())};
  zel::test::TestLocalService local;
};

// The first object's start-up and the last one's teardown, whole.
void BM_StartUpAndTearDown(benchmark::State& state) {
  Installed installed;
  for (auto _ : state) {
    AddonObjectCreated();
    AddonObjectDestroyed();
  }
}
BENCHMARK(BM_StartUpAndTearDown)->Unit(benchmark::kMicrosecond);

// 0: the stored version is this one (reads only); 1: it is not (the version is written and the
// cache's and rules' copies deleted).
void BM_ApplyRegistrySettings(benchmark::State& state) {
  Installed installed;
  ApplyRegistrySettings();
  for (auto _ : state) {
    if (state.range(0)) {
      state.PauseTiming();
      CRegKey key;
      key.Open(HKEY_CURRENT_USER, kZelKeyPath, KEY_ALL_ACCESS);
      RegDeleteValueW(key.m_hKey, ZT("AddonVersion"));
      state.ResumeTiming();
    }
    ApplyRegistrySettings();
  }
  state.SetLabel(state.range(0) ? "another version" : "same version");
}
BENCHMARK(BM_ApplyRegistrySettings)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BuildOverlayTexts(benchmark::State& state) {
  Installed installed;
  LoadAllStrings();
  const zel::OleString base = BuildModuleResourceBase(installed.module.get());
  for (auto _ : state) BuildOverlayTexts(base);
  FreeAllStrings();
}
BENCHMARK(BM_BuildOverlayTexts)->Unit(benchmark::kMicrosecond);

// Created by the first page's site check, with no registry copy yet; its sweeper thread
// included.
void BM_EmptyRatingCache(benchmark::State& state) {
  Installed installed;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetRatingStorage());
    DestroyRatingStorage();
  }
}
BENCHMARK(BM_EmptyRatingCache)->Unit(benchmark::kMicrosecond);

// Created for the update request, with no rules stored yet.
void BM_EmptySearchRules(benchmark::State& state) {
  Installed installed;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetSearchRules(ZT("res://bench")));
    DestroySearchRules();
  }
}
BENCHMARK(BM_EmptySearchRules)->Unit(benchmark::kMicrosecond);

// A browser window whose tabs get the registered module's object sited in them, or none; with
// toolbar, the last tab's toolbar window goes there.
std::unique_ptr<zel::BrowserWindow> WindowOfTabs(bool addon, std::atomic<HWND>* toolbar = nullptr) {
  return ZelCreateBrowserWindow([addon, toolbar](zel::Tab& tab) {
    if (!addon) return;
    CComPtr<IUnknown> bar;
    if (SUCCEEDED(CoCreateInstance(CLSID_ZelBar, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&bar))))
      tab.AttachObject(bar, &CLSID_ZelBar);
    // As the browser does with a band: its window across the top of the tab's.
    HWND window = nullptr;
    if (CComQIPtr<IOleWindow> band{bar}; toolbar && band && SUCCEEDED(band->GetWindow(&window))) {
      RECT frame{};
      GetClientRect(tab.Window(), &frame);
      SetParent(window, tab.Window());
      MoveWindow(window, 0, 0, frame.right - frame.left, 26, TRUE);
      *toolbar = window;
    }
  });
}

// A new tab, with or without the registered module's object sited in it (band window, toolbar
// and its images, the update request). One tab stays open, so that the process-wide start-up is
// not counted.
void BM_OpenTab(benchmark::State& state) {
  TempRegistry registry;
  zel::test::TestLocalService local;
  zel::test::LoopbackServer rating([](const zel::test::HttpRequest&) {
    return zel::test::HttpReply::Text(200, "{}", "application/json");
  });
  zel::test::ScopedEnv service("ZEL_RATING_SERVICE_URL", rating.Url(""));
  if (RegisterAddonModule() != S_OK) return state.SkipWithError("the module does not register");
  const bool addon = state.range(0) != 0;
  {
    auto window = WindowOfTabs(addon);
    window->OpenTab();
    for (auto _ : state) {
      int tab = window->OpenTab();
      window->WaitUntilIdle(tab, 20000);
      window->CloseTab(tab);
    }
  }
  CoFreeUnusedLibraries();
  state.SetLabel(addon ? "with the add-on" : "without");
}
BENCHMARK(BM_OpenTab)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The next page in a tab that has shown one page of its site already, without (0) or with (1)
// the add-on: a 100 KB page at a new address of a rated site, from Navigate until the tab is
// idle (the page's own events and download, and the add-on's site check, phishing request and
// document processing).
void BM_NextPage(benchmark::State& state) {
  TempRegistry registry;
  ScratchFolder files;
  zel::test::TestLocalService local;
  const std::string page = ResultsPageOf(100 << 10);
  zel::test::LoopbackServer site([&](const zel::test::HttpRequest&) {
    return zel::test::HttpReply::Text(200, page, "text/html");
  });
  Peer rating({"rating", "--data",
               files.Write("rating.json",
                           R"({"ratings": {"127.0.0.1": {"rating": {"value": 92, "weight": 85},
                                                         "ttl": 86400}}, "votes": {}})")});
  Peer phishing({"phishing", "--data",
                 files.Write("phishing.json",
                             R"({"ttl": 3600, "urls": [], "domains": [], "verdicts": {}})")});
  if (!rating.ok() || !phishing.ok()) return state.SkipWithError("the services do not start");
  zel::test::ScopedEnv query("ZEL_RATING_QUERY_URL", rating.base());
  zel::test::ScopedEnv service("ZEL_RATING_SERVICE_URL", rating.base());
  zel::test::ScopedEnv check("ZEL_PHISHING_SERVICE_URL", phishing.base());
  if (RegisterAddonModule() != S_OK) return state.SkipWithError("the module does not register");
  const bool addon = state.range(0) != 0;
  {
    auto window = WindowOfTabs(addon);
    const int tab = window->OpenTab();
    int n = 0;
    auto next = [&] {
      return window->Navigate(tab, Widen(site.Url("/page?" + std::to_string(n++)))) &&
             window->WaitUntilIdle(tab, 20000);
    };
    if (!next()) return state.SkipWithError("the first page did not load");
    for (auto _ : state) {
      if (!next()) return state.SkipWithError("a page did not load");
    }
  }
  CoFreeUnusedLibraries();
  state.SetLabel(addon ? "with the add-on" : "without");
}
BENCHMARK(BM_NextPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The popup of the tab's toolbar (WS_POPUP, of the popup's class), or null.
HWND PopupWindow() {
  HWND windows[256];
  UINT count = std::min<UINT>(ZelListWindows(nullptr, windows, 256), 256);
  for (UINT i = 0; i < count; ++i) {
    ZEL_WINDOW_STATE w{};
    if (ZelGetWindowState(windows[i], &w) && (w.style & WS_POPUP) &&
        zel::OleStringView(w.className) == ZT("ZELPOPUPWINDOW"))
      return windows[i];
  }
  return nullptr;
}

// A click on the toolbar's button until the popup shows the page of the tab's site: the page
// built from the module's template, written into the popup's browser control with its scripts
// run. Each open shows its page in the one control the popup made at its first.
void BM_PopupOpen(benchmark::State& state) {
  TempRegistry registry;
  zel::test::TestLocalService local;
  zel::test::LoopbackServer site([](const zel::test::HttpRequest& r) {
    if (r.target.starts_with("/v2/rating/"))
      return zel::test::HttpReply::Text(
          200,
          R"({"ratings": {"127.0.0.1": {"rating": {"value": 50, "weight": 80}, "ttl": 86400}}})",
          "application/json");
    return zel::test::HttpReply::Text(200, "<p>a page</p>", "text/html");
  });
  zel::test::ScopedEnv query("ZEL_RATING_QUERY_URL", site.Url(""));
  zel::test::ScopedEnv service("ZEL_RATING_SERVICE_URL", site.Url(""));
  if (RegisterAddonModule() != S_OK) return state.SkipWithError("the module does not register");
  {
    std::atomic<HWND> toolbar{nullptr};
    auto window = WindowOfTabs(true, &toolbar);
    const int tab = window->OpenTab();
    if (!window->Navigate(tab, Widen(site.Url("/page"))) || !window->WaitUntilIdle(tab, 20000) ||
        !toolbar)
      return state.SkipWithError("the page did not load");
    CComPtr<IWebBrowser2> control;
    std::string failure;
    for (auto _ : state) {
      if (!ZelClickToolbarButton(toolbar, 0)) return state.SkipWithError("the button is disabled");
      state.PauseTiming();
      window->RunOnTab(tab, [&](zel::Tab&) {
        HWND popup = PopupWindow();
        CComPtr<IWebBrowser2> shown;
        if (popup) ZelGetBrowserControl(popup, &shown);
        if (!control) control = shown;
        CComPtr<IHTMLDocument2> doc = zel::test::BrowserDocument(shown);
        CComPtr<IHTMLElement> score = doc ? zel::test::ElementById(doc, ZT("bigscore")) : nullptr;
        CComBSTR rating;
        if (score) score->get_className(&rating);
        if (!popup || !IsWindowVisible(popup) || rating.View() != ZT("zel23"))
          failure = "the popup did not show the site's page";
        else if (shown != control)
          failure = "the popup made another control";
        if (popup) ShowWindow(popup, SW_HIDE);
      });
      if (!failure.empty()) return state.SkipWithError(failure.c_str());
      state.ResumeTiming();
    }
  }
  CoFreeUnusedLibraries();
}
BENCHMARK(BM_PopupOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarks(
      argc, argv,
      {Ratio("next page in a tab with the add-on / without", "BM_NextPage/1/real_time",
             "BM_NextPage/0/real_time", 1.02),
       Time("popup open, from the click to its page shown", "BM_PopupOpen/real_time", 2, "ms")});
}
