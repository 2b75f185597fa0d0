// zelhost run acting as a user on a page: typing, moving the focus, hovering, clicking, and
// printing the page, with the page's own handlers answering.
#include <gtest/gtest.h>

#include "EndToEnd.h"

namespace {

const char kPage[] =
    "<html><head><title>Form</title></head><body>"
    "<input id=card type=text onblur=\"log('blur ' + this.id + '=' + this.value)\">"
    "<input id=other type=text onfocus=\"log('focus ' + event.srcElement.id)\">"
    "<div id=icon style='width: 100px; height: 40px' onmouseover=\"log('over ' + "
    "event.clientX + ',' + event.clientY)\" onmouseout=\"log('out')\">icon</div>"
    "<div id=card2 onmouseover=\"log('over2')\">card</div>"
    "<a id=go href=/next.html onclick=\"log('click')\">go</a>"
    "<p id=log></p><script>function log(t) { var p = document.getElementById('log');"
    "p.innerHTML = p.innerHTML + t + ';'; }</script></body></html>";

TEST_F(EndToEnd, TheInputCommandsActAsAUserOnThePage) {
  files_.Write("sites/form.example/index.html", kPage);
  files_.Write("sites/form.example/next.html", "<title>Next</title>");
  RunResult r = Script(
      "open http://form.example/\nwait\n"
      "type card 4111 1111\nfocus other\nhover icon\nhover card2\npage\n"
      "click go\nwait\ntoolbar\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The page's markup (several lines: the add-on's style sheet is in it), then the toolbar.
  EXPECT_NE(r.out.find("<p id=\"log\">blur card=4111 1111;focus other;over 50,40;out;over2;</p>"),
            std::string::npos)
      << r.out;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("\"url\":\"http://form.example/next.html\""), std::string::npos)
      << lines.back();
}

TEST_F(EndToEnd, AnInputOnAMissingElementStopsTheScript) {
  files_.Write("sites/form.example/index.html", kPage);
  RunResult r = Script("open http://form.example/\nwait\nclick nowhere\ntoolbar\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("zelhost run: <stdin>:3: the page of tab 1 has no element \"nowhere\""),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
