// A rating reply, single or batch (the first byte), stored into the real rating cache.
#include <atlbase.h>

#include <cstdlib>

#include "FuzzSupport.h"
#include "net/Response.h"
#include "rating/RatingStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (zel::fuzz::FreshRegistry(), true);
  (void)ready;
  if (size == 0) return 0;
  const RatingReply kind = data[0] & 1 ? RatingReply::kBatch : RatingReply::kSingle;
  StoreRatings(CComBSTR(zel::fuzz::Text(data + 1, size - 1)), kind);
  // The store goes at exit before the registry's statics, which its first use made, as the
  // add-on's teardown has it go.
  static const bool stopped = (std::atexit([] { DestroyRatingStorage(); }), true);
  (void)stopped;
  // Now and then a fresh cache: its copy is saved and loaded again on the way.
  static unsigned runs = 0;
  if (++runs % 512 == 0 || GetRatingStorage()->Size() > 20000) DestroyRatingStorage();
  if (runs % 8192 == 0) zel::fuzz::FreshRegistry();
  return 0;
}
