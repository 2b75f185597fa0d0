#include "ScriptLayout.h"

#include <zel/script.h>
#include <zel/text.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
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

// Where the flow of a parent's children stands before one of them (or after them all): y below
// the content's top, x along the open line, the last block's bottom margin.
struct Flow {
  int64_t y = 0, x = 0, margin = 0;
  bool run = false;
};

// A value worked out for one containing width.
template <class T>
struct ForWidth {
  static constexpr LONG kNone = std::numeric_limits<LONG>::min();
  LONG width = kNone;
  T value{};
  bool Has(LONG w) const { return width == w; }
  const T& Set(LONG w, T v) {
    width = w;
    value = std::move(v);
    return value;
  }
};

// Attributes the box model reads: the style attribute, the two the rules select by, and the
// sizes of images and inputs.
bool ShapesLayout(zel::OleStringView attribute) {
  for (zel::OleStringView name : {ZT("style"), ZT("class"), ZT("id"), ZT("width"), ZT("height")})
    if (AsciiEqualsIgnoreCase(attribute, name)) return true;
  return false;
}

}  // namespace

// The rough layout of one tree, with the rules of its style sheets. Blocks have margins (those
// of neighbours fold into the larger), borders and padding; widths and heights are of the
// content, offsetWidth and offsetHeight of the border box. What it works out for a node is kept
// until Forget (the node's own state or its cascade changed) or Reflow (what is inside changed).
class Layout {
 public:
  explicit Layout(Node* root) : root_(root) {
    Walk(root, [&](Node* n) {
      if (n->IsHtml(ZT("style"))) {
        rules_.Add(TextContent(*n));
        styles_.push_back(n);
      }
      return true;
    });
  }

  Node* root() const { return root_; }
  size_t size() const { return entries_.size(); }

  Box BoxOf(Node* node) {
    if (!node || node->kind != NodeKind::kElement) return {};
    std::vector<Node*> path;
    for (Node* n = node; n && n->kind == NodeKind::kElement; n = n->parent) {
      if (HasNoBox(*n)) return {};
      path.push_back(n);
    }
    // The outermost element (html, or the root of a tree not in a document) fills the view.
    Box cur{0, 0, kZelViewWidth, 0};
    Node* top = path.back();
    cur.height = std::max<LONG>(kZelViewHeight, BlockHeight(*top, kZelViewWidth));
    for (size_t k = path.size() - 1; k-- > 0;) {
      Node* parent = path[k + 1];
      Node* child = path[k];
      const Edges frame = Frame(*parent, cur.width);
      const LONG x = cur.x + frame.left, y = cur.y + frame.top;
      const LONG width = std::max<LONG>(0, cur.width - frame.left - frame.right);
      Box box;
      if (IsAbsolute(*child)) {
        Edges m = Margin(*child, width);
        box.x = Length(Css(*child, ZT("left")), kZelViewWidth).value_or(x) + m.left;
        box.y = Length(Css(*child, ZT("top")), kZelViewHeight).value_or(y) + m.top;
        box.width = InRun(*child) ? InlineWidth(*child, width) : BlockWidth(*child, width);
        box.height = InRun(*child) ? InlineHeight(*child) : BlockHeight(*child, width);
      } else if (Flow flow = FlowTo(*parent, child, width); InRun(*child)) {
        if (!flow.run) flow.y += flow.margin, flow.x = 0;
        box = {Clamped(x + flow.x), Clamped(y + flow.y), InlineWidth(*child, width),
               InlineHeight(*child)};
      } else {
        if (flow.run) flow.y += kZelLineHeight;
        Edges m = Margin(*child, width);
        box.x = x + m.left;
        box.y = Clamped(y + flow.y + std::max<int64_t>(flow.margin, m.top));
        box.width = BlockWidth(*child, width);
        box.height = BlockHeight(*child, width);
      }
      cur = box;
    }
    return cur;
  }

  // Whether the rules of the style sheets may change with a change at node: it is in a style
  // element, holds one (inside: what is inside node counts), or a style element left the tree.
  bool TouchesRules(Node* node, bool inside) const {
    for (Node* n = node; n; n = n->parent)
      if (n->IsHtml(ZT("style"))) return true;
    if (inside && !Walk(node, [](Node* n) { return !n->IsHtml(ZT("style")); })) return true;
    for (Node* style : styles_)
      if (style->Root() != root_) return true;
    return false;
  }

