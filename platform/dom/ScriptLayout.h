// The box model of <zel/script.h>: where an element sits and how big it is. Internal to the
// platform.
#pragma once
#include <windows.h>
#include <zel/text.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Node.h"

namespace zel::dom {

struct Box {
  LONG x = 0;
  LONG y = 0;
  LONG width = 0;
  LONG height = 0;
};

// The element's box in view coordinates; empty when it is not shown.
Box BoxOf(Node* node);

// The value of property (a CSS name, "background-color") in node's style attribute, or empty.
zel::OleString StyleProperty(const Node& node, zel::OleStringView property);

}  // namespace zel::dom
