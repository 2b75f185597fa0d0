// The options that "zelhost browse" and "zelhost run" share.
#pragma once
#include <chrono>
#include <string>

#include "Shell.h"

namespace zel::host {

inline constexpr const char* kShellOptionsHelp =
    "  --timeout SECONDS  deadline of every wait, waits for the registry included\n"
    "                     (default 30; fractions allowed)\n"
    "  --no-addons        load no add-on into the tabs\n";

// Takes argv[*i] (and its value) when it is a shell option, moving *i past it. False when it is
// none; a message in *error when it is one but malformed.
bool TakeShellOption(int argc, char** argv, int* i, Shell::Options* options, std::string* error);

// The deadline of one command of the shell (a browse, a line of a script), from its start: the
// command's waits end there, and so do its tabs' waits for the registry while another process
// holds it. Finish(true) lifts the registry's limit again; after a command that failed the limit
// stays, as the browser is then on its way out and its add-ons' last writes must not keep it.
class CommandDeadline {
 public:
  explicit CommandDeadline(std::chrono::milliseconds timeout);
  std::chrono::steady_clock::time_point when() const { return when_; }
  void Finish(bool ok);

 private:
  std::chrono::steady_clock::time_point when_;
};

}  // namespace zel::host
