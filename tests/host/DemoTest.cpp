// The demo's script part, run against the built tree.
#include <gtest/gtest.h>

#include <cstring>

#include "Zelhost.h"
#include "support/Peer.h"

namespace {

TEST(Demo, ShowsWhatTheToolbarShowsForEachPageAndStopsItsServices) {
  RunResult r =
      ::Run({ZEL_SOURCE_DIR "/demo/run", ZEL_BUILD_DIR}, {}, {}, std::chrono::seconds(60));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // One line per page: the address in a column of its own, the colour and bars, the tooltip.
  struct Page {
    std::string url, rating, tooltip;
  } pages[] = {
      {"http://good.example/", "green [###]", "This site has a good rating (based on many votes)"},
      {"http://shop.example/", "green [#--]",
       "This site has a good rating (based on a small number of votes)"},
      {"http://mixed.example/", "yellow [##-]",
       "This site has an average rating (based on a limited number of votes)"},
      {"http://bad.example/", "red [###]", "This site has a bad rating (based on many votes)"},
      {"http://unrated.example/", "grey [---]", "This site has no rating (not enough votes)"},
      {"about:blank", "grey [---]", "This site has no rating (not enough votes)"},
  };
  for (const Page& page : pages) {
    std::string line = "  " + page.url;
    line.resize(36, ' ');
    line += page.rating;
    line.resize(50, ' ');
    line += " \"" + page.tooltip + "\"";
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  // A page without a site key leaves the toolbar disabled.
  EXPECT_NE(r.out.find("(not enough votes)\" (disabled)\n"), std::string::npos) << r.out;
  // The search site's results, each with the icon of its site's rating; none for the site
  // without one.
  EXPECT_NE(r.out.find("  zel13 zel11 zel22 zel33 zel0 zel11 \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Done; stopping the services."), std::string::npos) << r.out;

  // Every service it started is gone: their ports no longer answer.
  for (const char* label : {"rating service    http://127.0.0.1:",
                            "phishing service  http://127.0.0.1:", "local service     127.0.0.1:",
                            "account service   http://127.0.0.1:", "through 127.0.0.1:"}) {
    size_t at = r.out.find(label);
    ASSERT_NE(at, std::string::npos) << label;
    int port = std::stoi(r.out.substr(at + std::strlen(label)));
    EXPECT_FALSE(HttpConnection(static_cast<uint16_t>(port)).connected()) << label << port;
  }
}

}  // namespace
