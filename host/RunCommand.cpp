// zelhost run [OPTIONS] SCRIPT|-: runs a script of browser actions (Script.h) and prints the
// state lines it asks for. A script file, or a script piped in, is checked whole before the
// browser starts; typed at a terminal, each line runs as it is entered.
// Exit codes: 0 done, 1 an action failed (an address that cannot be opened, a wait that timed
// out, a tab that does not exist), 2 bad arguments or a malformed script.
#include <unistd.h>
#include <zel/text.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "HostText.h"
#include "Render.h"
#include "Script.h"
#include "Shell.h"
#include "ShellOptions.h"

namespace {

using zel::host::ScriptCommand;
using zel::host::Shell;
using Kind = ScriptCommand::Kind;

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: zelhost run [OPTIONS] SCRIPT\n"
               "  Runs the browser actions in SCRIPT (\"-\": standard input), one per line:\n"
               "    open URL | navigate URL | select N | wait | toolbar | tabs | click |\n"
               "    zoom PERCENT | close | render FILE.png [WxH] | snapshot FILE.png [WxH] |\n"
               "    html | insert ID MARKUP | echo TEXT | quit      (# starts a comment)\n"
               "  and, on the page, as a user: click ID | type ID TEXT | focus ID | hover ID |\n"
               "  submit ID (in the toolbar's popup while it is open); page prints the page's\n"
               "  markup, popup the popup's.\n"
               "  toolbar and tabs print a tab's state as one JSON line.\n"
               "  render draws the page alone; snapshot draws it as the user sees it, under the\n"
               "  toolbar's button and tooltip, with the popup over it while it is open.\n"
               "  wait also waits for the add-ons' first reading of their settings.\n"
               "  The whole script is checked before anything runs: a mistake on any line\n"
               "  stops it before the browser starts (exit code 2). Typed at a terminal, or\n"
               "  with --lines, each line runs as it comes.\n"
               "options:\n"
               "  --lines          runs each line of SCRIPT as it arrives (for a program that\n"
               "                   drives the shell through a pipe); the first failure ends it\n"
               "%s",
               zel::host::kShellOptionsHelp);
}

// Carries out parsed commands one at a time on a shell that it does not own and that must outlive
// it. Snapshots go on drawing after their command has returned, so Finish must be called before
// the exit code is settled; otherwise a picture that failed goes unreported.
class Runner {
 public:
  Runner(Shell* shell, std::string name, std::chrono::milliseconds timeout)
      : shell_(shell), name_(std::move(name)), timeout_(timeout) {}

  // Runs one command; false after reporting an error.
  bool Run(const ScriptCommand& c) {
    // Each command gets the full timeout anew. In RunUntil only wait looks at the point in time
    // itself.
    zel::host::CommandDeadline deadline(timeout_);
    const bool ok = RunUntil(c, deadline.when());
    deadline.Finish(ok);
    return ok;
  }

