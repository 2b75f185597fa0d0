// What the fuzz targets share: a registry of their own in a temporary folder, and texts made of
// the input.
#pragma once
#include <stdlib.h>
#include <winreg.h>
#include <zel/registry.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zel::fuzz {

inline std::string_view Bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input read as UTF-8 (invalid bytes become U+FFFD), as the add-on gets text from a reply.
inline zel::OleString Text(const uint8_t* data, size_t size) { return Utf16(Bytes(data, size)); }

// The input taken two bytes at a time as UTF-16 code units, lone surrogates and all.
inline zel::OleString Units(const uint8_t* data, size_t size) {
  zel::OleString out;
  for (size_t i = 0; i + 1 < size; i += 2)
    out.push_back(static_cast<OLECHAR>(data[i] | data[i + 1] << 8));
  return out;
}

// A folder of this process's own under the temporary directory, removed at exit.
inline const std::string& ScratchFolder() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-fuzz-XXXXXX").string();
    auto* made = new std::string(mkdtemp(pattern.data()) ? pattern : std::string());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchFolder(), ignored);
    });
    return made;
  }();
  return *folder;
}

// Points the registry at a new, empty database; the one before is closed and removed. Targets
// that write call it now and then, so that the database stays small.
inline void FreshRegistry() {
  static int generation = 0;
  ZelRegistryClose();
  const std::string old = ScratchFolder() + "/registry" + std::to_string(generation) + ".db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(old + suffix);
  ++generation;
  setenv("ZEL_REGISTRY",
         (ScratchFolder() + "/registry" + std::to_string(generation) + ".db").c_str(), 1);
}

}  // namespace zel::fuzz