  // Drops what was worked out for node and everything inside it.
  void Forget(Node* node) {
    if (entries_.empty()) return;
    Walk(node, [&](Node* n) {
      entries_.erase(n);
      return true;
    });
  }

  // Drops what node's content made of it: its size and its children's flow.
  void Reflow(const Node* node) {
    auto it = entries_.find(node);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    e.blockWidth = {};
    e.blockHeight = {};
    e.inlineWidth = {};
    e.preferred = {};
    e.flows = {};
  }

 private:
  struct Entry {
    bool known = false;  // the cascade and what it decides
    bool takesPart = false, inRun = false, absolute = false, noBox = false;
    StyleRules::Values css;
    ForWidth<Edges> margin, frame;
    ForWidth<LONG> blockWidth, blockHeight, inlineWidth, preferred;
    std::optional<LONG> inlineHeight;
    ForWidth<std::vector<Flow>> flows;  // before each child, then after them all
  };

  Entry& At(const Node& n) {
    Entry& e = entries_[&n];
    if (e.known) return e;
    e.known = true;
    if (n.kind == NodeKind::kText) {
      e.takesPart = !Trim(n.data).empty();
      e.inRun = true;
      return e;
    }
    e.css = rules_.Cascade(n);
    const zel::OleString display = AsciiLower(Find(e, ZT("display")));
    e.absolute = AsciiLower(Find(e, ZT("position"))) == ZT("absolute");
    // Text and inline elements sit side by side in lines; a display in the style says which an
    // element is, else its tag does.
    e.inRun = display.starts_with(ZT("inline")) ||
              ((display.empty() || display == ZT("none")) && IsInline(n));
    // Elements that never make a box.
    static constexpr zel::OleStringView kNone[] = {ZT("head"),     ZT("script"),   ZT("style"),
                                                   ZT("title"),    ZT("meta"),     ZT("link"),
                                                   ZT("noscript"), ZT("template"), ZT("base")};
    e.noBox = display == ZT("none");
    for (auto t : kNone) e.noBox = e.noBox || n.IsHtml(t);
    e.takesPart = n.kind == NodeKind::kElement && !e.noBox;
    return e;
  }

  static zel::OleString Find(const Entry& e, zel::OleStringView property) {
    if (e.css.empty()) return {};
    auto value = e.css.find(zel::OleString(property));
    return value == e.css.end() ? zel::OleString() : value->second;
  }
  zel::OleString Css(const Node& n, zel::OleStringView property) { return Find(At(n), property); }
  bool IsAbsolute(const Node& n) { return At(n).absolute; }
  bool InRun(const Node& n) { return At(n).inRun; }
  bool HasNoBox(const Node& n) { return At(n).noBox; }
  bool TakesPart(const Node& n) { return At(n).takesPart; }

  LONG InlineWidth(const Node& n, LONG containing) {
    Entry& e = At(n);
    if (e.inlineWidth.Has(containing)) return e.inlineWidth.value;
    LONG w;
    if (n.kind == NodeKind::kText) {
      w = static_cast<LONG>(CollapseBlanks(n.data).size()) * kZelCharWidth;
    } else if (auto css = Length(Find(e, ZT("width")), containing)) {
      w = *css;
    } else if (n.IsHtml(ZT("img")) || n.IsHtml(ZT("input"))) {
      auto attribute = Length(n.AttributeText(ZT("width")), containing);
      w = attribute ? *attribute : n.IsHtml(ZT("img")) ? 16 : 150;
    } else {
      w = static_cast<LONG>(CollapseBlanks(TextContent(n)).size()) * kZelCharWidth;
    }
    return e.inlineWidth.Set(containing, w);
  }

  LONG InlineHeight(const Node& n) {
    Entry& e = At(n);
    if (e.inlineHeight) return *e.inlineHeight;
    LONG h = kZelLineHeight;
    if (n.kind == NodeKind::kText) {
      h = kZelLineHeight;
    } else if (auto css = Length(Find(e, ZT("height")), kZelViewHeight)) {
      h = *css;
    } else if (n.IsHtml(ZT("img"))) {
      h = Length(n.AttributeText(ZT("height")), kZelViewHeight).value_or(16);
    }
    e.inlineHeight = h;
    return h;
  }