  // Cases put their outcome into ok and error, and the code after the switch turns them into a
  // message with the command's line number.
  bool RunUntil(const ScriptCommand& c, std::chrono::steady_clock::time_point deadline) {
    std::string error;
    bool ok = true;
    switch (c.kind) {
      // Nothing to do, but the check for failed navigations after the switch still runs, so quit
      // in a checked script reports those that are known by then.
      case Kind::kNone:
      case Kind::kQuit:
        break;
      case Kind::kOpen:
        ok = shell_->Open(c.address, &error);
        break;
      case Kind::kNavigate:
        ok = shell_->Navigate(c.address, &error);
        break;
      case Kind::kSelect:
        ok = shell_->Select(c.number, &error);
        break;
      case Kind::kWait:
        ok = shell_->WaitIdle(deadline, &error);
        break;
      case Kind::kToolbar:
        // 0 means that no tab is open, as tabs are numbered from 1. The tabs command is not an
        // error in that case and prints nothing.
        if (shell_->CurrentTab() == 0) {
          ok = false;
          error = "no tab is open";
        } else {
          Print(shell_->State(shell_->CurrentTab()));
        }
        break;
      case Kind::kTabs:
        for (int tab = 1; tab <= shell_->TabCount(); ++tab) Print(shell_->State(tab));
        break;
      case Kind::kClick:
        ok = shell_->Click(&error);
        break;
      case Kind::kClickElement:
        ok = shell_->UserInput(Shell::Input::kClick, c.element, {}, &error);
        break;
      case Kind::kType:
        ok = shell_->UserInput(Shell::Input::kType, c.element, c.text, &error);
        break;
      case Kind::kFocus:
        ok = shell_->UserInput(Shell::Input::kFocus, c.element, {}, &error);
        break;
      case Kind::kHover:
        ok = shell_->UserInput(Shell::Input::kHover, c.element, {}, &error);
        break;
      case Kind::kSubmit:
        ok = shell_->UserInput(Shell::Input::kSubmit, c.element, {}, &error);
        break;
      case Kind::kPopup: {
        std::string html;
        ok = shell_->PopupPage(&html, &error);
        if (ok) {
          std::printf("%s\n", html.c_str());
          // Output into a pipe is buffered in blocks, so without the flush a program that reads
          // the answer before sending its next line would wait forever.
          std::fflush(stdout);
        }
        break;
      }
      case Kind::kZoom:
        ok = shell_->Zoom(c.number, &error);
        break;
      case Kind::kClose:
        ok = shell_->Close(&error);
        break;
      case Kind::kPage:
      case Kind::kHtml: {
        // One document, two forms: as it stands, or as one JSON line.
        zel::OleString html;
        ok = shell_->CurrentDocumentHtml(&html, &error);
        if (ok) {
          const std::string text = zel::host::Narrow(html);
          // Both formats take exactly one string, so the two choices must stay in step. The JSON
          // form quotes the markup, while page prints it raw over as many lines as it has.
          std::printf(c.kind == Kind::kPage ? "%s\n" : "{\"html\": %s}\n",
                      c.kind == Kind::kPage ? text.c_str() : zel::host::JsonString(text).c_str());
          std::fflush(stdout);
        }
        break;
      }
      case Kind::kInsert:
        ok = shell_->InsertIntoDocument(c.address, c.text, &error);
        break;
      case Kind::kEcho:
        std::printf("%s\n", c.text.c_str());
        std::fflush(stdout);
        break;
      case Kind::kSnapshot: {
        zel::host::ViewPicture view;
        zel::host::RenderOptions render;
        // For the two picture commands the address field carries the output file's path.
        render.png = c.address;
        render.width = c.width;
        render.height = c.height;
        ok = shell_->View(&view, &error);
        if (ok) {
          // Start has written the pages to disk when it returns, so later commands may change the
          // tab without changing this picture. The line number is kept with the drawing because a
          // failure may come to light many commands later.
          std::unique_ptr<zel::host::ViewDrawing> drawing =
              zel::host::ViewDrawing::Start(view, render, &error);
          ok = drawing != nullptr;
          if (ok) drawings_.push_back({c.line, std::move(drawing)});
        }
        // Chromium draws a few pictures at once while the browser goes on.
        while (ok && drawings_.size() > kDrawingsAtOnce) ok = WaitForOldestDrawing();
        break;
      }
      case Kind::kRender: {
        zel::OleString html;
        zel::host::RenderOptions render;
        render.png = c.address;
        render.width = c.width;
        render.height = c.height;
        // Unlike snapshot, this waits for Chromium before the next command runs. Chromium's own
        // limit is the default in RenderOptions, not the runner's timeout_.
        ok = shell_->CurrentDocumentHtml(&html, &error) &&
             zel::host::RenderMarkup(html, render, &error);
        break;
      }
    }
    // The navigation failures below are not asked for when the command itself failed.
    if (!ok) return Report(c.line, error);
    // Failed navigations are reported as soon as they are known.
    for (const std::string& failure : shell_->TakeFailures()) ok = Report(c.line, failure);
    return ok;
  }

