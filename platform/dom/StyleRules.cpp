/*
 * Gathers the rules of a page's style elements and works out which declared values apply to an
 * element. Of passes the text of each style element to Add, which cuts it into rules and files
 * every usable selector under a key taken from its last compound. Cascade looks up just the keys a
 * node could satisfy, confirms each candidate with Matches and lets the declarations compete by
 * rank, the style attribute last. Selectors refer to their rule by its index in rules_, which
 * doubles as source order, so rules may only be appended.
 */
#include "StyleRules.h"

#include <tuple>

#include "ScriptLayout.h"

namespace zel::dom {
namespace {

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsCssBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsCssBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::u16string WithoutComments(std::u16string_view css) {
  std::u16string out;
  for (size_t i = 0; i < css.size();) {
    if (css.substr(i, 2) == u"/*") {
      size_t end = css.find(u"*/", i + 2);
      if (end == std::u16string_view::npos) break;
      i = end + 2;
      out.push_back(u' ');
      continue;
    }
    out.push_back(css[i++]);
  }
  return out;
}

// The value without a trailing "!important", and whether it had one.
std::pair<std::u16string, bool> SplitImportant(std::u16string_view value) {
  // Blanks around the word and its case do not matter: "red ! Important" splits into "red" and
  // true.
  size_t bang = value.rfind(u'!');
  if (bang != std::u16string_view::npos && AsciiLower(Trim(value.substr(bang + 1))) == u"important")
    return {std::u16string(Trim(value.substr(0, bang))), true};
  return {std::u16string(value), false};
}

}  // namespace

bool IsCssBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Runs of separators yield no empty pieces, so "a,,b" gives two. The pieces are views into s,
// which must outlive them.
std::vector<std::u16string_view> SplitCss(std::u16string_view s, bool (*at)(char16_t)) {
  std::vector<std::u16string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && at(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !at(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

StyleRules StyleRules::Of(Node* root) {
  StyleRules rules;
  Walk(root, [&](Node* n) {
    if (n->IsHtml(u"style")) rules.Add(TextContent(*n));
    return true;
  });
  return rules;
}

void StyleRules::Add(std::u16string_view text) {
  // prelude, body and the words below are views into this local string, so whatever goes into
  // rules_ or selectors_ has to be copied.
  const std::u16string css = WithoutComments(text);
  size_t i = 0;
  while (i < css.size()) {
    size_t open = css.find(u'{', i);
    if (open == std::u16string::npos) break;
    std::u16string_view prelude = Trim(std::u16string_view(css).substr(i, open - i));
    // The block ends at its matching brace (an at-rule's block holds rules of its own).
    size_t close = open + 1;
    // For "@media x{a{b:c}}" the depth goes 1, 2, 1, 0, so the block is taken whole. If the
    // closing brace is missing, the body runs to the end of the text and the outer loop stops.
    for (int depth = 1; close < css.size(); ++close) {
      if (css[close] == u'{') ++depth;
      if (css[close] == u'}' && --depth == 0) break;
    }
    std::u16string_view body = std::u16string_view(css).substr(open + 1, close - open - 1);
    i = close + 1;
    if (prelude.empty() || prelude.front() == u'@') continue;
    Rule rule;
    for (auto& [name, value] : ParseStyle(body)) {
      auto [plain, important] = SplitImportant(value);
      rule.declarations.emplace_back(name, std::move(plain));
      // Kept in step with declarations, since Cascade reads both with the same index.
      rule.important.push_back(important);
    }
    bool used = false;
    for (std::u16string_view one : SplitCss(prelude, [](char16_t c) { return c == u','; })) {
      Selector s;
      // The index this rule will have once it is pushed after the loop. If no selector is usable
      // the rule is not pushed and the next one takes the index.
      s.rule = rules_.size();
      bool ok = !Trim(one).empty();
      for (std::u16string_view word : SplitCss(one, IsCssBlank)) {
        // Only tags, ids, classes and the descendant blank are supported. Anything else discards
        // this one selector; others in the comma list still count.
        if (word.find_first_of(u">+~[]:()\"'\\") != std::u16string_view::npos) ok = false;
        if (!ok) break;
        Compound c;
        size_t k = word.find_first_of(u"#.");
        std::u16string_view tag = word.substr(0, k);
        if (tag != u"*") c.tag = AsciiLower(tag);
        // "div.a#b" scores 1 + 100 + 10000 = 10101, and "ul li.on" scores 1 + 1 + 100 = 102.
        s.specificity += c.tag.empty() ? 0 : 1;
        while (k != std::u16string_view::npos) {
          size_t next = word.find_first_of(u"#.", k + 1);
          std::u16string_view name =
              word.substr(k + 1, next == word.npos ? word.npos : next - k - 1);
          if (name.empty()) ok = false;
          if (word[k] == u'#') {
            c.id = name;
            s.specificity += 10000;
          } else {
            c.classes.emplace_back(name);
            s.specificity += 100;
          }
          k = next;
        }
        s.compounds.push_back(std::move(c));
      }
      if (!ok || s.compounds.empty()) continue;
      const Compound& last = s.compounds.back();
      // Filed once, under the narrowest part of the last compound: "ul li.on" goes under ".on".
      // The key must be built before s is moved, because last refers into it.
      std::u16string key = !last.id.empty()        ? u"#" + last.id
                           : !last.classes.empty() ? u"." + last.classes.front()
                           : !last.tag.empty()     ? last.tag
                                                   : u"*";
      selectors_[key].push_back(std::move(s));
      used = true;
    }
    if (used) rules_.push_back(std::move(rule));
  }
}

// Tags are compared in lower case, ids and classes exactly. Each wanted class must be present, in
// any order.
bool StyleRules::Matches(const Compound& c, const Node& n) {
  if (n.kind != NodeKind::kElement) return false;
  if (!c.tag.empty() && AsciiLower(n.name) != c.tag) return false;
  if (!c.id.empty() && n.AttributeText(u"id") != c.id) return false;
  if (c.classes.empty()) return true;
  const std::u16string classes = n.AttributeText(u"class");
  const auto have = SplitCss(classes, IsCssBlank);
  for (auto& want : c.classes) {
    bool found = false;
    for (auto h : have) found = found || h == want;
    if (!found) return false;
  }
  return true;
}

bool StyleRules::Matches(const Selector& s, const Node& n) {
  if (!Matches(s.compounds.back(), n)) return false;
  const Node* at = &n;
  // Goes from right to left, taking the nearest ancestor that fits each compound. No backtracking
  // is needed, since the nearest one leaves the most ancestors for the compounds still to come.
  for (size_t k = s.compounds.size() - 1; k-- > 0;) {
    do at = at->parent;
    while (at && !Matches(s.compounds[k], *at));
    if (!at) return false;
  }
  return true;
}

StyleRules::Values StyleRules::Cascade(const Node& node) const {
  Values values;
  if (node.kind != NodeKind::kElement) return values;
  // (important, from the style attribute, specificity, rule): the greatest wins.
  using Rank = std::tuple<bool, bool, int, size_t>;
  // Fields are compared from left to right. An ordinary style attribute, (false, true, 0, 0),
  // beats a selector of specificity 10101 but loses to any important declaration from a rule. With
  // equal specificity the later rule wins.
  std::unordered_map<std::u16string, Rank> ranks;
  auto offer = [&](const std::u16string& name, const Rank& rank, const std::u16string& v) {
    auto [at, made] = ranks.try_emplace(name, rank);
    if (!made && !(rank > at->second)) return;
    at->second = rank;
    values[name] = v;
  };
  if (!selectors_.empty()) {
    std::vector<std::u16string> keys{u"*", AsciiLower(node.name)};
    if (node.HasAttribute(u"id")) keys.push_back(u"#" + node.AttributeText(u"id"));
    const std::u16string classes = node.AttributeText(u"class");
    for (auto c : SplitCss(classes, IsCssBlank)) {
      std::u16string key = u"." + std::u16string(c);
      // A class repeated in the attribute would otherwise have its selectors tested twice.
      bool seen = false;
      for (auto& k : keys) seen = seen || k == key;
      if (!seen) keys.push_back(std::move(key));
    }
    for (auto& key : keys) {
      auto found = selectors_.find(key);
      if (found == selectors_.end()) continue;
      for (const Selector& s : found->second) {
        if (!Matches(s, node)) continue;
        const Rule& rule = rules_[s.rule];
        for (size_t d = 0; d < rule.declarations.size(); ++d)
          offer(rule.declarations[d].first, {rule.important[d], false, s.specificity, s.rule},
                rule.declarations[d].second);
      }
    }
  }
  if (node.HasAttribute(u"style")) {
    for (auto& [n, v] : ParseStyle(node.AttributeText(u"style"))) {
      auto [plain, important] = SplitImportant(v);
      // Specificity and rule can be 0, because the second field already sets the attribute apart
      // from the rules.
      offer(n, {important, true, 0, 0}, plain);
    }
  }
  return values;
}

}  // namespace zel::dom
