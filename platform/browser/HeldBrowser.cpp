// ZelCreateWebBrowser: a tab's browser whose tab is a holder of the caller's.
#include <zel/browser.h>
#include <zel/text.h>

#include <atomic>
#include <memory>

#include "WebBrowser.h"

namespace zel::browser {
namespace {

// Adapts the caller's BrowserHolder to the TabContext that a CWebBrowser talks to. Window, zoom
// and new-tab requests are forwarded; band and loading notices are dropped, and the tab counts as
// visible at all times.
class HeldTab final : public TabContext {
 public:
  explicit HeldTab(BrowserHolder* holder) : holder_(holder) {}

  HWND Window() override { return holder_->Window(); }
  bool Visible() override { return true; }
  bool CanZoom() override { return holder_->CanZoom(); }
  int Zoom() override { return holder_->Zoom(); }
  void SetZoom(int percent) override { holder_->SetZoom(percent); }
  void ShowBand(const CLSID&, bool) override {}
  void OpenInNewTab(const zel::OleString& url, bool background, bool) override {
    holder_->OpenInNewTab(url, background);
  }
  void LoadingChanged(int) override {}
  std::shared_ptr<std::atomic<int>> Jobs() override { return jobs_; }

 private:
  // Not owned, so the holder has to stay valid until the browser is closed.
  BrowserHolder* holder_;
  std::shared_ptr<std::atomic<int>> jobs_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace
}  // namespace zel::browser

IWebBrowser2* ZelCreateWebBrowser(zel::BrowserHolder* holder) {
  if (!holder) return nullptr;
  auto tab = std::make_shared<zel::browser::HeldTab>(holder);
  // The tab goes in twice: as the raw pointer the browser calls, and as the shared owner keeping
  // it valid.
  return zel::browser::CWebBrowser::CreateTop(tab.get(), tab).Detach();
}