  // Waits for every picture still being drawn; false after reporting those that failed.
  bool Finish() {
    // The wait has to stand left of &&. With ok first, one failed picture would keep later ones
    // from being taken off the queue, and the loop would not end.
    bool ok = true;
    while (!drawings_.empty()) ok = WaitForOldestDrawing() && ok;
    return ok;
  }

  // Returns false for the caller to pass on, so reporting and failing fit into one expression.
  // Messages look like "zelhost run: <stdin>:3: no tab is open".
  bool Report(int line, const std::string& message) {
    std::fprintf(stderr, "zelhost run: %s:%d: %s\n", name_.c_str(), line, message.c_str());
    return false;
  }

 private:
  // Compared after the new drawing is queued: the fourth snapshot starts its picture, finds 4 in
  // the queue and waits for the oldest, which leaves 3.
  static constexpr size_t kDrawingsAtOnce = 3;

  bool WaitForOldestDrawing() {
    // Moved out before the pop, which destroys the queue's entry. The drawing goes at the end of
    // this function, and a temporary folder with it.
    auto [line, drawing] = std::move(drawings_.front());
    drawings_.pop_front();
    std::string error;
    return drawing->Wait(&error) || Report(line, error);
  }

  static void Print(const zel::host::TabState& state) {
    std::printf("%s\n", zel::host::StateJson(state).c_str());
    std::fflush(stdout);
  }

  Shell* shell_;
  std::string name_;
  std::chrono::milliseconds timeout_;
  // Drawings still in here when the runner is destroyed are waited for by their own destructors.
  std::deque<std::pair<int, std::unique_ptr<zel::host::ViewDrawing>>> drawings_;  // oldest first
};

}  // namespace

