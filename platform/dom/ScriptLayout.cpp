#include "ScriptLayout.h"

#include <zel/script.h>
#include <zel/text.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "StyleRules.h"

namespace zel::dom {
namespace {

zel::OleString Trim(zel::OleStringView s) {
  size_t a = 0, b = s.size();
  while (a < b && IsCssBlank(s[a])) ++a;
  while (b > a && IsCssBlank(s[b - 1])) --b;
  return zel::OleString(s.substr(a, b - a));
}

bool IsInline(const Node& n) {
  static constexpr zel::OleStringView kInline[] = {
      ZT("a"),        ZT("span"),  ZT("img"),  ZT("input"), ZT("button"), ZT("select"),
      ZT("textarea"), ZT("label"), ZT("b"),    ZT("i"),     ZT("em"),     ZT("strong"),
      ZT("small"),    ZT("font"),  ZT("code"), ZT("br")};
  if (n.ns != Namespace::kHtml) return true;
  for (auto t : kInline)
    if (n.name == t) return true;
  return false;
}

// A length in px; a percentage of whole; nothing for auto or anything else.
std::optional<LONG> Length(zel::OleStringView text, LONG whole) {
  std::string s;
  for (OLECHAR c : Trim(text)) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || std::isnan(v)) return std::nullopt;
  std::string unit(end);
  if (unit == "%")
    v = v * whole / 100;
  else if (unit != "px" && !(unit.empty() && v == 0))
    return std::nullopt;
  // A page's absurd lengths stay far inside LONG, so that sums of them cannot overflow.
  constexpr double kFar = 1 << 24;
  return static_cast<LONG>(std::clamp(v, -kFar, kFar));
}

// A sum of lengths as a box's coordinate: one a page makes absurd stays inside LONG.
LONG Clamped(int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, -(1 << 30), 1 << 30)); }

struct Edges {
  LONG top = 0, right = 0, bottom = 0, left = 0;
};

// The rough layout of one tree, with the rules of its style sheets. Blocks have margins (those
// of neighbours fold into the larger), borders and padding; widths and heights are of the
// content, offsetWidth and offsetHeight of the border box.
class Layout {
 public:
  explicit Layout(Node* root) : rules_(StyleRules::Of(root)) {}

  zel::OleString Css(const Node& n, zel::OleStringView property) const {
    auto at = cascades_.find(&n);
    if (at == cascades_.end()) at = cascades_.emplace(&n, rules_.Cascade(n)).first;
    auto value = at->second.find(zel::OleString(property));
    return value == at->second.end() ? zel::OleString() : value->second;
  }
  bool IsAbsolute(const Node& n) const {
    return AsciiLower(Css(n, ZT("position"))) == ZT("absolute");
  }

  // Text and inline elements sit side by side in lines; a display in the style says which an
  // element is, else its tag does.
  bool InRun(const Node& n) const {
    if (n.kind == NodeKind::kText) return true;
    const zel::OleString display = AsciiLower(Css(n, ZT("display")));
    if (display.starts_with(ZT("inline"))) return true;
    if (!display.empty() && display != ZT("none")) return false;
    return IsInline(n);
  }

  // Elements that never make a box.
  bool HasNoBox(const Node& n) const {
    static constexpr zel::OleStringView kNone[] = {ZT("head"),     ZT("script"),   ZT("style"),
                                                   ZT("title"),    ZT("meta"),     ZT("link"),
                                                   ZT("noscript"), ZT("template"), ZT("base")};
    for (auto t : kNone)
      if (n.IsHtml(t)) return true;
    return AsciiLower(Css(n, ZT("display"))) == ZT("none");
  }

  bool TakesPart(const Node& n) const {
    if (n.kind == NodeKind::kText) return !Trim(n.data).empty();
    return n.kind == NodeKind::kElement && !HasNoBox(n);
  }

