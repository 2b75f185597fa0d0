// Addresses: parsed, resolved against a page's address, and serialised; a serialised address
// must parse back to itself.
#include "platform/dom/Url.h"

#include <cstdlib>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = zel::fuzz::Text(data, size);
  std::optional<zel::dom::Url> base = zel::dom::ParseUrl(u"http://h.example/a/b?q#f");
  std::optional<zel::dom::Url> resolved = zel::dom::ResolveUrl(*base, text);
  for (const std::optional<zel::dom::Url>& url : {zel::dom::ParseUrl(text), resolved}) {
    if (!url) continue;
    const std::u16string once = url->Serialize();
    std::optional<zel::dom::Url> again = zel::dom::ParseUrl(once);
    if (!again || again->Serialize() != once) std::abort();  // the round trip changed the address
    zel::dom::ResolveUrl(*url, u"../x/./y?z#w");
  }
  zel::dom::PercentDecode(text);
  return 0;
}
