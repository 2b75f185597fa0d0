/*
 * Parses the shell options one argument at a time and turns a timeout into a deadline that also
 * limits registry waits. A true return means only that the option was recognized, so callers must
 * check the error too.
 */
#include "ShellOptions.h"

#include <zel/registry.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zel::host {

bool TakeShellOption(int argc, char** argv, int* i, Shell::Options* options, std::string* error) {
  const char* arg = argv[*i];
  if (std::strcmp(arg, "--no-addons") == 0) {
    options->addons = false;
    ++*i;
    return true;
  }
  const char* value = nullptr;
  if (std::strncmp(arg, "--timeout=", 10) == 0) {
    value = arg + 10;
  } else if (std::strcmp(arg, "--timeout") == 0) {
    if (*i + 1 >= argc) {
      *error = "--timeout needs a number of seconds";
      return true;
    }
    value = argv[++*i];
  } else {
    return false;
  }
  ++*i;
  char* end = nullptr;
  double seconds = std::strtod(value, &end);
  // An empty value needs its own test, since strtod then leaves end on the terminating zero.
  if (!*value || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400) {
    *error = std::string("--timeout takes a number of seconds above 0, not \"") + value + "\"";
    return true;
  }
  // Rounding up keeps a tiny timeout above zero: 0.0002 seconds gives 1 ms, not 0.
  options->timeout = std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
  return true;
}

CommandDeadline::CommandDeadline(std::chrono::milliseconds timeout)
    : when_(std::chrono::steady_clock::now() + timeout) {
  ZelRegistryLimitWaits(static_cast<DWORD>(timeout.count()));
}

void CommandDeadline::Finish(bool ok) {
  if (ok) ZelRegistryLimitWaits(INFINITE);
}

}  // namespace zel::host
