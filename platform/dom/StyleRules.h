// The rules of a tree's style elements as the box model reads them: selectors of type, id and
// class, joined by the descendant combinator; a selector with anything else (pseudo-classes,
// attributes, other combinators) and at-rules are passed over. Internal to the platform.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Node.h"

namespace zel::dom {

class StyleRules {
 public:
  // The rules of the style elements in root's tree, in document order.
  static StyleRules Of(Node* root);
  // Adds the rules of one style sheet's text after those there are.
  void Add(std::u16string_view css);

  // The cascaded value of property (a CSS name) for node: the style attribute's over the
  // sheets', an !important one over any other, then the more specific, then the later rule.
  // Empty when nothing sets it.
  std::u16string Property(const Node& node, std::u16string_view property) const;

 private:
  struct Compound {
    std::u16string tag;  // empty for any
    std::u16string id;
    std::vector<std::u16string> classes;
  };
  struct Selector {
    std::vector<Compound> compounds;  // outermost first
    int specificity = 0;
    size_t rule = 0;
  };
  struct Rule {
    std::vector<std::pair<std::u16string, std::u16string>> declarations;
    std::vector<bool> important;
  };

  static bool Matches(const Compound& c, const Node& n);
  static bool Matches(const Selector& s, const Node& n);

  std::vector<Rule> rules_;
  // Selectors by the key of their last compound: "#id", ".class", the tag or "*".
  std::unordered_map<std::u16string, std::vector<Selector>> selectors_;
};

}  // namespace zel::dom
