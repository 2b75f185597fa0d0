// The add-on module for tests that load it for real: where the build puts it, and its
// registration into the test's registry as an installer does it.
#pragma once
#include <objbase.h>
#include <windows.h>
#include <zel/text.h>

#include <string>

#include "support/TestModules.h"

inline zel::OleString AddonModulePath() { return TestModulePath("qndLumvexIE.so"); }

// A GUID in registry form, "{...}".
inline zel::OleString GuidText(REFGUID g) {
  OLECHAR text[39];
  StringFromGUID2(g, text, 39);
  return text;
}

// Loads the module and runs its DllRegisterServer, as regsvr32 does.
inline HRESULT RegisterAddonModule() {
  ModuleOwner module(LoadLibraryW(AddonModulePath().c_str()));
  if (!module.get()) return HRESULT_FROM_WIN32(GetLastError());
  auto entry = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module.get(), "DllRegisterServer"));
  return entry ? entry() : E_NOINTERFACE;
}
