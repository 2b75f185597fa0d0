// Platform extension: keeps the module loaded (DllCanUnloadNow gives S_FALSE) while something
// outside its objects, such as a thread or a request handler of its own, still runs its code.
#pragma once
#include <atlcom.h>

inline void ZelAtlModuleLock() { _AtlModuleLock(); }
inline void ZelAtlModuleUnlock() { _AtlModuleUnlock(); }
