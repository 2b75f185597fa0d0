// A module for the tests: carries the add-on's packed resources, and a DllMain that tests observe
// and can make refuse the load.
//
// ZEL_TEST_MODULE_LOG: a file to which DllMain appends "attach" or "detach", one per line.
// ZEL_TEST_MODULE_REFUSE: when set, DllMain refuses DLL_PROCESS_ATTACH.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {
HINSTANCE givenInstance = nullptr;

void Log(const char* what) {
  if (const char* path = std::getenv("ZEL_TEST_MODULE_LOG")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", what);
      std::fclose(f);
    }
  }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE instance, DWORD reason,
                                                               LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    Log("attach");
    givenInstance = instance;
    DisableThreadLibraryCalls(instance);
    return std::getenv("ZEL_TEST_MODULE_REFUSE") ? FALSE : TRUE;
  }
  if (reason == DLL_PROCESS_DETACH) Log("detach");
  return TRUE;
}

// The instance DllMain was given.
extern "C" __attribute__((visibility("default"))) HINSTANCE ZelTestGivenInstance() {
  return givenInstance;
}

// The module as its own code finds it.
extern "C" __attribute__((visibility("default"))) HINSTANCE ZelTestOwnInstance() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ZelTestOwnInstance), &self);
  return self;
}
