// Shared by the module, resource and ini-file code of the kernel piece.
#pragma once
#include <windows.h>
#include <zelresource.h>

#include <string>

// A path from the caller's UTF-16 text: UTF-8, with each backslash turned into "/". Empty for a
// null or unconvertible text.
std::string ZelNativePath(LPCWSTR path);

// The packed resources of a loaded module (null: the executable), or null when the module is
// unknown or carries none. Valid while the module stays loaded. Sets no last error.
const ZEL_RESOURCE_DIRECTORY* ZelModuleResourceDirectory(HMODULE module);