  // margin or padding: the shorthand's one to four lengths, the longhands over them.
  static Edges Sides(const Entry& entry, zel::OleStringView name, LONG containing) {
    Edges e;
    if (entry.css.empty()) return e;
    std::vector<LONG> v;
    const zel::OleString all = Find(entry, name);
    for (auto word : SplitCss(all, IsCssBlank)) v.push_back(Length(word, containing).value_or(0));
    if (!v.empty()) {
      e.top = v[0];
      e.right = v.size() > 1 ? v[1] : v[0];
      e.bottom = v.size() > 2 ? v[2] : v[0];
      e.left = v.size() > 3 ? v[3] : e.right;
    }
    Side(entry, zel::OleString(name) + ZT("-top"), containing, &e.top);
    Side(entry, zel::OleString(name) + ZT("-right"), containing, &e.right);
    Side(entry, zel::OleString(name) + ZT("-bottom"), containing, &e.bottom);
    Side(entry, zel::OleString(name) + ZT("-left"), containing, &e.left);
    return e;
  }

  Edges Margin(const Node& n, LONG containing) {
    Entry& e = At(n);
    if (e.margin.Has(containing)) return e.margin.value;
    return e.margin.Set(containing, Sides(e, ZT("margin"), containing));
  }

  // Padding and border together: what lies between the border box and the content.
  Edges Frame(const Node& n, LONG containing) {
    Entry& e = At(n);
    if (e.frame.Has(containing)) return e.frame.value;
    Edges f = Sides(e, ZT("padding"), containing);
    if (!e.css.empty()) {
      LONG all = BorderWidth(Find(e, ZT("border"))).value_or(0);
      f.top += BorderWidth(Find(e, ZT("border-top"))).value_or(all);
      f.right += BorderWidth(Find(e, ZT("border-right"))).value_or(all);
      f.bottom += BorderWidth(Find(e, ZT("border-bottom"))).value_or(all);
      f.left += BorderWidth(Find(e, ZT("border-left"))).value_or(all);
    }
    return e.frame.Set(containing, f);
  }

  // The border box's width of a block in a containing block's content width. One taken out of
  // the flow without a width shrinks to its content, as a browser's does.
  LONG BlockWidth(const Node& n, LONG containing) {
    if (Entry& e = At(n); e.blockWidth.Has(containing)) return e.blockWidth.value;
    Edges m = Margin(n, containing), f = Frame(n, containing);
    LONG w;
    if (auto css = Length(Css(n, ZT("width")), containing)) {
      w = *css + f.left + f.right;
    } else {
      LONG room = std::max<LONG>(0, containing - m.left - m.right);
      w = !IsAbsolute(n) ? room
                         : Clamped(std::min<int64_t>(
                               room, int64_t{PreferredWidth(n, containing)} + f.left + f.right));
    }
    return At(n).blockWidth.Set(containing, w);
  }

  // The width node's content takes with no line broken.
  LONG PreferredWidth(const Node& n, LONG containing) {
    if (Entry& e = At(n); e.preferred.Has(containing)) return e.preferred.value;
    int64_t widest = 0, line = 0;
    for (auto& c : n.children) {
      if (!TakesPart(*c) || IsAbsolute(*c)) continue;
      if (InRun(*c)) {
        line += InlineWidth(*c, containing);
        continue;
      }
      widest = std::max(widest, line);
      line = 0;
      Edges m = Margin(*c, containing), f = Frame(*c, containing);
      auto w = Length(Css(*c, ZT("width")), containing);
      widest = std::max<int64_t>(
          widest, (w ? *w : PreferredWidth(*c, containing)) + f.left + f.right + m.left + m.right);
    }
    return At(n).preferred.Set(containing, Clamped(std::max(widest, line)));
  }

  // The flow of parent's children in a content width: where it stands before each, then after
  // them all.
  const std::vector<Flow>& Flows(const Node& parent, LONG width) {
    if (Entry& e = At(parent); e.flows.Has(width)) return e.flows.value;
    std::vector<Flow> flows;
    flows.reserve(parent.children.size() + 1);
    Flow f;
    for (auto& c : parent.children) {
      flows.push_back(f);
      if (!TakesPart(*c) || IsAbsolute(*c)) continue;
      if (InRun(*c)) {
        if (!f.run) f.y += f.margin, f.margin = 0, f.x = 0;
        f.run = true;
        f.x += InlineWidth(*c, width);
        continue;
      }
      if (f.run) f.y += kZelLineHeight;
      f.run = false;
      Edges m = Margin(*c, width);
      f.y += std::max<int64_t>(f.margin, m.top) + BlockHeight(*c, width);
      f.margin = m.bottom;
    }
    flows.push_back(f);
    return At(parent).flows.Set(width, std::move(flows));
  }

