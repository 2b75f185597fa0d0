#include "ScriptLayout.h"

#include <zel/script.h>

#include <algorithm>
#include <cstdlib>

#include "StyleRules.h"

namespace zel::dom {
namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

std::u16string Trim(std::u16string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && IsBlank(s[a])) ++a;
  while (b > a && IsBlank(s[b - 1])) --b;
  return std::u16string(s.substr(a, b - a));
}

bool IsInline(const Node& n) {
  static constexpr std::u16string_view kInline[] = {
      u"a", u"span", u"img", u"input",  u"button", u"select", u"textarea", u"label",
      u"b", u"i",    u"em",  u"strong", u"small",  u"font",   u"code",     u"br"};
  if (n.ns != Namespace::kHtml) return true;
  for (auto t : kInline)
    if (n.name == t) return true;
  return false;
}

// A length in px; a percentage of whole; nothing for auto or anything else.
std::optional<LONG> Length(std::u16string_view text, LONG whole) {
  std::string s;
  for (char16_t c : Trim(text)) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str()) return std::nullopt;
  std::string unit(end);
  if (unit == "px" || (unit.empty() && v == 0)) return static_cast<LONG>(v);
  if (unit == "%") return static_cast<LONG>(v * whole / 100);
  return std::nullopt;
}

bool InRun(const Node& n) { return n.kind == NodeKind::kText || IsInline(n); }

// The rough layout of one tree, with the rules of its style sheets.
class Layout {
 public:
  explicit Layout(Node* root) : rules_(StyleRules::Of(root)) {}

  std::u16string Css(const Node& n, std::u16string_view property) const {
    return rules_.Property(n, property);
  }
  bool IsAbsolute(const Node& n) const { return AsciiLower(Css(n, u"position")) == u"absolute"; }

  // Elements that never make a box.
  bool HasNoBox(const Node& n) const {
    static constexpr std::u16string_view kNone[] = {u"head",     u"script",   u"style",
                                                    u"title",    u"meta",     u"link",
                                                    u"noscript", u"template", u"base"};
    for (auto t : kNone)
      if (n.IsHtml(t)) return true;
    return AsciiLower(Css(n, u"display")) == u"none";
  }

  bool TakesPart(const Node& n) const {
    if (n.kind == NodeKind::kText) return !Trim(n.data).empty();
    return n.kind == NodeKind::kElement && !HasNoBox(n);
  }

  LONG InlineWidth(const Node& n, LONG containing) const {
    if (n.kind == NodeKind::kText)
      return static_cast<LONG>(CollapseBlanks(n.data).size()) * kZelCharWidth;
    if (auto w = Length(Css(n, u"width"), containing)) return *w;
    if (n.IsHtml(u"img") || n.IsHtml(u"input")) {
      if (auto w = Length(n.AttributeText(u"width"), containing)) return *w;
      return n.IsHtml(u"img") ? 16 : 150;
    }
    return static_cast<LONG>(CollapseBlanks(TextContent(n)).size()) * kZelCharWidth;
  }

  LONG InlineHeight(const Node& n) const {
    if (n.kind == NodeKind::kText) return kZelLineHeight;
    if (auto h = Length(Css(n, u"height"), kZelViewHeight)) return *h;
    if (n.IsHtml(u"img")) {
      if (auto h = Length(n.AttributeText(u"height"), kZelViewHeight)) return *h;
      return 16;
    }
    return kZelLineHeight;
  }

  // A block is as wide as its style says, else as its containing block; one taken out of the
  // flow without a width shrinks to its content, as a browser's does.
  LONG BlockWidth(const Node& n, LONG containing) const {
    if (auto w = Length(Css(n, u"width"), containing)) return *w;
    return IsAbsolute(n) ? std::min(containing, PreferredWidth(n, containing)) : containing;
  }

  // The width node's content takes with no line broken.
  LONG PreferredWidth(const Node& n, LONG containing) const {
    LONG widest = 0, line = 0;
    for (auto& c : n.children) {
      if (!TakesPart(*c)) continue;
      if (InRun(*c)) {
        line += InlineWidth(*c, containing);
        continue;
      }
      widest = std::max(widest, line);
      line = 0;
      if (!IsAbsolute(*c)) {
        auto w = Length(Css(*c, u"width"), containing);
        widest = std::max(widest, w ? *w : PreferredWidth(*c, containing));
      }
    }
    return std::max(widest, line);
  }