  LONG InlineWidth(const Node& n, LONG containing) const {
    if (n.kind == NodeKind::kText)
      return static_cast<LONG>(CollapseBlanks(n.data).size()) * kZelCharWidth;
    if (auto w = Length(Css(n, ZT("width")), containing)) return *w;
    if (n.IsHtml(ZT("img")) || n.IsHtml(ZT("input"))) {
      if (auto w = Length(n.AttributeText(ZT("width")), containing)) return *w;
      return n.IsHtml(ZT("img")) ? 16 : 150;
    }
    return static_cast<LONG>(CollapseBlanks(TextContent(n)).size()) * kZelCharWidth;
  }

  LONG InlineHeight(const Node& n) const {
    if (n.kind == NodeKind::kText) return kZelLineHeight;
    if (auto h = Length(Css(n, ZT("height")), kZelViewHeight)) return *h;
    if (n.IsHtml(ZT("img"))) {
      if (auto h = Length(n.AttributeText(ZT("height")), kZelViewHeight)) return *h;
      return 16;
    }
    return kZelLineHeight;
  }

  // margin or padding: the shorthand's one to four lengths, the longhands over them.
  Edges Sides(const Node& n, zel::OleStringView name, LONG containing) const {
    Edges e;
    std::vector<LONG> v;
    const zel::OleString all = Css(n, name);
    for (auto word : SplitCss(all, IsCssBlank)) v.push_back(Length(word, containing).value_or(0));
    if (!v.empty()) {
      e.top = v[0];
      e.right = v.size() > 1 ? v[1] : v[0];
      e.bottom = v.size() > 2 ? v[2] : v[0];
      e.left = v.size() > 3 ? v[3] : e.right;
    }
    Side(n, zel::OleString(name) + ZT("-top"), containing, &e.top);
    Side(n, zel::OleString(name) + ZT("-right"), containing, &e.right);
    Side(n, zel::OleString(name) + ZT("-bottom"), containing, &e.bottom);
    Side(n, zel::OleString(name) + ZT("-left"), containing, &e.left);
    return e;
  }

  // Padding and border together: what lies between the border box and the content.
  Edges Frame(const Node& n, LONG containing) const {
    Edges f = Sides(n, ZT("padding"), containing);
    LONG all = BorderWidth(Css(n, ZT("border"))).value_or(0);
    f.top += BorderWidth(Css(n, ZT("border-top"))).value_or(all);
    f.right += BorderWidth(Css(n, ZT("border-right"))).value_or(all);
    f.bottom += BorderWidth(Css(n, ZT("border-bottom"))).value_or(all);
    f.left += BorderWidth(Css(n, ZT("border-left"))).value_or(all);
    return f;
  }

  // The border box's width of a block in a containing block's content width. One taken out of
  // the flow without a width shrinks to its content, as a browser's does.
  LONG BlockWidth(const Node& n, LONG containing) const {
    Edges m = Sides(n, ZT("margin"), containing), f = Frame(n, containing);
    if (auto w = Length(Css(n, ZT("width")), containing)) return *w + f.left + f.right;
    LONG room = std::max<LONG>(0, containing - m.left - m.right);
    if (!IsAbsolute(n)) return room;
    return Clamped(
        std::min<int64_t>(room, int64_t{PreferredWidth(n, containing)} + f.left + f.right));
  }

  // The width node's content takes with no line broken.
  LONG PreferredWidth(const Node& n, LONG containing) const {
    int64_t widest = 0, line = 0;
    for (auto& c : n.children) {
      if (!TakesPart(*c) || IsAbsolute(*c)) continue;
      if (InRun(*c)) {
        line += InlineWidth(*c, containing);
        continue;
      }
      widest = std::max(widest, line);
      line = 0;
      Edges m = Sides(*c, ZT("margin"), containing), f = Frame(*c, containing);
      auto w = Length(Css(*c, ZT("width")), containing);
      widest = std::max<int64_t>(
          widest, (w ? *w : PreferredWidth(*c, containing)) + f.left + f.right + m.left + m.right);
    }
    return Clamped(std::max(widest, line));
  }

