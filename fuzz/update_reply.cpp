// An update reply (release notes and search rules) applied to the real rules store, which saves
// and loads the rules it took.
#include <atlbase.h>

#include <cstdlib>

#include "FuzzSupport.h"
#include "net/Response.h"
#include "rules/SearchRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (zel::fuzz::FreshRegistry(), true);
  (void)ready;
  ApplyUpdateReply(CComBSTR(zel::fuzz::Text(data, size)), nullptr);
  // The store goes at exit before the registry's statics, which its first use made, as the
  // add-on's teardown has it go.
  static const bool stopped = (std::atexit([] { DestroySearchRules(); }), true);
  (void)stopped;
  static unsigned runs = 0;
  if (++runs % 1024 == 0) {
    DestroySearchRules();
    zel::fuzz::FreshRegistry();
  }
  return 0;
}
