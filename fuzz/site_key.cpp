// The site key of an address and its other readings (without user information, its origin),
// and the placeholder expansion of the add-on's templates. An address without user information
// keeps its site key.
#include <atlbase.h>
#include <zel/text.h>

#include <cstdlib>

#include "FuzzSupport.h"
#include "core/Helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zel::OleString text = zel::fuzz::Units(data, size);
  bool web = false;
  CComBSTR key;
  GetSiteKey(CComBSTR(text), &web, &key);
  const zel::OleString without = WithoutUserInfo(text);
  if (without != WithoutUserInfo(without)) std::abort();
  if (web) {
    CComBSTR again;
    GetSiteKey(CComBSTR(without), nullptr, &again);
    if (again.View() != key.View()) std::abort();
  }
  WebOrigin(text);
  const OLECHAR* const names[] = {ZT("$A"), ZT("$AB"), ZT("$DLL"), ZT("$"), ZT("$FL_IS_VAULTEX")};
  const OLECHAR* const values[] = {ZT("[a]"), ZT("[ab]"), ZT("res://x$A"), ZT("$$"), ZT("none")};
  ExpandPlaceholders(text, names, values, 5);
  return 0;
}
