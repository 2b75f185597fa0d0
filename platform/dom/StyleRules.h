// The rules of a tree's style elements as the box model reads them: selectors of type, id and
// class, joined by the descendant combinator; a selector with anything else (pseudo-classes,
// attributes, other combinators) and at-rules are passed over. With them, the declarations of a
// rule or a style attribute, which scripts read and write too. Internal to the platform.
#pragma once

#include <zel/text.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Node.h"

namespace zel::dom {

bool IsCssBlank(OLECHAR c);
// The non-empty pieces of s between characters for which at is true.
std::vector<zel::OleStringView> SplitCss(zel::OleStringView s, bool (*at)(OLECHAR));

// The declarations of a style attribute or a rule, in order.
using Declarations = std::vector<std::pair<zel::OleString, zel::OleString>>;
Declarations ParseStyle(zel::OleStringView text);
zel::OleString SerializeStyle(const Declarations& declarations);

class StyleRules {
 public:
  // The rules of the style elements in root's tree, in document order.
  static StyleRules Of(Node* root);
  // Adds the rules of one style sheet's text after those there are.
  void Add(zel::OleStringView css);

  // The cascaded values of node's properties by CSS name: the style attribute's over the
  // sheets', an !important one over any other, then the more specific, then the later rule.
  using Values = std::unordered_map<zel::OleString, zel::OleString>;
  Values Cascade(const Node& node) const;

 private:
  struct Compound {
    zel::OleString tag;  // empty for any
    zel::OleString id;
    std::vector<zel::OleString> classes;
  };
  struct Selector {
    std::vector<Compound> compounds;  // outermost first
    int specificity = 0;
    size_t rule = 0;
  };
  struct Rule {
    std::vector<std::pair<zel::OleString, zel::OleString>> declarations;
    std::vector<bool> important;
  };

  static bool Matches(const Compound& c, const Node& n);
  static bool Matches(const Selector& s, const Node& n);

  std::vector<Rule> rules_;
  // Selectors by the key of their last compound: "#id", ".class", the tag or "*".
  std::unordered_map<zel::OleString, std::vector<Selector>> selectors_;
};

}  // namespace zel::dom
