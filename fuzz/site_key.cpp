// The site key of an address, and the placeholder expansion of the add-on's templates.
#include <atlbase.h>

#include "FuzzSupport.h"
#include "core/Helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = zel::fuzz::Units(data, size);
  bool web = false;
  CComBSTR key;
  GetSiteKey(CComBSTR(text), &web, &key);
  const char16_t* const names[] = {u"$A", u"$AB", u"$DLL", u"$", u"$FL_IS_VAULTEX"};
  const char16_t* const values[] = {u"[a]", u"[ab]", u"res://x$A", u"$$", u"none"};
  ExpandPlaceholders(text, names, values, 5);
  return 0;
}
