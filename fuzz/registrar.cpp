// A registrar script, registered and unregistered again in a registry of the target's own.
#include <statreg.h>
#include <zel/text.h>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (zel::fuzz::FreshRegistry(), true);
  (void)ready;
  zel::OleString script = zel::fuzz::Text(data, size);
  CRegObject registrar;
  registrar.AddReplacement(ZT("MODULE"), ZT("/opt/zel/qndLumvexIE.so"));
  registrar.AddReplacement(ZT("CLSID"), ZT("{8A2B3C4D-1111-2222-3333-444455556666}"));
  registrar.StringRegister(script.c_str());
  registrar.StringUnregister(script.c_str());
  static unsigned runs = 0;
  if (++runs % 2048 == 0) zel::fuzz::FreshRegistry();
  return 0;
}