  // Where the flow of parent's children in a content width stands before stop (after them all
  // for null): y below the content's top, x along the open line, the last block's bottom margin.
  struct Flow {
    int64_t y = 0, x = 0, margin = 0;
    bool run = false;
  };
  Flow FlowTo(const Node& parent, const Node* stop, LONG width) const {
    Flow f;
    for (auto& c : parent.children) {
      if (c.get() == stop) break;
      if (!TakesPart(*c) || IsAbsolute(*c)) continue;
      if (InRun(*c)) {
        if (!f.run) f.y += f.margin, f.margin = 0, f.x = 0;
        f.run = true;
        f.x += InlineWidth(*c, width);
        continue;
      }
      if (f.run) f.y += kZelLineHeight;
      f.run = false;
      Edges m = Sides(*c, ZT("margin"), width);
      f.y += std::max<int64_t>(f.margin, m.top) + BlockHeight(*c, width);
      f.margin = m.bottom;
    }
    return f;
  }

  // The border box's height of a block in a containing block's content width.
  LONG BlockHeight(const Node& n, LONG containing) const {
    Edges f = Frame(n, containing);
    if (auto h = Length(Css(n, ZT("height")), kZelViewHeight)) return *h + f.top + f.bottom;
    Flow flow = FlowTo(n, nullptr, BlockWidth(n, containing) - f.left - f.right);
    return Clamped(flow.y + (flow.run ? kZelLineHeight : 0) + flow.margin + f.top + f.bottom);
  }

 private:
  void Side(const Node& n, const zel::OleString& name, LONG containing, LONG* out) const {
    zel::OleString v = Css(n, name);
    if (!v.empty()) *out = Length(v, containing).value_or(0);
  }

  // A border's width: its shorthand's length, medium (3 pixels) for a line with none given.
  static std::optional<LONG> BorderWidth(zel::OleStringView value) {
    std::vector<zel::OleStringView> words = SplitCss(value, IsCssBlank);
    if (words.empty()) return std::nullopt;
    for (auto word : words)
      if (auto w = Length(word, 0)) return *w;
    for (auto word : words) {
      zel::OleString style = AsciiLower(word);
      if (style == ZT("none") || style == ZT("hidden")) return 0;
    }
    return 3;
  }

  StyleRules rules_;
  mutable std::unordered_map<const Node*, StyleRules::Values> cascades_;
};

}  // namespace

zel::OleString StyleProperty(const Node& node, zel::OleStringView property) {
  if (node.kind != NodeKind::kElement || !node.HasAttribute(ZT("style"))) return {};
  for (auto& [n, v] : ParseStyle(node.AttributeText(ZT("style"))))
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
    const Edges frame = layout.Frame(*parent, cur.width);
    const LONG x = cur.x + frame.left, y = cur.y + frame.top;
    const LONG width = std::max<LONG>(0, cur.width - frame.left - frame.right);
    Box box;
    if (layout.IsAbsolute(*child)) {
      Edges m = layout.Sides(*child, ZT("margin"), width);
      box.x = Length(layout.Css(*child, ZT("left")), kZelViewWidth).value_or(x) + m.left;
      box.y = Length(layout.Css(*child, ZT("top")), kZelViewHeight).value_or(y) + m.top;
      box.width = layout.InRun(*child) ? layout.InlineWidth(*child, width)
                                       : layout.BlockWidth(*child, width);
      box.height =
          layout.InRun(*child) ? layout.InlineHeight(*child) : layout.BlockHeight(*child, width);
    } else if (Layout::Flow flow = layout.FlowTo(*parent, child, width); layout.InRun(*child)) {
      if (!flow.run) flow.y += flow.margin, flow.x = 0;
      box = {Clamped(x + flow.x), Clamped(y + flow.y), layout.InlineWidth(*child, width),
             layout.InlineHeight(*child)};
    } else {
      if (flow.run) flow.y += kZelLineHeight;
      Edges m = layout.Sides(*child, ZT("margin"), width);
      box.x = x + m.left;
      box.y = Clamped(y + flow.y + std::max<int64_t>(flow.margin, m.top));
      box.width = layout.BlockWidth(*child, width);
      box.height = layout.BlockHeight(*child, width);
    }
    cur = box;
  }
  return cur;
}

}  // namespace zel::dom
