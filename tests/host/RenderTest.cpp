// zelhost render: markup with the module's res:// images, drawn by headless Chromium.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "Zelhost.h"
#include "support/ScratchFolder.h"

namespace {

const std::string kModule = ZEL_BUILD_DIR "/qndLumvexIE.so";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Width and height from a PNG's header; 0 x 0 when it is no PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto word = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  return {word(16), word(20)};
}

TEST(RenderTest, DrawsTheMarkupWithTheModulesImagesBesideIt) {
  ScratchFolder folder;
  std::string input =
      folder.Write("in.html",
                   "<html><head></head><body><img src=\"$DLL/green3-16.png\">"
                   "<div style=\"background: url(&quot;$DLL/logo.png&quot;)\">x</div>"
                   "<script>document.body.innerHTML = 'ran'</script></body></html>");
  RunResult r = Zelhost({"render", "--size", "320x200", "--module", kModule, "--keep",
                         folder / "kept", input, folder / "out.png"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(PngSize(ReadAll(folder / "out.png")), std::make_pair(320u, 200u));
  // The images are the module's own, and the page names them as files.
  EXPECT_EQ(ReadAll(folder / "kept/1-green3-16.png"),
            ReadAll(ZEL_SOURCE_DIR "/res/images/green3-16.png"));
  std::string page = ReadAll(folder / "kept/page.html");
  EXPECT_NE(page.find("src=\"file://" + folder.path() + "/kept/1-green3-16.png\""),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("url(&quot;file://" + folder.path() + "/kept/2-logo.png&quot;)"),
            std::string::npos);
  EXPECT_EQ(page.find("res://"), std::string::npos);
  EXPECT_NE(page.find("script-src 'none'"), std::string::npos);  // the markup is the result
}

TEST(RenderTest, AMissingResourceOrBadArgumentsAreReported) {
  ScratchFolder folder;
  std::string input = folder.Write("in.html", "<img src=\"$DLL/no-such.png\">");
  RunResult r = Zelhost({"render", "--module", kModule, input, folder / "out.png"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot read the resource res://"), std::string::npos) << r.err;
  EXPECT_EQ(Zelhost({"render", "--size", "0x10", input, folder / "out.png"}).exitCode, 2);
  EXPECT_EQ(Zelhost({"render", input}).exitCode, 2);
  r = Zelhost({"render", input, folder / "out.png"}, {}, {"ZEL_CHROMIUM=/nonexistent/chromium"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("is it installed?"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// A snapshot draws in the background; one that fails is reported with its line once the run
// has waited for it, and the run fails.
TEST(RenderTest, ASnapshotThatFailsIsReportedWithItsLine) {
  ScratchFolder folder;
  RunResult r = Zelhost({"run", "--no-addons", "-"},
                        "open about:blank\nwait\nsnapshot " + (folder / "a.png") + "\necho next\n",
                        {"ZEL_CHROMIUM=/nonexistent/chromium"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "next\n");
  EXPECT_NE(r.err.find("<stdin>:3: cannot run /nonexistent/chromium"), std::string::npos) << r.err;

  // Drawn, the picture holds the page's view under the toolbar's row.
  r = Zelhost({"run", "--no-addons", "-"},
              "open about:blank\nwait\nsnapshot " + (folder / "b.png") + " 300x200\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(PngSize(ReadAll(folder / "b.png")), std::make_pair(300u, 236u));
}

}  // namespace
