// The child of bench_startup's fresh-process pieces: a program with the platform library only, as
// the browser shell has, that loads what it is told and ends at once, without any teardown.
//   zel_bench_loader nothing
//   zel_bench_loader libraries LIBRARY...   dlopen of each, as the loader does for a module
//   zel_bench_loader module PATH            LoadLibraryW of the module
#include <dlfcn.h>
#include <unistd.h>
#include <windows.h>
#include <zel/utf.h>

#include <string_view>

int main(int argc, char** argv) {
  if (argc < 2) _exit(2);
  const std::string_view what = argv[1];
  if (what == "module" && argc == 3) _exit(LoadLibraryW(zel::Utf16(argv[2]).c_str()) ? 0 : 1);
  if (what == "libraries") {
    for (int i = 2; i < argc; ++i) {
      if (!dlopen(argv[i], RTLD_NOW | RTLD_LOCAL)) _exit(1);
    }
    _exit(0);
  }
  _exit(what == "nothing" ? 0 : 2);
}