  // The height of node's content laid out in width.
  LONG ContentHeight(const Node& n, LONG width) const {
    LONG h = 0;
    bool run = false;
    for (auto& c : n.children) {
      if (!TakesPart(*c)) continue;
      if (InRun(*c)) {
        run = true;
        continue;
      }
      if (run) h += kZelLineHeight;
      run = false;
      if (!IsAbsolute(*c)) h += BlockHeight(*c, BlockWidth(*c, width));
    }
    return run ? h + kZelLineHeight : h;
  }

  LONG BlockHeight(const Node& n, LONG width) const {
    if (auto h = Length(Css(n, u"height"), kZelViewHeight)) return *h;
    return ContentHeight(n, width);
  }

 private:
  StyleRules rules_;
};

}  // namespace

Declarations ParseStyle(std::u16string_view text) {
  Declarations out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find(u';', i);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view decl = text.substr(i, end - i);
    size_t colon = decl.find(u':');
    if (colon != std::u16string_view::npos) {
      std::u16string name = AsciiLower(Trim(decl.substr(0, colon)));
      std::u16string value = Trim(decl.substr(colon + 1));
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

std::u16string SerializeStyle(const Declarations& declarations) {
  std::u16string out;
  for (auto& [n, v] : declarations) {
    if (!out.empty()) out += u" ";
    out += n + u": " + v + u";";
  }
  return out;
}

std::u16string StyleProperty(const Node& node, std::u16string_view property) {
  if (node.kind != NodeKind::kElement || !node.HasAttribute(u"style")) return {};
  for (auto& [n, v] : ParseStyle(node.AttributeText(u"style")))
    if (n == property) return v;
  return {};
}

Box BoxOf(Node* node) {
  if (!node || node->kind != NodeKind::kElement) return {};
  const Layout layout(node->Root());
  std::vector<Node*> path;
  for (Node* n = node; n && n->kind == NodeKind::kElement; n = n->parent) {
    if (layout.HasNoBox(*n)) return {};
    path.push_back(n);
  }
  // The outermost element (html, or the root of a tree not in a document) fills the view.
  Box cur{0, 0, kZelViewWidth, 0};
  Node* top = path.back();
  cur.height = std::max<LONG>(kZelViewHeight, layout.BlockHeight(*top, kZelViewWidth));
  for (size_t k = path.size() - 1; k-- > 0;) {
    Node* parent = path[k + 1];
    Node* child = path[k];
    Box box;
    if (layout.IsAbsolute(*child)) {
      box.x = Length(layout.Css(*child, u"left"), kZelViewWidth).value_or(cur.x);
      box.y = Length(layout.Css(*child, u"top"), kZelViewHeight).value_or(cur.y);
      box.width = InRun(*child) ? layout.InlineWidth(*child, cur.width)
                                : layout.BlockWidth(*child, cur.width);
      box.height =
          InRun(*child) ? layout.InlineHeight(*child) : layout.BlockHeight(*child, box.width);
      cur = box;
      continue;
    }
    LONG y = cur.y, x = cur.x;
    bool run = false;
    for (auto& c : parent->children) {
      if (c.get() == child) break;
      if (!layout.TakesPart(*c)) continue;
      if (InRun(*c)) {
        if (!run) x = cur.x;
        run = true;
        x += layout.InlineWidth(*c, cur.width);
        continue;
      }
      if (run) y += kZelLineHeight;
      run = false;
      if (!layout.IsAbsolute(*c)) y += layout.BlockHeight(*c, layout.BlockWidth(*c, cur.width));
    }
    if (InRun(*child)) {
      box = {run ? x : cur.x, y, layout.InlineWidth(*child, cur.width),
             layout.InlineHeight(*child)};
    } else {
      if (run) y += kZelLineHeight;
      box.x = cur.x;
      box.y = y;
      box.width = layout.BlockWidth(*child, cur.width);
      box.height = layout.BlockHeight(*child, box.width);
    }
    cur = box;
  }
  return cur;
}

}  // namespace zel::dom
