// What a hostile page can make the browser fetch: res:// addresses of any file on the disk are
// read as data, never run, and file: addresses that never end hold up no other tab.
#include <exdispid.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "support/BrowserEvents.h"
#include "support/LoopbackServer.h"
#include "support/ScopedEnv.h"
#include "support/ScratchFolder.h"
#include "support/TestModules.h"
#include "support/Text.h"

using zel::test::BrowserHarness;
using zel::test::HttpReply;
using zel::test::HttpRequest;
using zel::test::LoopbackServer;
using zel::test::ScopedEnv;

namespace {

HttpReply Html(std::string body) { return HttpReply::Text(200, std::move(body), "text/html"); }

std::vector<std::string> Completed(BrowserHarness& h, int tab) {
  std::vector<std::string> urls;
  for (auto& e : h.Events(tab)->Of(DISPID_DOCUMENTCOMPLETE)) urls.push_back(e.url);
  return urls;
}

TEST(HostileFetch, AResAddressOnAWebPageNeverRunsTheModule) {
  ScratchFolder folder;
  const std::string marker = folder / "constructor-ran";
  ScopedEnv env("ZEL_MARKER", marker);
  const std::string module = Narrow(TestModulePath("zel_testconstructor.so"));
  const std::string page = "res://" + module + "/page.html";
  const std::string notModule = "res://" + folder.Write("text.so", "plain text") + "/page.html";
  std::map<std::string, std::string> pages = {
      {"/frame", "<iframe src=\"" + page + "\"></iframe>"},
      {"/based", "<html><head><base href=\"res://" + module +
                     "/\"></head><body><iframe src=\"page.html\"></iframe></body></html>"},
      {"/text", "<iframe src=\"" + notModule + "\"></iframe>"}};
  LoopbackServer server([&](const HttpRequest& r) { return Html(pages.at(r.target)); });
  BrowserHarness h;
  const int tab = h.OpenTab();
  for (const char* path : {"/frame", "/based"}) {
    SCOPED_TRACE(path);
    h.Events(tab)->Clear();
    ASSERT_TRUE(h.Load(tab, Widen(server.Url(path))));
    EXPECT_EQ(Completed(h, tab), (std::vector<std::string>{page, server.Url(path)}));
    EXPECT_TRUE(h.Events(tab)->Of(DISPID_NAVIGATEERROR).empty()) << "the frame got its page";
  }
  ASSERT_TRUE(h.Load(tab, Widen(page)));
  EXPECT_NE(h.Html(tab).find("from the module's resources"), std::string::npos) << h.Html(tab);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the module's constructor ran in the browser";

  // A file that is no module gives the error page.
  h.Events(tab)->Clear();
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/text"))));
  auto errors = h.Events(tab)->Of(DISPID_NAVIGATEERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].url, notModule);
  EXPECT_EQ(errors[0].Param(3).lVal, INET_E_RESOURCE_NOT_FOUND);
}

TEST(HostileFetch, FileFramesThatNeverEndHoldUpNoOtherTab) {
  ScratchFolder folder;
  ScopedEnv stall("ZEL_HTTP_STALL_TIMEOUT_MS", "1500");
  // More frames than the browser has workers, each on a FIFO that a writer holds open and never
  // writes to, and one on a FIFO without writer.
  std::string frames;
  std::vector<int> writers;
  for (int i = 0; i < 6; ++i) {
    const std::string fifo = folder / ("fifo" + std::to_string(i) + ".html");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    if (i > 0) writers.push_back(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    frames += "<iframe src=\"file://" + fifo + "\"></iframe>";
  }
  const std::string hostile = folder.Write("hostile.html", frames);
  const std::string plain = folder.Write("plain.html", "<p id=plain>plain</p>");
  BrowserHarness h;
  const int first = h.OpenTab();
  const int second = h.OpenTab();
  ASSERT_TRUE(h.window->Navigate(first, Widen("file://" + hostile)));
  EXPECT_FALSE(h.window->WaitUntilIdle(first, 300)) << "the frames are still reading";

  // The other tab loads at once, while the frames still wait.
  ASSERT_TRUE(h.Load(second, Widen("file://" + plain), std::chrono::milliseconds(1000)));
  EXPECT_NE(h.Html(second).find("plain"), std::string::npos);

  // The frames end at the stall time-out with the error page.
  ASSERT_TRUE(h.window->WaitUntilIdle(first, 10000));
  auto errors = h.Events(first)->Of(DISPID_NAVIGATEERROR);
  EXPECT_EQ(errors.size(), 5u) << "the FIFO without writer ends at once, empty";
  for (const auto& e : errors) EXPECT_EQ(e.Param(3).lVal, INET_E_CONNECTION_TIMEOUT);
  for (int fd : writers) ::close(fd);
}

}  // namespace
