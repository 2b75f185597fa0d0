// A file read as a module's data (res:// addresses): laid out, and every resource of the table
// it carries read whole.
#include "FuzzSupport.h"
#include "platform/kernel/ModuleInternal.h"

// Where the sum of what was read goes, so that the reads are not optimised away.
volatile unsigned readSum;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZelDataImage image;
  if (!ZelLayOutDataImage(zel::fuzz::Bytes(data, size), &image) || !image.resources) return 0;
  unsigned sum = 0;
  const ZEL_RESOURCE_DIRECTORY* dir = image.resources;
  for (DWORD i = 0; i < dir->count; ++i) {
    const ZEL_RESOURCE_ENTRY& e = dir->entries[i];
    for (const WCHAR* t : {e.typeName, e.name})
      for (; t && *t; ++t) sum += *t;
    for (DWORD k = 0; k < e.size; ++k) sum += e.data[k];
  }
  readSum = sum;
  return 0;
}
