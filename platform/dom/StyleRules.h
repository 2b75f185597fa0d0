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

bool IsCssBlank(char16_t c);
// The non-empty pieces of s between characters for which at is true.
std::vector<std::u16string_view> SplitCss(std::u16string_view s, bool (*at)(char16_t));

class StyleRules {
 public:
  // The rules of the style elements in root's tree, in document order.
  static StyleRules Of(Node* root);
  // Adds the rules of one style sheet's text after those there are.
  void Add(std::u16string_view css);

  // The cascaded values of node's properties by CSS name: the style attribute's over the
  // sheets', an !important one over any other, then the more specific, then the later rule.
  using Values = std::unordered_map<std::u16string, std::u16string>;
  Values Cascade(const Node& node) const;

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
