// Shared by the module, resource, ini-file and mutex code of the kernel piece.
#pragma once
#include <windows.h>
#include <zelresource.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Fd.h"

// A path from the caller's UTF-16 text: UTF-8, with each backslash turned into "/". Empty for a
// null or unconvertible text.
std::string ZelNativePath(LPCWSTR path);

// The packed resources of a loaded module (null: the executable), or null when the module is
// unknown or carries none. Valid while the module stays loaded. Sets no last error.
const ZEL_RESOURCE_DIRECTORY* ZelModuleResourceDirectory(HMODULE module);

// The largest file LoadLibraryExW reads as data, and the largest image it lays out of one. A
// module's resources take a few megabytes; a path that a web page names must not make the
// browser read or allocate without end.
inline constexpr size_t kMaxDataFileBytes = size_t{256} << 20;

// A shared object read as data: its loadable segments laid out at their offsets from the start
// of memory, with the relocations that a resource table's pointers need applied.
struct ZelDataImage {
  std::vector<uint64_t> words;  // the image, 8-byte aligned
  size_t size = 0;              // its size in bytes
  // The packed resources when the object carries a table whose every pointer stays inside the
  // image, else null.
  const ZEL_RESOURCE_DIRECTORY* resources = nullptr;
};

// Lays file out (an ELF shared object of this machine) into image. False for anything else.
// None of its code runs.
bool ZelLayOutDataImage(std::string_view file, ZelDataImage* image);

// The bytes of the regular file at path, at most kMaxDataFileBytes: ERROR_SUCCESS,
// ERROR_MOD_NOT_FOUND when it cannot be opened, ERROR_BAD_EXE_FORMAT when it is not a regular
// file or too large. Opening never waits (a FIFO is refused, not read).
DWORD ZelReadDataFile(const std::string& path, std::string* bytes);
