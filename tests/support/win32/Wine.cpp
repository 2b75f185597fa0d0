/*
 * Detects Wine by an ntdll.dll export that Windows lacks, looked up once.
 */
#include "support/Wine.h"

#include <windows.h>

namespace zel::test {

bool UnderWine() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(ZT("ntdll.dll")), "wine_get_version") != nullptr;
  return wine;
}

}  // namespace zel::test
