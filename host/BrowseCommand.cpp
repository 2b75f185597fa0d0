// zelhost browse [OPTIONS] URL...: opens a browser window with one tab per address, waits until
// every tab is idle, prints one line per tab and closes the window.
// Exit codes: 0 every page opened, 1 a page could not be opened or the wait timed out, 2 bad
// arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "Shell.h"
#include "ShellOptions.h"

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: zelhost browse [OPTIONS] URL...\n"
               "  Opens one tab per address with the registered add-ons, waits until all are\n"
               "  idle and prints each tab's state as one JSON line. Tabs that an add-on or a\n"
               "  page opened by itself are listed too, marked \"opener\":\"add-on\" or\n"
               "  \"page\" (with --text: \"(opened by the add-on)\").\n"
               "options:\n%s"
               "  --text             one line for people per tab instead of JSON\n",
               zel::host::kShellOptionsHelp);
}

}  // namespace

int BrowseCommand(int argc, char** argv) {
  zel::host::Shell::Options options;
  bool text = false;
  std::vector<std::string> addresses;
  for (int i = 0; i < argc;) {
    std::string error;
    if (zel::host::TakeShellOption(argc, argv, &i, &options, &error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "zelhost browse: %s.\n", error.c_str());
        return 2;
      }
      continue;
    }
    std::string arg = argv[i++];
    if (arg == "-h" || arg == "--help" || arg == "/?") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--text") {
      text = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "zelhost browse: unknown option \"%s\".\n", arg.c_str());
      Usage(stderr);
      return 2;
    } else {
      addresses.push_back(arg);
    }
  }
  if (addresses.empty()) {
    std::fprintf(stderr, "zelhost browse: no address given.\n");
    Usage(stderr);
    return 2;
  }

  // One deadline for the whole browse, the closing of the window included.
  zel::host::CommandDeadline deadline(options.timeout);
  std::string error;
  std::unique_ptr<zel::host::Shell> shell = zel::host::Shell::Create(options, &error);
  if (!shell) {
    std::fprintf(stderr, "zelhost browse: %s\n", error.c_str());
    return 1;
  }
  int status = 0;
  for (const std::string& address : addresses) {
    if (!shell->Open(address, &error)) {
      std::fprintf(stderr, "zelhost browse: %s\n", error.c_str());
      return 1;
    }
  }
  // As a browser started with several pages, the first tab is the one in front.
  if (!shell->Select(1, &error) || !shell->WaitIdle(deadline.when(), &error)) {
    std::fprintf(stderr, "zelhost browse: %s\n", error.c_str());
    status = 1;
  }
  for (int tab = 1; tab <= shell->TabCount(); ++tab) {
    zel::host::TabState state = shell->State(tab);
    std::printf("%s\n", (text ? zel::host::StateText(state) : zel::host::StateJson(state)).c_str());
  }
  std::fflush(stdout);
  for (const std::string& failure : shell->TakeFailures()) {
    std::fprintf(stderr, "zelhost browse: %s\n", failure.c_str());
    status = 1;
  }
  return status;
}
