// Pages that never finish, loop, are huge or contain themselves: the shell keeps its head, times
// out where it must, and ends cleanly.
#include <gtest/gtest.h>

#include "EndToEnd.h"
#include "support/LoopbackServer.h"
#include "support/Sanitizer.h"

namespace {

using zel::test::HttpReply;
using zel::test::HttpRequest;
using zel::test::LoopbackServer;

class Hostile : public EndToEnd {
 protected:
  LoopbackServer server_{[](const HttpRequest& r) {
    if (r.target == "/never") return HttpReply::NeverAnswer();
    if (r.target == "/loop") return HttpReply::Redirect(302, "/loop");
    if (r.target == "/huge") return HttpReply::Stream(50u << 20, HttpReply::Framing::kLength);
    if (r.target == "/self")
      return HttpReply::Text(200, "<html><body><iframe src=\"/self\"></iframe></body></html>",
                             "text/html");
    return HttpReply::Text(404, "", "");
  }};
};

TEST_F(Hostile, APageThatNeverFinishesTimesOutWithAMessage) {
  const std::string url = server_.Url("/never");
  RunResult browse = Browse({"--timeout", "1", url});
  EXPECT_EQ(browse.exitCode, 1) << browse.err;
  EXPECT_NE(browse.err.find("timed out after 1 s waiting for tab 1"), std::string::npos)
      << browse.err;
  EXPECT_EQ(Lines(browse.out).size(), 1u) << "the state is still printed";

  RunResult run = Script("open " + url + "\nwait\ntoolbar\n", {"--timeout", "0.5"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("<stdin>:2: timed out after 0.5 s"), std::string::npos) << run.err;
}

TEST_F(Hostile, LoopsHugePagesAndSelfNestedFramesEndCleanly) {
  RunResult r = Browse({"--timeout", "60", server_.Url("/loop"), server_.Url("/huge"),
                        server_.Url("/self"), "http://good.example/"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_NE(r.err.find("tab 1: cannot open \"" + server_.Url("/loop") + "\""), std::string::npos)
      << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out << r.err;
  // The tab after them all still got its page and its rating.
  EXPECT_NE(lines[3].find(R"j("url":"http://good.example/")j"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find(R"j("image":3,)j"), std::string::npos) << lines[3];
}

// A rating service that answers with 60 MB of millions of empty entries: the reply is refused
// before it is built into values or records, and the browser stays far from a gigabyte.
TEST_F(Hostile, ARatingReplyOfMillionsOfEntriesIsRefusedWithinItsBound) {
  std::string reply = "{";
  for (size_t i = 0; reply.size() < (size_t{60} << 20); ++i)
    reply += (i ? ",\"" : "\"") + std::to_string(i) + "\":{}";
  reply += "}";
  LoopbackServer rating(
      [&](const HttpRequest&) { return HttpReply::Text(200, reply, "application/json"); });
  std::vector<std::string> env = Env();
  for (std::string& e : env)
    if (e.starts_with("ZEL_RATING_QUERY_URL=")) e = "ZEL_RATING_QUERY_URL=" + rating.Url("");
  RunResult r = Zelhost({"browse", "--timeout", "60", "http://good.example/"}, {}, env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GE(rating.RequestCount(), 1u);
  if (zel::test::kPeakMemoryHolds) {
    EXPECT_LT(r.maxRssKb, 700 * 1024) << "peak memory of the browser";
  }
  EXPECT_NE(r.out.find(R"j("image":0,)j"), std::string::npos) << r.out;
}

// A rating service whose replies drip in a byte a second: the browse ends at its deadline with
// the requests in flight, and their ending frees them and their handlers (under the sanitizers
// nothing is reported as leaked).
TEST_F(Hostile, RequestsInFlightWhenTheBrowserEndsAreEndedAndFreed) {
  LoopbackServer rating([](const HttpRequest&) {
    return HttpReply::Slow(HttpReply::Text(200, std::string(1000, ' '), "application/json"), 1,
                           std::chrono::milliseconds(1000));
  });
  std::vector<std::string> env = FirstBrowserEnv();
  for (std::string& e : env) {
    if (e.starts_with("ZEL_RATING_QUERY_URL=")) e = "ZEL_RATING_QUERY_URL=" + rating.Url("");
    if (e.starts_with("ZEL_RATING_SERVICE_URL=")) e = "ZEL_RATING_SERVICE_URL=" + rating.Url("");
  }
  RunResult r = Zelhost({"browse", "--timeout", "1", "http://good.example/"}, {}, env);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("timed out after 1 s"), std::string::npos) << r.err;
  EXPECT_GE(rating.RequestCount(), 1u) << "the rating request";
  EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
}

TEST_F(Hostile, AWaitOnManyIdleTabsEndsAtOnce) {
  std::string script;
  for (int i = 0; i < 100; ++i) script += "open about:blank\n";
  script += "wait\n";
  RunResult r = Script(script, {"--timeout", "20"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(r.timedOut);
  EXPECT_LT(r.cpuSeconds, 10) << "the wait spun";
}

}  // namespace
