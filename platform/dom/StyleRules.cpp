#include "StyleRules.h"

#include <zel/text.h>

#include <tuple>

namespace zel::dom {
namespace {

zel::OleStringView Trim(zel::OleStringView s) {
  while (!s.empty() && IsCssBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsCssBlank(s.back())) s.remove_suffix(1);
  return s;
}

zel::OleString WithoutComments(zel::OleStringView css) {
  zel::OleString out;
  for (size_t i = 0; i < css.size();) {
    if (css.substr(i, 2) == ZT("/*")) {
      size_t end = css.find(ZT("*/"), i + 2);
      if (end == zel::OleStringView::npos) break;
      i = end + 2;
      out.push_back(ZT(' '));
      continue;
    }
    out.push_back(css[i++]);
  }
  return out;
}

// The value without a trailing "!important", and whether it had one.
std::pair<zel::OleString, bool> SplitImportant(zel::OleStringView value) {
  size_t bang = value.rfind(ZT('!'));
  if (bang != zel::OleStringView::npos &&
      AsciiLower(Trim(value.substr(bang + 1))) == ZT("important"))
    return {zel::OleString(Trim(value.substr(0, bang))), true};
  return {zel::OleString(value), false};
}

}  // namespace

bool IsCssBlank(OLECHAR c) {
  return c == ZT(' ') || c == ZT('\t') || c == ZT('\n') || c == ZT('\r') || c == ZT('\f');
}

std::vector<zel::OleStringView> SplitCss(zel::OleStringView s, bool (*at)(OLECHAR)) {
  std::vector<zel::OleStringView> out;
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
    if (n->IsHtml(ZT("style"))) rules.Add(TextContent(*n));
    return true;
  });
  return rules;
}

void StyleRules::Add(zel::OleStringView text) {
  const zel::OleString css = WithoutComments(text);
  size_t i = 0;
  while (i < css.size()) {
    size_t open = css.find(ZT('{'), i);
    if (open == zel::OleString::npos) break;
    zel::OleStringView prelude = Trim(zel::OleStringView(css).substr(i, open - i));
    // The block ends at its matching brace (an at-rule's block holds rules of its own).
    size_t close = open + 1;
    for (int depth = 1; close < css.size(); ++close) {
      if (css[close] == ZT('{')) ++depth;
      if (css[close] == ZT('}') && --depth == 0) break;
    }
    zel::OleStringView body = zel::OleStringView(css).substr(open + 1, close - open - 1);
    i = close + 1;
    if (prelude.empty() || prelude.front() == ZT('@')) continue;
    Rule rule;
    for (auto& [name, value] : ParseStyle(body)) {
      auto [plain, important] = SplitImportant(value);
      rule.declarations.emplace_back(name, std::move(plain));
      rule.important.push_back(important);
    }
    bool used = false;
    for (zel::OleStringView one : SplitCss(prelude, [](OLECHAR c) { return c == ZT(','); })) {
      Selector s;
      s.rule = rules_.size();
      bool ok = !Trim(one).empty();
      for (zel::OleStringView word : SplitCss(one, IsCssBlank)) {
        if (word.find_first_of(ZT(">+~[]:()\"'\\")) != zel::OleStringView::npos) ok = false;
        if (!ok) break;
        Compound c;
        size_t k = word.find_first_of(ZT("#."));
        zel::OleStringView tag = word.substr(0, k);
        if (tag != ZT("*")) c.tag = AsciiLower(tag);
        s.specificity += c.tag.empty() ? 0 : 1;
        while (k != zel::OleStringView::npos) {
          size_t next = word.find_first_of(ZT("#."), k + 1);
          zel::OleStringView name =
              word.substr(k + 1, next == word.npos ? word.npos : next - k - 1);
          if (name.empty()) ok = false;
          if (word[k] == ZT('#')) {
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
      zel::OleString key = !last.id.empty()        ? ZT("#") + last.id
                           : !last.classes.empty() ? ZT(".") + last.classes.front()
                           : !last.tag.empty()     ? last.tag
                                                   : ZT("*");
      selectors_[key].push_back(std::move(s));
      used = true;
    }
    if (used) rules_.push_back(std::move(rule));
  }
}

bool StyleRules::Matches(const Compound& c, const Node& n) {
  if (n.kind != NodeKind::kElement) return false;
  if (!c.tag.empty() && AsciiLower(n.name) != c.tag) return false;
  if (!c.id.empty() && n.AttributeText(ZT("id")) != c.id) return false;
  if (c.classes.empty()) return true;
  const zel::OleString classes = n.AttributeText(ZT("class"));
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
  std::unordered_map<zel::OleString, Rank> ranks;
  auto offer = [&](const zel::OleString& name, const Rank& rank, const zel::OleString& v) {
    auto [at, made] = ranks.try_emplace(name, rank);
    if (!made && !(rank > at->second)) return;
    at->second = rank;
    values[name] = v;
  };
  if (!selectors_.empty()) {
    std::vector<zel::OleString> keys{ZT("*"), AsciiLower(node.name)};
    if (node.HasAttribute(ZT("id"))) keys.push_back(ZT("#") + node.AttributeText(ZT("id")));
    const zel::OleString classes = node.AttributeText(ZT("class"));
    for (auto c : SplitCss(classes, IsCssBlank)) {
      zel::OleString key = ZT(".") + zel::OleString(c);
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
  if (node.HasAttribute(ZT("style"))) {
    for (auto& [n, v] : ParseStyle(node.AttributeText(ZT("style")))) {
      auto [plain, important] = SplitImportant(v);
      offer(n, {important, true, 0, 0}, plain);
    }
  }
  return values;
}

Declarations ParseStyle(zel::OleStringView text) {
  Declarations out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find(ZT(';'), i);
    if (end == zel::OleStringView::npos) end = text.size();
    zel::OleStringView decl = text.substr(i, end - i);
    size_t colon = decl.find(ZT(':'));
    if (colon != zel::OleStringView::npos) {
      zel::OleString name = AsciiLower(Trim(decl.substr(0, colon)));
      zel::OleString value(Trim(decl.substr(colon + 1)));
      if (!name.empty()) {
        bool replaced = false;
        for (auto& [n, v] : out)
          if (n == name) v = value, replaced = true;
        if (!replaced) out.emplace_back(std::move(name), std::move(value));
      }
    }
    i = end + 1;
  }
  return out;
}

zel::OleString SerializeStyle(const Declarations& declarations) {
  zel::OleString out;
  for (auto& [n, v] : declarations) {
    if (!out.empty()) out += ZT(" ");
    out += n + ZT(": ") + v + ZT(";");
  }
  return out;
}

}  // namespace zel::dom