int RunCommand(int argc, char** argv) {
  Shell::Options options;
  const char* script = nullptr;
  bool lines = false;
  // No step in the loop's head: TakeShellOption gets i's address and has to move it past what it
  // took, and other arguments are stepped over at argv[i++].
  for (int i = 0; i < argc;) {
    std::string error;
    if (zel::host::TakeShellOption(argc, argv, &i, &options, &error)) {
      // True says that the argument was a shell option; a filled error then says that it was a bad
      // one.
      if (!error.empty()) {
        std::fprintf(stderr, "zelhost run: %s.\n", error.c_str());
        return 2;
      }
      continue;
    }
    std::string arg = argv[i++];
    if (arg == "-h" || arg == "--help" || arg == "/?") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--lines") {
      lines = true;
      continue;
    }
    // A lone "-" is too short to count as an option and goes on to become the script's name.
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "zelhost run: unknown option \"%s\".\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
    if (script) {
      std::fprintf(stderr, "zelhost run: unexpected argument \"%s\" (one script at a time).\n",
                   arg.c_str());
      Usage(stderr);
      return 2;
    }
    // Points into argv, which outlives the loop; arg is a local copy that ends with this round.
    // The index is one back because i has already moved on.
    script = argv[i - 1];
  }
  if (!script) {
    std::fprintf(stderr, "zelhost run: no script named (\"-\" reads standard input).\n");
    Usage(stderr);
    return 2;
  }

  const bool fromInput = std::string(script) == "-";
  const std::string name = fromInput ? "<stdin>" : script;
  std::ifstream file;
  if (!fromInput) {
    std::error_code ec;
    // Opening a folder for reading succeeds on Linux and only the reads fail, so without this test
    // a folder would pass for an empty script.
    if (std::filesystem::is_directory(script, ec)) {
      std::fprintf(stderr, "zelhost run: \"%s\" is a folder, not a script.\n", script);
      return 2;
    }
    file.open(script);
    if (!file) {
      std::fprintf(stderr, "zelhost run: cannot read the script \"%s\".\n", script);
      return 2;
    }
  }
  std::istream& in = fromInput ? std::cin : file;
  const bool interactive = fromInput && isatty(STDIN_FILENO);
  // Line by line, without a prompt: the driving program writes the next line after reading
  // what the last one printed.
  const bool stepwise = lines || interactive;

  // A whole script is checked before anything runs, so a typo on the last line costs nothing.
  std::vector<ScriptCommand> commands;
  if (!stepwise) {
    bool malformed = false;
    std::string text;
    // Goes on after a malformed line so that one run shows the mistakes on all lines; an overlong
    // line stops it at once. Blank and comment lines count too, which keeps the numbers equal to
    // those in an editor.
    for (int line = 1;; ++line) {
      const zel::host::LineRead read = zel::host::ReadScriptLine(in, &text);
      if (read == zel::host::LineRead::kEnd) break;
      if (read == zel::host::LineRead::kTooLong) {
        std::fprintf(stderr, "zelhost run: %s:%d: the line is longer than %zu bytes\n",
                     name.c_str(), line, zel::host::kMaxScriptLineBytes);
        return 2;
      }
      ScriptCommand command;
      std::string error;
      if (!zel::host::ParseScriptLine(text, line, &command, &error)) {
        std::fprintf(stderr, "zelhost run: %s:%d: %s\n", name.c_str(), line, error.c_str());
        // Empty commands are dropped here, so the run below sees only real ones.
        malformed = true;
      } else if (command.kind != Kind::kNone) {
        commands.push_back(command);
      }
    }
    if (malformed) return 2;
  }

  std::string error;
  // Created only after the script has been checked, and declared before the runner, which keeps a
  // bare pointer to it.
  std::unique_ptr<Shell> shell = Shell::Create(options, &error);
  if (!shell) {
    std::fprintf(stderr, "zelhost run: %s\n", error.c_str());
    return 1;
  }
  // Closing the browser is the last wait: the registry waits of its add-ons' last writes end
  // at its deadline (this goes before the shell does).
  struct Closing {
    std::chrono::milliseconds timeout;
    // Locals are destroyed in reverse order: first the runner with its drawings, then this, then
    // the shell. Keep the declaration between those two.
    ~Closing() { zel::host::CommandDeadline last(timeout); }
  } closing{options.timeout};
  Runner runner(shell.get(), name, options.timeout);
  if (!stepwise) {
    for (const ScriptCommand& command : commands) {
      // The comma runs Finish for its waiting and its messages and drops its result, as the exit
      // code is 1 either way.
      if (!runner.Run(command)) return runner.Finish(), 1;
      // Tested after Run, so a quit line still reports navigations that have failed.
      if (command.kind == Kind::kQuit) break;
    }
    return runner.Finish() ? 0 : 1;
  }

  // At a terminal a mistake is reported and the session goes on.
  int status = 0;
  std::string text;
  // The prompt is printed as part of the condition: fprintf returns 5 for "zel> ", which counts as
  // true, so the loop ends only from inside. It goes to stderr to keep stdout for results.
  for (int line = 1; !interactive || std::fprintf(stderr, "zel> "); ++line) {
    const zel::host::LineRead read = zel::host::ReadScriptLine(in, &text);
    if (read == zel::host::LineRead::kEnd) break;
    if (read == zel::host::LineRead::kTooLong) {
      runner.Report(line, "the line is longer than " +
                              std::to_string(zel::host::kMaxScriptLineBytes) + " bytes");
      // An overlong line ends a session at a terminal too, unlike a line that does not parse.
      return runner.Finish(), 2;
    }
    ScriptCommand command;
    if (!zel::host::ParseScriptLine(text, line, &command, &error)) {
      runner.Report(line, error);
      if (!interactive) return runner.Finish(), 2;
      // Remembered for the end, so a session with one mistake exits with 1 even if all later lines
      // work.
      status = 1;
      continue;
    }
    // Here quit leaves before Run, without another look for failed navigations.
    if (command.kind == Kind::kQuit) break;
    if (!runner.Run(command)) {
      if (!interactive) return runner.Finish(), 1;
      status = 1;
    }
  }
  // Pictures still being drawn are waited for first; one that fails turns a 0 into 1.
  return runner.Finish() ? status : 1;
}
