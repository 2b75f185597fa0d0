// The popup's vote: the form's address read into a vote, the cached entry changed at once, the
// tab's check run again and the vote request on the wire.
#include <gtest/gtest.h>
#include <zel/text.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ToolbarFixture.h"
#include "browser/TabWrapper.h"
#include "core/ModuleGlobals.h"
#include "core/SystemTime.h"
#include "rating/RatingStorage.h"
#include "ui/PopupPage.h"

using namespace toolbartest;

namespace {

constexpr const char* kNoFlags =
    "\"flags\": {\"shopping\": 0, \"social\": 0, \"news\": 0, \"it\": 0, \"corporate\": 0, "
    "\"pornography\": 0, \"violence\": 0, \"gambling\": 0, \"drugs\": 0, \"illegal\": 0}";

TEST(ParseVoteForm, Fields) {
  struct Case {
    const char* name;
    zel::OleString address;
    // No value means that no domain was found, which differs from a domain that is present but
    // empty, as in "a name without value".
    std::optional<std::string> domain;
    // Marks 1 to 5 give 100 - 25 * (mark - 1), so mark 2 gives 75; other marks give -1. Rows
    // without a domain never compare this number.
    int value;
    std::vector<int> flags;  // the flags set
  };
  zel::OleString huge =
      ZT("zel:vote?domain=big.example&rating=2&x=") + zel::OleString(100000, ZT('%'));
  // Separators are skipped before a value too: in "rating=&domain=x" the rating's value is
  // "domain=x", so no domain pair is left. A name runs to the next =, so "x&domain=y" holds one
  // field named "x&domain".
  const Case cases[] = {
      {"the form as sent",
       ZT("zel:vote?domain=x.example&rating=1&shopping=1&social=0&news=1&it=0&corporate=0&"
          "pornography=0&violence=0&gambling=0&drugs=0&illegal=1"),
       "x.example",
       100,
       {kFlagShopping, kFlagNews, kFlagIllegal}},
      {"mark 2", ZT("zel:vote?domain=x&rating=2"), "x", 75, {}},
      {"mark 3", ZT("zel:vote?domain=x&rating=3"), "x", 50, {}},
      {"mark 4", ZT("zel:vote?domain=x&rating=4"), "x", 25, {}},
      {"mark 5", ZT("zel:vote?domain=x&rating=5"), "x", 0, {}},
      {"no mark chosen", ZT("zel:vote?domain=x&rating=-1"), "x", -1, {}},
      {"a chosen mark taken back", ZT("zel:vote?domain=x&rating=0"), "x", -1, {}},
      {"mark 6", ZT("zel:vote?domain=x&rating=6"), "x", -1, {}},
      {"no rating field", ZT("zel:vote?domain=x&news=1"), "x", -1, {kFlagNews}},
      {"numbers the _wtoi way",
       ZT("zel:vote?domain=x&rating= +1abc&it=2&drugs=x7"),
       "x",
       100,
       {kFlagIt}},
      {"names in any case", ZT("zel:vote?DOMAIN=x&Rating=1&NeWs=1"), "x", 100, {kFlagNews}},
      {"a later field wins", ZT("zel:vote?domain=a&rating=1&domain=b&rating=5"), "b", 0, {}},
      {"values not decoded", ZT("zel:vote?domain=a%2Eb%zz%&rating=%31"), "a%2Eb%zz%", -1, {}},
      {"an empty value takes the next pair", ZT("zel:vote?rating=&domain=x"), std::nullopt, 0, {}},
      {"an empty domain", ZT("zel:vote?domain=&rating=1"), "rating=1", -1, {}},
      {"a name without value", ZT("zel:vote?rating=1&domain"), "", 100, {}},
      {"a name up to the next =", ZT("zel:vote?x&domain=y"), std::nullopt, 0, {}},
      {"separators before names", ZT("zel:vote?&&==domain=x"), "x", -1, {}},
      {"no ?", ZT("zel:vote"), std::nullopt, 0, {}},
      {"nothing after ?", ZT("zel:vote?"), std::nullopt, 0, {}},
      {"100 KB of percent signs", huge, "big.example", 75, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSiteRating vote;
    // No row expects 7, so a parser that writes the vote before it knows there is a domain shows
    // up here.
    vote.value = 7;  // left as it is without a domain
    std::optional<zel::OleString> domain = ParseVoteForm(c.address, vote);
    // Being fatal, this also guards the dereference of c.domain below; a mismatch ends the whole
    // test, not just this row.
    ASSERT_EQ(domain.has_value(), c.domain.has_value());
    if (!domain) {
      EXPECT_EQ(vote.value, 7);
      EXPECT_EQ(vote.ttl, CSiteRating().ttl);
      continue;
    }
    EXPECT_EQ(Narrow(*domain), *c.domain);
    EXPECT_EQ(vote.value, c.value);
    EXPECT_EQ(vote.weight, -1);
    EXPECT_EQ(vote.ttl, -1);
    EXPECT_TRUE(vote.visited);
    // Walks through all flags, not just the expected ones, so a flag set by mistake fails as well
    // as a missing one.
    for (int f = 0; f < kFlagCount; ++f) {
      bool set = std::find(c.flags.begin(), c.flags.end(), f) != c.flags.end();
      EXPECT_EQ(vote.flags[f], set) << kRatingFlagNames[f];
    }
  }
}

// Notes the argument instead of running the base class's check, so a test sees both how often the
// tab was checked and whether requests were allowed.
struct RecordingTab : CTabWrapper {
  void CheckSite(bool mayQuery) override { checks.push_back(mayQuery); }
  std::vector<bool> checks;
};

class VoteTest : public ToolbarTest {
 protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    ASSERT_TRUE(browser_.MakeBand(tab_.window));
    // Created visible, so that finding it hidden later proves the vote hid it.
    popup_ = CreateWindowExW(0, ZT("ZelTestBrowserFrame"), nullptr, WS_POPUP | WS_VISIBLE, 0, 0,
                             670, 395, browser_.frame, nullptr, nullptr, nullptr);
    CComCritSecLock<CComCriticalSection> guard(moduleLock);
    currentTab = &tab_;
  }
  void TearDown() override {
    {
      // Cleared before the pumping below, so that nothing handled there finds the tab through
      // currentTab; the inner scope releases the lock before the wait.
      CComCritSecLock<CComCriticalSection> guard(moduleLock);
      currentTab = nullptr;
    }
    EXPECT_TRUE(zel::test::PumpUntil(NothingInFlight));
    DestroyRatingStorage();
    ToolbarTest::TearDown();
  }

  // Filters by target because the server's list may hold other requests too, such as the update
  // check.
  std::vector<zel::test::HttpRequest> Votes() {
    std::vector<zel::test::HttpRequest> votes;
    for (const auto& r : server_.Requests())
      if (r.target == "/v1/vote/uri") votes.push_back(r);
    return votes;
  }

  BrowserWindow browser_{100, 100};
  RecordingTab tab_;
  HWND popup_ = nullptr;
  // A member rather than a local, so it outlives the test body and the pumping in TearDown.
  CQuery voteQuery_;
};

TEST_F(VoteTest, AVoteIsCachedAtOnceAndSent) {
  // 80 and 50 differ from the 100 and -1 that parsing this vote yields, so overwriting the rating
  // with the vote would be noticed.
  auto cached = std::make_unique<CSiteRating>();
  cached->value = 80;
  cached->weight = 50;
  cached->visited = true;
  SYSTEMTIME now;
  GetSystemTime(&now);
  cached->ratingExpires = SystemTimeAfter(now, 3600);  // the sweeper leaves it
  GetRatingStorage()->Insert(CComBSTR(ZT("x.example")), std::move(cached));

  SubmitVote(CComBSTR(ZT("zel:vote?domain=x.example&rating=1&shopping=0&social=1&news=0&it=0&"
                         "corporate=0&pornography=0&violence=0&gambling=1&drugs=0&illegal=0")),
             voteQuery_, popup_);
  EXPECT_FALSE(IsWindowVisible(popup_));
  EXPECT_EQ(tab_.checks, std::vector<bool>{false}) << "the tab's check, without requests";

  // Before the reply: the entry keeps its rating and has the vote.
  CSiteRating record;
  ASSERT_TRUE(GetRatingStorage()->Lookup(CComBSTR(ZT("x.example")), record));
  EXPECT_EQ(record.value, 80);
  EXPECT_EQ(record.weight, 50);
  // The same text is expected in the cache and inside the request body, so the two must agree down
  // to the spacing.
  const std::string vote =
      "{\"rating\": 100, \"flags\": {\"shopping\": 0, \"social\": 1, \"news\": 0, \"it\": 0, "
      "\"corporate\": 0, \"pornography\": 0, \"violence\": 0, \"gambling\": 1, \"drugs\": 0, "
      "\"illegal\": 0}}";
  EXPECT_EQ(Narrow(record.userVote.View()), vote);

  ASSERT_TRUE(zel::test::PumpUntil([&] { return !Votes().empty(); }));
  std::vector<zel::test::HttpRequest> votes = Votes();
  ASSERT_EQ(votes.size(), 1u);
  const zel::test::HttpRequest& r = votes[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, "{\"uri\":\"x.example\", \"vote\":" + vote + "}");
}

// The current tab may belong to another thread, and that thread may close it at any moment: a
// tab that ends takes moduleLock to clear currentTab, and is freed. This one is closed by its
// thread the moment the vote asks it for its thread, unless the vote holds moduleLock then (the
// close waits for it): a vote that let the lock go first reads a freed tab, which the sanitizer
// trees see.
class TabOfAnotherThread final : public ITabOwner {
 public:
  // Called by the tab's thread, which then closes it.
  using CloseNow = std::function<void()>;
  TabOfAnotherThread(DWORD owner, CloseNow close, std::atomic<int>* checks)
      : owner_(owner), close_(std::move(close)), checks_(checks) {}
  void CheckSite(bool) override { ++*checks_; }
  void PostEnabled(bool) override {}
  // Runs on the voting thread. close_ returns before owner_ is read, so a tab that could be freed
  // is already gone at that read.
  DWORD OwnerThread() const override {
    close_();
    return owner_;
  }

