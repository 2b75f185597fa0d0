// The site key of an address, and the placeholder expansion of the add-on's templates.
#include <atlbase.h>
#include <zel/text.h>

#include "FuzzSupport.h"
#include "core/Helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zel::OleString text = zel::fuzz::Units(data, size);
  bool web = false;
  CComBSTR key;
  GetSiteKey(CComBSTR(text), &web, &key);
  const OLECHAR* const names[] = {ZT("$A"), ZT("$AB"), ZT("$DLL"), ZT("$"), ZT("$FL_IS_VAULTEX")};
  const OLECHAR* const values[] = {ZT("[a]"), ZT("[ab]"), ZT("res://x$A"), ZT("$$"), ZT("none")};
  ExpandPlaceholders(text, names, values, 5);
  return 0;
}
