// Frames: child browsers whose parent is the containing document, the order of their
// DocumentComplete events, their limits, and navigations inside them.
#include <exdispid.h>
#include <gtest/gtest.h>
#include <zel/text.h>

#include <map>

#include "support/BrowserEvents.h"
#include "support/LoopbackServer.h"
#include "support/Text.h"

using zel::test::BrowserHarness;
using zel::test::HttpReply;
using zel::test::HttpRequest;
using zel::test::LoopbackServer;
using zel::test::RecordedEvent;

namespace {

// Loads pages with iframes from a loopback server and checks the events that the tab's recorder
// collects for the top level and its frames alike. The fixture opens a tab and clears the
// recorder, so counts start from zero; tests that act on a loaded page clear it again first. Each
// test starts its own server, whose handler builds the frame tree from the request target. Loading
// or waiting until idle comes before the events are read, because frames go on loading after their
// container has arrived.
HttpReply Html(std::string body) { return HttpReply::Text(200, std::move(body), "text/html"); }

class FrameTest : public testing::Test {
 protected:
  void SetUp() override {
    tab = h.OpenTab();
    h.Events(tab)->Clear();
  }
  // The URLs of the events with that id, in order.
  std::vector<std::string> Urls(DISPID id) {
    std::vector<std::string> out;
    for (auto& e : h.Events(tab)->Of(id)) out.push_back(e.url);
    return out;
  }

