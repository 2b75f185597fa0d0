// The box model of <zel/script.h>: where an element sits and how big it is. Internal to the
// platform.
#pragma once
#include <windows.h>
#include <zel/text.h>

#include <memory>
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

// The element's box in view coordinates; empty when it is not shown. Lays out the tree for
// this one answer.
Box BoxOf(Node* node);

class Layout;

// The box model of one document's tree, kept between reads: what a read works out stays until
// a change of the tree makes it stale, so that reads between two changes cost little, and a
// change costs what it touches (the changed element's content, its ancestors' flows) rather
// than a layout of the whole page. The document tells of every change as it happens.
class LayoutCache {
 public:
  LayoutCache();
  ~LayoutCache();
  LayoutCache(const LayoutCache&) = delete;
  LayoutCache& operator=(const LayoutCache&) = delete;

  // As BoxOf(node), for a node of root's tree.
  Box BoxOf(Node* root, Node* node);

  // target's attributes or children changed; anything inside it may have.
  void Changed(Node* target);
  void AttributeChanged(Node* element, zel::OleStringView name);
  // roots (with what is inside them) were put into the tree.
  void Inserted(const std::vector<Node*>& roots);
  // The children of parent are about to be removed.
  void Removing(Node* parent);
  // node is about to leave its parent.
  void Leaving(Node* node);

 private:
  // Forgets what was worked out inside node and what its ancestors' flows made of it.
  void Stale(Node* node);

  std::unique_ptr<Layout> layout_;
  size_t cap_ = 0;
};

// The value of property (a CSS name, "background-color") in node's style attribute, or empty.
zel::OleString StyleProperty(const Node& node, zel::OleStringView property);

}  // namespace zel::dom
