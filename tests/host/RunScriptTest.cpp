// zelhost run: malformed scripts and arguments are refused before any browser starts.
#include <gtest/gtest.h>

#include "Zelhost.h"
#include "support/ScratchFolder.h"

namespace {

TEST(RunScript, MalformedLinesAreAllReportedWithTheirNumbers) {
  const std::string script =
      "# a comment\n"
      "\n"
      "open http://good.example/\n"
      "jump 3\n"
      "select\n"
      "select two\n"
      "select 0\n"
      "navigate\n"
      "open a b\n"
      "wait now\n"
      "zoom 5\n"
      "render\n"
      "render a.png 10\n"
      "type field\n"
      "hover\n"
      "page now\n"
      "submit\n"
      "popup now\n"
      "   # indented comment\n"
      "quit\n";
  RunResult r = Zelhost({"run", "-"}, script);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  // The whole text is compared, so a reworded, missing, extra or reordered message fails here.
  EXPECT_EQ(r.err,
            "zelhost run: <stdin>:4: unknown command \"jump\"\n"
            "zelhost run: <stdin>:5: select takes one number\n"
            "zelhost run: <stdin>:6: select takes a whole number from 1, not \"two\"\n"
            "zelhost run: <stdin>:7: select takes a whole number from 1, not \"0\"\n"
            "zelhost run: <stdin>:8: navigate takes one address\n"
            "zelhost run: <stdin>:9: open takes one address\n"
            "zelhost run: <stdin>:10: wait takes nothing after it\n"
            "zelhost run: <stdin>:11: zoom takes a percentage from 10 to 1000, not 5\n"
            "zelhost run: <stdin>:12: render takes a file and, optionally, a size WIDTHxHEIGHT\n"
            "zelhost run: <stdin>:13: render takes a size WIDTHxHEIGHT (1 to 16384 each), not "
            "\"10\"\n"
            "zelhost run: <stdin>:14: type takes an element id and a text\n"
            "zelhost run: <stdin>:15: hover takes one element id\n"
            "zelhost run: <stdin>:16: page takes nothing after it\n"
            "zelhost run: <stdin>:17: submit takes one element id\n"
            "zelhost run: <stdin>:18: popup takes nothing after it\n");
}

TEST(RunScript, ScriptFilesAreNamedInMessages) {
  ScratchFolder folder;
  const std::string path = folder.Write("bad.zel", "toolbar\nclick a b\n");
  RunResult r = Zelhost({"run", path});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "zelhost run: " + path + ":2: click takes nothing (the toolbar) or one element id\n");
}

TEST(RunScript, BadArgumentsAreRefused) {
  ScratchFolder folder;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"run"}, "no script named"},
      {{"run", folder / "none.zel"}, "cannot read the script"},
      {{"run", "--timeout", "-", "-"}, "--timeout takes a number of seconds above 0"},
      {{"run", "--timeout", "0", "-"}, "--timeout takes a number of seconds above 0"},
      {{"run", "--timeout"}, "--timeout needs a number of seconds"},
      {{"run", "--fast", "-"}, "unknown option \"--fast\""},
      {{"run", "a.zel", "b.zel"}, "unexpected argument \"b.zel\""},
      {{"browse"}, "no address given"},
      {{"browse", "--txt", "about:blank"}, "unknown option \"--txt\""},
      {{"run", folder.path()}, "is a folder, not a script"},
      {{"run", "/dev/zero"}, "/dev/zero:1: the line is longer than 65536 bytes"},
  };
  // --timeout takes the argument after it whatever it is: in "--timeout - -" the first dash is
  // refused as a number and does not become the script.
  for (const Case& c : cases) {
    RunResult r = Zelhost(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The bound, 256 MiB in kilobytes, matters for /dev/zero, which never ends and holds no line
    // break: the reader has to stop once a line passes 65536 bytes instead of gathering it whole.
    EXPECT_LT(r.maxRssKb, 256 * 1024) << c.message;
  }
}

// Help is asked the same way of every command, answered on standard output with 0; run's says
// that a script is checked whole before it runs, browse's that it lists the tabs the add-on
// opened.
TEST(RunScript, HelpSaysWhatACommandDoesFirst) {
  // A command may appear twice to pin two passages of its help. The browse text spans a line break
  // and its indent, so rewrapping that help breaks the match.
  const std::pair<const char*, const char*> cases[] = {
      {"run", "The whole script is checked before anything runs"},
      {"run", "wait also waits for the add-ons' first reading of their settings"},
      {"browse", "Tabs that an add-on or a\n  page opened by itself are listed too"},
      {"regsvr", "/u  unregisters it instead"},
      {"serve", "usage: zelhost serve"},
      {"render", "usage: zelhost render"},
  };
  for (const auto& [command, text] : cases) {
    for (const char* help : {"/?", "-h", "--help"}) {
      RunResult r = Zelhost({command, help});
      EXPECT_EQ(r.exitCode, 0) << command << " " << help;
      EXPECT_NE(r.out.find(text), std::string::npos) << command << " " << help << "\n" << r.out;
    }
  }
}

TEST(RunScript, AnOverlongLineOnStandardInputIsRefused) {
  // The second line is 22 + 70000 = 70022 bytes with no line break at its end, so the limit has to
  // hold for an unfinished last line too.
  RunResult r = Zelhost({"run", "-"}, "tabs\nopen http://a.example/" + std::string(70000, 'x'));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "zelhost run: <stdin>:2: the line is longer than 65536 bytes\n");
}

}  // namespace

namespace {

// A driving program's pipe: each line runs as it comes, echo marks the output, and the first
// failure ends the run where a whole script would have been refused before starting.
TEST(RunScript, LinesRunAsTheyComeAndTheFirstFailureEndsThem) {
  // One space after echo separates it from its text and the rest is kept, so two spaces print "
  // two words" with one in front. The bad third line ends the run before the last echo.
  RunResult r = Zelhost({"run", "--lines", "--no-addons", "-"},
                        "echo one\necho  two words\nnavigate\necho never\n");
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(r.out, "one\n two words\n");
  EXPECT_NE(r.err.find("<stdin>:3: navigate takes one address"), std::string::npos) << r.err;
  // select 2 is well formed, as select takes a whole number from 1, so it fails only when carried
  // out: that ends with 1, where a malformed line ends with 2.
  r = Zelhost({"run", "--lines", "--no-addons", "-"}, "echo a\nselect 2\necho never\n");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, "a\n");
}

}  // namespace
