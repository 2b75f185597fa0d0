// zelhost regsvr [/u] [/s] MODULE: registers or unregisters an in-process server the way
// regsvr32 does: load the module, call its DllRegisterServer (or DllUnregisterServer), unload.
// Exit codes follow regsvr32's: 0 done, 3 the module cannot be loaded, 4 it has no such entry
// point, 5 the entry point failed; but bad arguments give 2, as for every command of zelhost.
// A switch is "/" or "-" and one letter (regsvr32's "/i:TEXT" form too); "/x" is never taken
// for a module named x in the root folder.
#include <objbase.h>
#include <strings.h>
#include <windows.h>
#include <zel/ascii.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Commands.h"
#include "HostText.h"

namespace {

constexpr int kBadArguments = 2;
constexpr int kLoadFailed = 3;
constexpr int kNoEntryPoint = 4;
constexpr int kCallFailed = 5;

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: zelhost regsvr [/u] [/s] MODULE\n"
               "  Registers the in-process server MODULE (calls its DllRegisterServer).\n"
               "  /u  unregisters it instead (DllUnregisterServer)\n"
               "  /s  silent: no message when it succeeds\n");
}

bool IsSwitch(const char* arg, char letter) {
  return (arg[0] == '/' || arg[0] == '-') && zel::AsciiLower(arg[1]) == letter && arg[2] == '\0';
}

// A switch of any letter, known or not: "-" and anything, or "/" and one letter (alone or
// followed by ":").
bool LooksLikeSwitch(const char* arg) {
  if (arg[0] == '-') return arg[1] != '\0';
  const char letter = zel::AsciiLower(arg[1]);
  return arg[0] == '/' && letter >= 'a' && letter <= 'z' && (arg[2] == '\0' || arg[2] == ':');
}

// The calling thread's apartment, for as long as the module is loaded.
class Apartment {
 public:
  Apartment() { CoInitialize(nullptr); }
  ~Apartment() { CoUninitialize(); }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
};

// Frees the module on every way out.
class LoadedModule {
 public:
  explicit LoadedModule(HMODULE module) : module_(module) {}
  ~LoadedModule() {
    if (module_) FreeLibrary(module_);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// A path the registration can write down: a file given relative to the current folder is made
// absolute, so the server is found again from anywhere. Other names go to the loader's search.
std::string ModulePath(const std::string& given) {
  std::error_code ec;
  std::filesystem::path path(given);
  if (std::filesystem::exists(path, ec)) {
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (!ec) return absolute.lexically_normal().string();
  }
  return given;
}

}  // namespace

int RegsvrCommand(int argc, char** argv) {
  bool unregister = false, silent = false;
  const char* module = nullptr;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (IsSwitch(arg, 'u')) {
      unregister = true;
    } else if (IsSwitch(arg, 's')) {
      silent = true;
    } else if (std::strcmp(arg, "/?") == 0 || std::strcmp(arg, "-h") == 0 ||
               std::strcmp(arg, "--help") == 0) {
      Usage(stdout);
      return 0;
    } else if (LooksLikeSwitch(arg)) {
      std::fprintf(stderr, "zelhost regsvr: unknown option \"%s\".\n", arg);
      Usage(stderr);
      return kBadArguments;
    } else if (module) {
      std::fprintf(stderr, "zelhost regsvr: only one module at a time (\"%s\" and \"%s\").\n",
                   module, arg);
      return kBadArguments;
    } else {
      module = arg;
    }
  }
  if (!module || !*module) {
    std::fprintf(stderr, "zelhost regsvr: no module named.\n");
    Usage(stderr);
    return kBadArguments;
  }

  const std::string path = ModulePath(module);
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  Apartment apartment;
  LoadedModule loaded(LoadLibraryW(zel::host::Widen(path).c_str()));
  if (!loaded.get()) {
    DWORD error = GetLastError();
    std::error_code ec;
    if (path.find('/') != std::string::npos && !std::filesystem::exists(path, ec)) {
      std::fprintf(stderr, "zelhost regsvr: the module \"%s\" was not found.\n", module);
    } else if (error == ERROR_DLL_INIT_FAILED) {
      std::fprintf(stderr,
                   "zelhost regsvr: the module \"%s\" refused to load (its DllMain failed).\n",
                   module);
    } else {
      std::fprintf(stderr,
                   "zelhost regsvr: \"%s\" could not be loaded: it is missing or not a loadable "
                   "module (error %u).\n",
                   module, static_cast<unsigned>(error));
    }
    return kLoadFailed;
  }

  typedef HRESULT (*EntryPoint)();
  auto call = reinterpret_cast<EntryPoint>(GetProcAddress(loaded.get(), entry));
  if (!call) {
    std::fprintf(stderr,
                 "zelhost regsvr: \"%s\" was loaded, but the entry point %s was not found.\n",
                 module, entry);
    return kNoEntryPoint;
  }
  HRESULT hr = call();
  if (FAILED(hr)) {
    std::fprintf(stderr, "zelhost regsvr: %s in \"%s\" failed with error code 0x%08X.\n", entry,
                 module, static_cast<unsigned>(hr));
    return kCallFailed;
  }
  if (!silent) std::printf("%s in \"%s\" succeeded.\n", entry, path.c_str());
  return 0;
}
