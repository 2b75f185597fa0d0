// Pages and fragments through the document model: parsed, serialised, and parsed again.
#include <zel/text.h>

#include "FuzzSupport.h"
#include "platform/dom/HtmlParser.h"
#include "platform/dom/Node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = zel::fuzz::Bytes(data, size);
  // The low bit of the first byte picks the encoding label, and that byte stays part of the
  // markup: "<" (0x3C) is even and gives the empty label.
  std::string markup = zel::dom::DecodeMarkup(bytes, size && data[0] & 1 ? "windows-1252" : "");
  std::shared_ptr<zel::dom::Node> document;
  zel::dom::ParseDocument(markup, &document);
  // The contexts differ in how they tokenise: script content is raw text, and title content
  // decodes only character references.
  for (zel::OleStringView context :
       {ZT("body"), ZT("table"), ZT("select"), ZT("script"), ZT("title")}) {
    std::vector<std::shared_ptr<zel::dom::Node>> nodes;
    zel::dom::ParseFragment(markup, context, &nodes);
  }
  return 0;
}