  BrowserHarness h;
  int tab = 0;
};

TEST_F(FrameTest, FramesAreChildBrowsersAndCompleteBeforeTheirDocument) {
  // The tree is /top with frames /a and /b, and /a with a frame whose relative address, inner,
  // resolves to /inner. An address outside the map makes at() throw.
  std::map<std::string, std::string> pages = {
      {"/top", "<iframe name=a src=/a></iframe><p>top</p><iframe src=/b></iframe>"},
      {"/a", "<p>a</p><iframe src=inner></iframe>"},
      {"/inner", "<p id=deepest>inner</p>"},
      {"/b", "<p>b</p>"}};
  LoopbackServer server([&](const HttpRequest& r) { return Html(pages.at(r.target)); });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/top"))));

  // Each frame completes as its own frames have; the top level comes last.
  std::vector<std::string> completed = Urls(DISPID_DOCUMENTCOMPLETE);
  ASSERT_EQ(completed.size(), 4u);
  EXPECT_EQ(completed.back(), server.Url("/top"));
  auto at = [&](const std::string& path) {
    // Gives the position in the completion order. A missing path gives completed.size(), here 4,
    // so a missing /inner would fail the comparison below.
    return std::find(completed.begin(), completed.end(), server.Url(path)) - completed.begin();
  };
  // Order is checked just between a frame and its container; /b is independent of /a and may
  // complete before or after it.
  EXPECT_LT(at("/inner"), at("/a"));
  EXPECT_EQ(Urls(DISPID_BEFORENAVIGATE2).size(), 4u);

  // Events of frames name the frame's browser, whose parent is the containing document; the top
  // level's parent is no document.
  for (auto& e : h.Events(tab)->Of(DISPID_DOCUMENTCOMPLETE))
    EXPECT_EQ(e.frame, e.url != server.Url("/top")) << e.url;
  // The browser and document objects are used inside RunOnTab, which runs the function for the tab
  // that owns them.
  h.window->RunOnTab(tab, [&](zel::Tab& t) {
    CComPtr<IDispatch> topDoc;
    t.Browser()->get_Document(&topDoc);
    for (auto& e : h.Events(tab)->Of(DISPID_DOCUMENTCOMPLETE)) {
      if (e.url != server.Url("/a")) continue;
      CComQIPtr<IWebBrowser2> frame(e.browser);
      ASSERT_TRUE(frame);
      CComPtr<IDispatch> parent;
      frame->get_Parent(&parent);
      CComQIPtr<IHTMLDocument2> container(parent);
      ASSERT_TRUE(container);
      // COM promises a stable pointer per object for IUnknown alone, so both documents are queried
      // for it before they are compared. Pointers to other interfaces of one object may differ.
      CComPtr<IUnknown> a, b;
      container->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
      topDoc->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
      EXPECT_EQ(a.p, b.p);
      CComPtr<IDispatch> frameDoc;
      frame->get_Document(&frameDoc);
      CComQIPtr<IHTMLDocument2> doc(frameDoc);
      CComBSTR url;
      doc->get_URL(&url);
      EXPECT_EQ(Narrow(url.View()), server.Url("/a"));
    }
  });
}

TEST_F(FrameTest, AFrameNestedInItselfStopsAtTheLimits) {
  // Two copies of itself at every level would be 2^n pages; depth and count limits stop it.
  LoopbackServer server([](const HttpRequest&) {
    return Html("<p>again</p><iframe src=/self></iframe><iframe src=/self></iframe>");
  });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/self")), std::chrono::seconds(60)));
  auto frames = h.Events(tab)->Of(DISPID_BEFORENAVIGATE2);
  // Eight levels of doubling would allow 2 + 4 + ... + 256 = 510 frames, so on this page the count
  // limit is reached and not just the depth limit.
  EXPECT_EQ(frames.size(), 101u);  // the top level and at most 100 frames
  // Each navigation that began also completes, so frames refused by the limits leave nothing
  // pending.
  EXPECT_EQ(Urls(DISPID_DOCUMENTCOMPLETE).size(), 101u);
  EXPECT_EQ(Urls(DISPID_DOCUMENTCOMPLETE).back(), server.Url("/self"));

  // The tab is still well: the next page loads normally.
  h.Events(tab)->Clear();
  // The handler must change before the next load, or /plain would nest itself as well.
  server.SetHandler([](const HttpRequest&) { return Html("<p>plain</p>"); });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/plain"))));
  EXPECT_EQ(Urls(DISPID_DOCUMENTCOMPLETE), (std::vector<std::string>{server.Url("/plain")}));
}

TEST_F(FrameTest, FramesNestAtMostEightDeep) {
  LoopbackServer server([](const HttpRequest& r) {
    // The target carries the level: "/3" gives 3, and the page returned for it embeds "/4".
    int level = std::stoi(r.target.substr(1));
    return Html("<iframe src=/" + std::to_string(level + 1) + "></iframe>");
  });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/0")), std::chrono::seconds(60)));
  EXPECT_EQ(Urls(DISPID_DOCUMENTCOMPLETE).size(), 9u);  // the top level and eight frames
  // The requests are /0 to /8. The page at level 8 still contains a frame for /9, but that address
  // is never requested.
  EXPECT_EQ(server.RequestCount(), 9u);
}

TEST_F(FrameTest, ANavigationInsideAFrameLeavesTheTopLevelAlone) {
  std::map<std::string, std::string> pages = {
      {"/top", "<a id=go href=/second target=side>go</a><iframe name=side src=/first></iframe>"},
      {"/first", "<p>first</p>"},
      {"/second", "<p>second</p>"}};
  LoopbackServer server([&](const HttpRequest& r) { return Html(pages.at(r.target)); });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/top"))));
  // Drops the events of /top and /first, so that what follows belongs to the click alone.
  h.Events(tab)->Clear();
  h.OnElement(tab, ZT("go"), [](IHTMLElement* link) { link->click(); });
  ASSERT_TRUE(h.window->WaitUntilIdle(tab, 20000));
  // One navigation in a frame fires the same six events as one at the top level, and /top adds no
  // completion of its own.
  EXPECT_EQ(
      h.Events(tab)->Ids(),
      (std::vector<DISPID>{DISPID_BEFORENAVIGATE2, DISPID_DOWNLOADBEGIN, DISPID_NAVIGATECOMPLETE2,
                           DISPID_TITLECHANGE, DISPID_DOWNLOADCOMPLETE, DISPID_DOCUMENTCOMPLETE}));
  for (auto& e : h.Events(tab)->Events()) {
    // Some events, such as the title change, carry no address; those that do must all name the
    // frame.
    if (!e.url.empty()) {
      EXPECT_TRUE(e.frame);
      EXPECT_EQ(e.url, server.Url("/second"));
    }
  }
  // The tab's address follows the top level, so it does not change to /second.
  EXPECT_EQ(Narrow(h.window->LocationUrl(tab).value_or(ZT(""))), server.Url("/top"));
}

TEST_F(FrameTest, AFrameInsertedLaterLoads) {
  LoopbackServer server([](const HttpRequest& r) {
    return Html(r.target == "/top" ? "<div id=box></div>" : "<p>late</p>");
  });
  ASSERT_TRUE(h.Load(tab, Widen(server.Url("/top"))));
  h.Events(tab)->Clear();
  h.OnElement(tab, ZT("box"), [](IHTMLElement* box) {
    box->insertAdjacentHTML(CComBSTR(ZT("afterBegin")),
                            CComBSTR(ZT("<iframe src=/late></iframe>")));
  });
  ASSERT_TRUE(h.window->WaitUntilIdle(tab, 20000));
  // Just the new frame completes; the containing document, which had finished before, does not
  // complete a second time.
  EXPECT_EQ(Urls(DISPID_DOCUMENTCOMPLETE), (std::vector<std::string>{server.Url("/late")}));
  EXPECT_TRUE(h.Events(tab)->Of(DISPID_DOCUMENTCOMPLETE).at(0).frame);
}

}  // namespace
