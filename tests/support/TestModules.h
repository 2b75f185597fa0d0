// The modules built for tests (the add-on's packed resources in zel_testresources, broken
// resources in zel_testbadresources), and an owner that frees a loaded module.
#pragma once
#include <windows.h>
#include <zel/text.h>

#include <filesystem>
#include <string>
#include <utility>

#include "support/Process.h"
#include "support/Text.h"

// The build puts the test modules beside the test and benchmark programs. They are named here as
// this platform's modules are ("zel_testresources.so"); a Windows program finds the .dll.
inline zel::OleString TestModulePath(const char* fileName) {
  std::filesystem::path file = std::filesystem::path(SelfExe()).parent_path() / fileName;
#if defined(_WIN32)
  if (file.extension() == ".so") file.replace_extension(".dll");
#endif
  return Widen(file.string());
}

// FreeLibrary on destruction.
class ModuleOwner {
 public:
  explicit ModuleOwner(HMODULE module = nullptr) : module_(module) {}
  ModuleOwner(ModuleOwner&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
  ModuleOwner& operator=(ModuleOwner&& other) noexcept {
    std::swap(module_, other.module_);
    return *this;
  }
  ~ModuleOwner() {
    if (module_) FreeLibrary(module_);
  }
  HMODULE get() const { return module_; }
  HMODULE release() { return std::exchange(module_, nullptr); }

 private:
  HMODULE module_;
};
