// Addresses: parsed, resolved against a page's address, and serialised; a serialised address
// must parse back to itself.
#include "platform/dom/Url.h"

#include <zel/text.h>

#include <cstdlib>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zel::OleString text = zel::fuzz::Text(data, size);
  std::optional<zel::dom::Url> base = zel::dom::ParseUrl(ZT("http://h.example/a/b?q#f"));
  std::optional<zel::dom::Url> resolved = zel::dom::ResolveUrl(*base, text);
  for (const std::optional<zel::dom::Url>& url : {zel::dom::ParseUrl(text), resolved}) {
    if (!url) continue;
    const zel::OleString once = url->Serialize();
    std::optional<zel::dom::Url> again = zel::dom::ParseUrl(once);
    if (!again || again->Serialize() != once) std::abort();  // the round trip changed the address
    zel::dom::ResolveUrl(*url, ZT("../x/./y?z#w"));
  }
  zel::dom::PercentDecode(text);
  return 0;
}
