// The options that "zelhost browse" and "zelhost run" share.
#pragma once
#include <string>

#include "Shell.h"

namespace zel::host {

inline constexpr const char* kShellOptionsHelp =
    "  --timeout SECONDS  deadline of every wait (default 30; fractions allowed)\n"
    "  --no-addons        load no add-on into the tabs\n";

// Takes argv[*i] (and its value) when it is a shell option, moving *i past it. False when it is
// none; a message in *error when it is one but malformed.
bool TakeShellOption(int argc, char** argv, int* i, Shell::Options* options, std::string* error);

}  // namespace zel::host
