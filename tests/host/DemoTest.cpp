// The demo's script part, run against the built tree.
#include <gtest/gtest.h>

#include "Zelhost.h"

namespace {

TEST(Demo, ShowsWhatTheToolbarShowsForEachPageAndStopsItsServices) {
  RunResult r =
      ::Run({ZEL_SOURCE_DIR "/demo/run", ZEL_BUILD_DIR}, {}, {}, std::chrono::seconds(60));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const std::string& expected : {
           std::string("http://good.example/             green [###]"),
           std::string("http://shop.example/             green [#--]"),
           std::string("http://mixed.example/            yellow [##-]"),
           std::string("http://bad.example/              red [###]"),
           std::string("http://unrated.example/          grey [---]"),
           std::string("about:blank                      grey [---]"),
           std::string("\"This site has a good rating (based on many votes)\""),
       }) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }
}

}  // namespace