 private:
  const DWORD owner_;
  const CloseNow close_;
  // The counter belongs to the test, so it can still be read after the tab is freed.
  std::atomic<int>* const checks_;
};

TEST_F(VoteTest, TheCurrentTabOfAnotherThreadMayCloseMeanwhile) {
  // Guards the three flags below. The voting thread may take m while holding moduleLock, so the
  // tab's thread never takes moduleLock while holding m; otherwise the two could deadlock.
  std::mutex m;
  std::condition_variable changed;
  bool asked = false, heldUp = false, closed = false;
  std::atomic<int> checks{0};
  std::thread tabThread([&] {
    auto tab = std::make_unique<TabOfAnotherThread>(
        GetCurrentThreadId(),
        [&] {
          std::unique_lock<std::mutex> lock(m);
          asked = true;
          changed.notify_all();
          // Waiting releases m, so the tab's thread can report either outcome. The time limit
          // keeps a failure from hanging the test.
          changed.wait_for(lock, std::chrono::minutes(1), [&] { return heldUp || closed; });
        },
        &checks);
    {
      CComCritSecLock<CComCriticalSection> guard(moduleLock);
      currentTab = tab.get();
    }
    {
      std::unique_lock<std::mutex> lock(m);
      changed.notify_all();
      // The predicate is tested before sleeping, so a question asked before this wait began is not
      // missed.
      changed.wait_for(lock, std::chrono::minutes(1), [&] { return asked; });
    }
    // The tab ends as a tab wrapper does.
    if (TryEnterCriticalSection(&moduleLock.m_sec)) {
      LeaveCriticalSection(&moduleLock.m_sec);
    } else {
      std::lock_guard<std::mutex> lock(m);
      heldUp = true;
      changed.notify_all();
    }
    {
      CComCritSecLock<CComCriticalSection> guard(moduleLock);
      if (currentTab == tab.get()) currentTab = nullptr;
    }
    // Freed after currentTab is cleared but before closed is set, so a vote woken by closed meets
    // a tab that is really gone.
    tab.reset();
    std::lock_guard<std::mutex> lock(m);
    closed = true;
    changed.notify_all();
  });
  // The vote must not start while tab_ is still current, or it would use this thread's own tab and
  // never ask the other one.
  ASSERT_TRUE(zel::test::WaitUntil([&] {
    CComCritSecLock<CComCriticalSection> guard(moduleLock);
    return currentTab != &tab_;
  }));

  SubmitVote(CComBSTR(ZT("zel:vote?domain=closing.example&rating=2")), voteQuery_, popup_);
  // The join also makes the plain bools safe to read below without m.
  tabThread.join();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(closed);
  EXPECT_EQ(checks, 0) << "a tab of another thread is not checked from here";
  ASSERT_TRUE(zel::test::PumpUntil([&] { return !Votes().empty(); }));
  EXPECT_NE(Votes()[0].body.find("\"uri\":\"closing.example\""), std::string::npos);
}

TEST_F(VoteTest, WithoutAMarkTheRatingIsMinusOne) {
  SubmitVote(CComBSTR(ZT("zel:vote?domain=new.example&rating=-1")), voteQuery_, popup_);
  ASSERT_TRUE(zel::test::PumpUntil([&] { return !Votes().empty(); }));
  // The form names no flags, yet the body carries all ten as 0, and the vote is sent even with no
  // mark.
  EXPECT_EQ(Votes()[0].body,
            std::string("{\"uri\":\"new.example\", \"vote\":{\"rating\": -1, ") + kNoFlags + "}}");
}

TEST_F(VoteTest, NoDomainSendsNothingAndStillHides) {
  for (const OLECHAR* address : {ZT("zel:vote"), ZT("zel:vote?rating=1&news=1"),
                                 ZT("zel:vote?domain="), ZT("zel:vote?domain=&&")}) {
    SCOPED_TRACE(Narrow(address));
    // Shown again each round, since the previous call hid it and the check below would otherwise
    // pass on that old state.
    ShowWindow(popup_, SW_SHOW);
    SubmitVote(CComBSTR(address), voteQuery_, popup_);
    EXPECT_FALSE(IsWindowVisible(popup_));
  }
  EXPECT_TRUE(tab_.checks.empty());
  // Lets anything already started finish first; an empty list before that could just mean a vote
  // still on its way.
  EXPECT_TRUE(zel::test::PumpUntil(NothingInFlight));
  EXPECT_TRUE(Votes().empty());
  CSiteRating record;
  EXPECT_FALSE(GetRatingStorage()->Lookup(CComBSTR(ZT("")), record));
}

}  // namespace
