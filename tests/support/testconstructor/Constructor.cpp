// A module whose code must never run when it is only read for its resources: loading it as code
// runs its constructor, which creates the file that ZEL_MARKER names.
#include <cstdio>
#include <cstdlib>

namespace {

struct Marker {
  Marker() {
    if (const char* path = std::getenv("ZEL_MARKER")) {
      if (std::FILE* f = std::fopen(path, "w")) std::fclose(f);
    }
  }
} marker;

}  // namespace
