// Markup read as plain without gumbo must give exactly the nodes gumbo gives it, in every
// context the reader takes; markup it refuses goes to gumbo and is not compared.
#include <zel/text.h>
#include <zel/utf.h>

#include <cstdlib>

#include "FuzzSupport.h"
#include "platform/dom/HtmlParser.h"
#include "platform/dom/Node.h"

namespace {

// Both serialisations of each root, and how many nodes there are.
zel::OleString Shape(const std::vector<std::shared_ptr<zel::dom::Node>>& nodes) {
  zel::OleString out;
  size_t count = 0;
  for (const auto& n : nodes) {
    zel::dom::SerializeNode(*n, &out);
    out += ZT("|");
    zel::dom::SerializeNode(*n, &out, zel::dom::SerializeStyle::kLegacy);
    out += ZT("]");
    zel::dom::Walk(n.get(), [&](zel::dom::Node*) { return ++count; });
  }
  return out + zel::Utf16(std::to_string(count));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zel::OleString markup = zel::fuzz::Text(data, size);
  for (zel::OleStringView context : {ZT("div"), ZT("td"), ZT("a"), ZT("table")}) {
    std::vector<std::shared_ptr<zel::dom::Node>> plain, parsed;
    if (!zel::dom::ParsePlainFragment(markup, context, &plain)) continue;
    if (zel::dom::ParseFragment(zel::Utf8(markup), context, &parsed) != zel::dom::ParseResult::kOk)
      std::abort();                                   // plain markup that gumbo refuses
    if (Shape(plain) != Shape(parsed)) std::abort();  // not the nodes gumbo makes
  }
  return 0;
}
