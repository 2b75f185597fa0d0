// A page's own style sheets and style attributes through the box model: every element's box, as
// a page script asking offsetWidth of each would have it.
#include "FuzzSupport.h"
#include "platform/dom/HtmlParser.h"
#include "platform/dom/Node.h"
#include "platform/dom/ScriptLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each box lays out the whole tree again: a few dozen elements are plenty.
  constexpr int kBoxes = 48;
  std::string markup = zel::dom::DecodeMarkup(zel::fuzz::Bytes(data, size), "");
  std::shared_ptr<zel::dom::Node> document;
  zel::dom::ParseDocument(markup, &document);
  if (!document) return 0;
  int left = kBoxes;
  zel::dom::Walk(document.get(), [&](zel::dom::Node* n) {
    if (n->kind != zel::dom::NodeKind::kElement) return true;
    zel::dom::BoxOf(n);
    return --left > 0;
  });
  return 0;
}
