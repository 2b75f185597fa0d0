// zelhost: the headless browser shell and its tools, one subcommand each.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "Commands.h"

namespace {

struct Subcommand {
  const char* name;
  // Gets only what follows the subcommand's name, so argv[0] is its first argument and argc may be
  // 0. What it returns becomes the process's exit code.
  int (*run)(int argc, char** argv);
  const char* summary;
};

// A new subcommand is one more line here.
constexpr Subcommand kSubcommands[] = {
    {"reg", RegCommand, "query, add and delete registry keys and values"},
    {"regsvr", RegsvrCommand, "register or unregister an in-process server module"},
    {"browse", BrowseCommand, "open pages in tabs with the add-ons and print each tab's state"},
    {"run", RunCommand, "run a script of browser actions (open, click, toolbar, ...)"},
    {"serve", ServeCommand, "serve a folder of sites on the loopback address"},
    {"render", RenderCommand, "draw an HTML document with its module images as a PNG"},
};

void Usage(std::FILE* out) {
  std::fprintf(out, "usage: zelhost COMMAND [ARGUMENTS...]\n\ncommands:\n");
  for (const Subcommand& s : kSubcommands) std::fprintf(out, "  %-10s %s\n", s.name, s.summary);
  std::fprintf(out, "\n\"zelhost COMMAND /?\" describes a command.\n");
}

bool IsHelp(const char* arg) {
  return std::strcmp(arg, "/?") == 0 || std::strcmp(arg, "-h") == 0 ||
         std::strcmp(arg, "--help") == 0;
}

}  // namespace

// A command line that is wrong, of any command, ends with this code.
constexpr int kUsageError = 2;

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return kUsageError;
  }
  if (IsHelp(argv[1])) {
    Usage(stdout);
    return 0;
  }
  for (const Subcommand& s : kSubcommands)
    if (strcasecmp(argv[1], s.name) == 0) return s.run(argc - 2, argv + 2);
  std::fprintf(stderr, "ERROR: Unknown command \"%s\".\n", argv[1]);
  Usage(stderr);
  return kUsageError;
}