  // Where the flow stands before stop, a child of parent (after them all for null).
  Flow FlowTo(const Node& parent, const Node* stop, LONG width) {
    const std::vector<Flow>& flows = Flows(parent, width);
    return stop ? flows[stop->IndexInParent()] : flows.back();
  }

  // The border box's height of a block in a containing block's content width.
  LONG BlockHeight(const Node& n, LONG containing) {
    if (Entry& e = At(n); e.blockHeight.Has(containing)) return e.blockHeight.value;
    Edges f = Frame(n, containing);
    LONG h;
    if (auto css = Length(Css(n, ZT("height")), kZelViewHeight)) {
      h = *css + f.top + f.bottom;
    } else {
      Flow flow = FlowTo(n, nullptr, BlockWidth(n, containing) - f.left - f.right);
      h = Clamped(flow.y + (flow.run ? kZelLineHeight : 0) + flow.margin + f.top + f.bottom);
    }
    return At(n).blockHeight.Set(containing, h);
  }

  static void Side(const Entry& e, const zel::OleString& name, LONG containing, LONG* out) {
    zel::OleString v = Find(e, name);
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

  Node* root_;
  StyleRules rules_;
  std::vector<Node*> styles_;  // the style elements the rules came from
  std::unordered_map<const Node*, Entry> entries_;
};


zel::OleString StyleProperty(const Node& node, zel::OleStringView property) {
  if (node.kind != NodeKind::kElement || !node.HasAttribute(ZT("style"))) return {};
  for (auto& [n, v] : ParseStyle(node.AttributeText(ZT("style"))))
    if (n == property) return v;
  return {};
}

Box BoxOf(Node* node) {
  if (!node) return {};
  return Layout(node->Root()).BoxOf(node);
}

LayoutCache::LayoutCache() = default;
LayoutCache::~LayoutCache() = default;

Box LayoutCache::BoxOf(Node* root, Node* node) {
  // Nodes that left the tree leave their entries behind; past the cap it all starts afresh.
  if (layout_ && (layout_->root() != root || layout_->size() > cap_)) layout_.reset();
  const bool fresh = !layout_;
  if (fresh) layout_ = std::make_unique<Layout>(root);
  Box box = layout_->BoxOf(node);
  if (fresh) cap_ = 2 * layout_->size() + 4096;
  return box;
}

void LayoutCache::Stale(Node* node) {
  if (node == layout_->root()) {
    layout_.reset();
    return;
  }
  layout_->Forget(node);
  for (Node* a = node->parent; a; a = a->parent) layout_->Reflow(a);
}

void LayoutCache::Changed(Node* target) {
  if (!layout_) return;
  if (!target || layout_->TouchesRules(target, false)) {
    layout_.reset();
    return;
  }
  Stale(target);
}

void LayoutCache::AttributeChanged(Node* element, zel::OleStringView name) {
  if (layout_ && ShapesLayout(name)) Changed(element);
}

void LayoutCache::Inserted(const std::vector<Node*>& roots) {
  for (Node* root : roots) {
    if (!layout_) return;
    if (layout_->TouchesRules(root, true)) {
      layout_.reset();
      return;
    }
    // A new node may sit where a removed one was: nothing of that one's may stay.
    Stale(root);
    // Content past the depth limit went to the node at the limit, beside root.
    if (layout_ && root->parent && root->parent->Depth() >= kMaxDepth) Stale(root->parent);
  }
}

void LayoutCache::Leaving(Node* node) {
  if (!layout_) return;
  if (layout_->TouchesRules(node, true)) {
    layout_.reset();
    return;
  }
  Stale(node);
}

void LayoutCache::Removing(Node* parent) {
  if (!layout_) return;
  for (auto& child : parent->children) {
    if (layout_->TouchesRules(child.get(), true)) {
      layout_.reset();
      return;
    }
    layout_->Forget(child.get());
  }
  Stale(parent);
}

}  // namespace zel::dom
