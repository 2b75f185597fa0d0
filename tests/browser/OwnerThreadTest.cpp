// The objects of a tab's thread, used from another thread, end the process in the builds that
// check threads (debug builds and the sanitizer trees), with the call named. (The seam that posts
// to a tab's thread, PostEnabled, is used from the settings thread by the threads test.)
#include <gtest/gtest.h>
#include <zel/text.h>

#include <functional>
#include <string>
#include <thread>

#include "browser/TabWrapper.h"
#include "core/ThreadChecker.h"
#include "decoration/DocumentWrapper.h"
#include "ui/PopupPage.h"
#include "ui/ZelToolbar.h"

namespace {

void OnAnotherThread(const std::function<void()>& call) {
  std::thread other(call);
  other.join();
}

TEST(OwnerThreadDeathTest, AnObjectOfTheTabsThreadUsedElsewhereEndsTheProcess) {
#if !ZEL_THREAD_CHECKS
  GTEST_SKIP() << "this build does not check threads (NDEBUG and no sanitizer)";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CTabWrapper tab;
  CZelToolbar toolbar;
  CPopupWnd popup;
  CComPtr<CDocumentWrapper> document(new CDocumentWrapper());
  const struct {
    const char* call;
    std::function<void()> make;
  } cases[] = {
      {"CTabWrapper::CheckSite", [&] { tab.CheckSite(false); }},
      {"CTabWrapper::SetEnabled", [&] { tab.SetEnabled(true); }},
      {"CZelToolbar::ShowNoPage", [&] { toolbar.ShowNoPage(); }},
      {"CZelToolbar::ShowPopup", [&] { toolbar.ShowPopup(); }},
      {"CPopupWnd::SetPage", [&] { popup.SetPage(ZT("<p>")); }},
      {"CDocumentWrapper::AnnotateFromCache", [&] { document->AnnotateFromCache(); }},
      {"CDocumentWrapper::Notify", [&] { document->Notify(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_DEATH(OnAnotherThread(c.make), std::string(c.call) + " called on thread [0-9]+; it " +
                                              "belongs to thread [0-9]+");
  }
}

}  // namespace
