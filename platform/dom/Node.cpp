/*
 * Holds a markup tree together and turns it back into markup or plain text. A parent owns its
 * children through shared pointers, while each child points back with a raw pointer, so edits must
 * change both sides together, as insertion, detaching and removal do here. Insertion also flattens
 * whatever would lie too deep, which bounds the recursion of the serializer and the text renderer.
 * Teardown uses its own stack instead of recursion. Nodes may take their memory from a counted
 * store that carves them out of large blocks, and some of those blocks are kept for reuse behind a
 * lock.
 */
#include "Node.h"

#include <zel/text.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <new>

namespace zel::dom {
namespace {

// The comparison is exact, so a name in upper case does not match these lower-case lists.
bool IsOneOf(zel::OleStringView name, std::initializer_list<zel::OleStringView> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsVoidElement(const Node& n) {
  return n.ns == Namespace::kHtml &&
         IsOneOf(n.name,
                 {ZT("area"), ZT("base"), ZT("basefont"), ZT("bgsound"), ZT("br"), ZT("col"),
                  ZT("embed"), ZT("frame"), ZT("hr"), ZT("img"), ZT("input"), ZT("keygen"),
                  ZT("link"), ZT("meta"), ZT("param"), ZT("source"), ZT("track"), ZT("wbr")});
}

// Text under these elements is serialized as it stands: a parser reads no character references in
// raw text, so an escaped "<" in a script would come back as four characters.
bool IsRawTextParent(const Node* n) {
  return n && n->ns == Namespace::kHtml &&
         IsOneOf(n->name, {ZT("style"), ZT("script"), ZT("xmp"), ZT("iframe"), ZT("noembed"),
                           ZT("noframes"), ZT("plaintext"), ZT("noscript")});
}

bool IsBlank(OLECHAR c) {
  return c == ZT(' ') || c == ZT('\t') || c == ZT('\n') || c == ZT('\f') || c == ZT('\r');
}

void Escape(zel::OleStringView text, bool attributeMode, zel::OleString* out) {
  // Plain runs are copied whole; only the few special characters are looked at one by one (a
  // plain loop: a search for a set of characters costs a call per character).
  const OLECHAR* const begin = text.data();
  const OLECHAR* const end = begin + text.size();
  const OLECHAR* run = begin;
  // For a<b in text mode, the loop appends the run "a" and then "&lt;", and run moves on to "b".
  // The append after the loop writes that tail, which is the whole text when nothing was special.
  for (const OLECHAR* p = begin; p != end; ++p) {
    const OLECHAR c = *p;
    const zel::OleStringView* replacement;
    static constexpr zel::OleStringView kAmp = ZT("&amp;"), kNbsp = ZT("&nbsp;"),
                                        kQuot = ZT("&quot;"), kLt = ZT("&lt;"), kGt = ZT("&gt;");
    if (c == ZT('&'))
      replacement = &kAmp;
    else if (c == ZT('\u00A0'))
      replacement = &kNbsp;
    else if (attributeMode ? c == ZT('"') : c == ZT('<'))
      replacement = attributeMode ? &kQuot : &kLt;
    else if (!attributeMode && c == ZT('>'))
      replacement = &kGt;
    else
      continue;
    out->append(run, static_cast<size_t>(p - run));
    out->append(*replacement);
    run = p + 1;
  }
  out->append(run, static_cast<size_t>(end - run));
}

// Strings take their length from the BSTR, so embedded nulls survive and a null BSTR counts as
// empty. A value that cannot be converted gives empty text.
zel::OleString VariantText(const VARIANT& v) {
  if (v.vt == VT_BSTR)
    return zel::OleString(v.bstrVal ? v.bstrVal : ZT(""), SysStringLen(v.bstrVal));
  // These types are spelled out because VariantChangeType would turn true into "-1", refuse
  // VT_NULL and make VT_EMPTY an empty string.
  if (v.vt == VT_BOOL) return v.boolVal ? ZT("true") : ZT("false");
  if (v.vt == VT_NULL) return ZT("null");
  if (v.vt == VT_EMPTY) return ZT("undefined");
  CComVariant text;
  if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR))) return {};
  return zel::OleString(text.bstrVal ? text.bstrVal : ZT(""), SysStringLen(text.bstrVal));
}

// Moves every node inside top (not top itself) out of it, in document order, each without
// children.
std::vector<std::shared_ptr<Node>> TakeDescendants(Node* top) {
  std::vector<std::shared_ptr<Node>> out;
  // Children go on the stack last to first, so the first one is popped first. For a top with
  // children a (holding b and c) and d, the result is a, b, c, d. The parent pointers are still
  // the old ones; the caller must set them.
  std::vector<std::shared_ptr<Node>> stack(std::make_move_iterator(top->children.rbegin()),
                                           std::make_move_iterator(top->children.rend()));
  top->children.clear();
  while (!stack.empty()) {
    std::shared_ptr<Node> n = std::move(stack.back());
    stack.pop_back();
    for (size_t i = n->children.size(); i-- > 0;) stack.push_back(std::move(n->children[i]));
    n->children.clear();
    out.push_back(std::move(n));
  }
  return out;
}

// Keeps the depth invariant for top, which sits at topDepth.
void EnforceDepth(Node* top, int topDepth) {
  // The stack holds raw pointers, which stay good while nodes move between child vectors, since
  // only the shared pointers move.
  struct Item {
    Node* node;
    int depth;
  };
  std::vector<Item> stack{{top, topDepth}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    Node* n = item.node;
    // A node one level past kMaxDepth may stay, but only as a leaf. If x there holds y (with child
    // z) and w, the holder's children become x, y, z, w. The moved nodes are leaves now and need
    // no visit of their own.
    if (item.depth > kMaxDepth) {
      if (n->children.empty()) continue;
      Node* holder = n->parent;  // at kMaxDepth
      std::vector<std::shared_ptr<Node>> flat = TakeDescendants(n);
      for (auto& f : flat) f->parent = holder;
      // Looked up at this moment, not remembered from earlier, because flattening a previous
      // sibling may have shifted this node's position.
      auto at = holder->children.begin() + static_cast<ptrdiff_t>(n->IndexInParent()) + 1;
      holder->children.insert(at, std::make_move_iterator(flat.begin()),
                              std::make_move_iterator(flat.end()));
      continue;
    }
    for (size_t i = n->children.size(); i-- > 0;)
      stack.push_back({n->children[i].get(), item.depth + 1});
  }
}

// Breaks and separators are not written when met but kept pending until the next visible
// character. That is how blanks around a line break vanish and trailing breaks never reach the
// result.
class TextRenderer {
 public:
  void Render(const Node& node) {
    for (auto& c : node.children) Visit(*c, false);
  }
  zel::OleString Take() { return std::move(out_); }

 private:
  void Visit(const Node& n, bool pre) {
    if (n.kind == NodeKind::kText) {
      Text(n.data, pre);
      return;
    }
    if (n.kind != NodeKind::kElement) return;
    if (n.ns == Namespace::kHtml &&
        IsOneOf(n.name, {ZT("head"), ZT("script"), ZT("style"), ZT("noscript"), ZT("template"),
                         ZT("title"), ZT("iframe"), ZT("noframes"), ZT("object")}))
      return;
    if (n.IsHtml(ZT("br"))) {
      // Unlike block boundaries, br elements add up: two in a row give an empty line. A blank
      // waiting before the break is dropped.
      ++breaks_;
      separator_ = 0;
      return;
    }
    const bool block =
        n.ns == Namespace::kHtml &&
        IsOneOf(n.name,
                {ZT("address"), ZT("article"), ZT("aside"),    ZT("blockquote"), ZT("center"),
                 ZT("dd"),      ZT("details"), ZT("dialog"),   ZT("dir"),        ZT("div"),
                 ZT("dl"),      ZT("dt"),      ZT("fieldset"), ZT("figcaption"), ZT("figure"),
                 ZT("footer"),  ZT("form"),    ZT("h1"),       ZT("h2"),         ZT("h3"),
                 ZT("h4"),      ZT("h5"),      ZT("h6"),       ZT("header"),     ZT("hgroup"),
                 ZT("hr"),      ZT("li"),      ZT("main"),     ZT("menu"),       ZT("nav"),
                 ZT("ol"),      ZT("p"),       ZT("pre"),      ZT("section"),    ZT("summary"),
                 ZT("table"),   ZT("tbody"),   ZT("thead"),    ZT("tfoot"),      ZT("tr"),
                 ZT("ul"),      ZT("caption"), ZT("legend"),   ZT("listing"),    ZT("plaintext"),
                 ZT("xmp")});
    if (block) Break();
    // A later cell puts a tab before its text, replacing a pending blank, so cells a and b give
    // "a", tab, "b". The separator is a single character, so an empty cell between two filled ones
    // adds no second tab.
    if ((n.IsHtml(ZT("td")) || n.IsHtml(ZT("th"))) && n.IndexInParent() > 0 && !lineStart_)
      separator_ = ZT('\t');
    const bool inPre = pre || n.IsHtml(ZT("pre")) || n.IsHtml(ZT("textarea")) ||
                       n.IsHtml(ZT("listing")) || n.IsHtml(ZT("plaintext")) || n.IsHtml(ZT("xmp"));
    for (auto& c : n.children) Visit(*c, inPre);
    if (block) Break();
  }

  void Break() {
    // A block asks for a new line only if there is output already and no break is pending. Closing
    // one div and opening the next therefore gives one line break, not two.
    if (!out_.empty() && breaks_ == 0) breaks_ = 1;
    separator_ = 0;
  }

  void Emit(OLECHAR c) {
    // Breaks go out before the separator, which is dropped at the start of a line.
    for (; breaks_ > 0; --breaks_) out_ += ZT("\r\n");
    if (separator_ && !lineStart_) out_.push_back(separator_);
    separator_ = 0;
    out_.push_back(c);
    lineStart_ = false;
  }

  void Text(zel::OleStringView text, bool pre) {
    for (size_t i = 0; i < text.size(); ++i) {
      OLECHAR c = text[i];
      if (pre) {
        // Carriage returns are skipped because the line feed alone counts as the break, and Emit
        // writes it as a CR LF pair.
        if (c == ZT('\r')) continue;
        if (c == ZT('\n')) {
          ++breaks_;
          lineStart_ = true;
          continue;
        }
        Emit(c);
        continue;
      }
      if (IsBlank(c)) {
        // Only the first blank of a run sets the separator, and a waiting tab is kept. Blanks at a
        // line start or after a pending break leave nothing. A no-break space is not a blank here
        // and is written like a letter.
        if (!lineStart_ && breaks_ == 0 && !separator_) separator_ = ZT(' ');
        continue;
      }
      if (breaks_ > 0) lineStart_ = true;
      Emit(c);
    }
  }

  zel::OleString out_;
  int breaks_ = 0;
  OLECHAR separator_ = 0;
  bool lineStart_ = true;
};

}  // namespace

// Afterwards the text points to an empty literal, not to null. Characters set as a view are left
// alone, since they belong to someone else.
void NodeText::Clear() {
  if (owned_) delete[] text_;
  text_ = ZT("");
  size_ = 0;
  owned_ = false;
}

NodeText& NodeText::operator=(zel::OleStringView text) {
  if (text.size() > UINT32_MAX) throw std::bad_alloc();
  // The copy is made before the old text is released, so the argument may be part of this same
  // text, and a failed allocation leaves the old value in place.
  OLECHAR* copy = text.empty() ? nullptr : new OLECHAR[text.size()];
  if (copy) std::copy(text.begin(), text.end(), copy);
  Clear();
  if (copy) {
    text_ = copy;
    size_ = static_cast<uint32_t>(text.size());
    owned_ = true;
  }
  return *this;
}

// Nothing is copied: the characters must outlive this object or its next assignment. They must not
// be the text it owns now, which is released first.
void NodeText::SetView(zel::OleStringView text) {
  Clear();
  text_ = text.data();
  size_ = static_cast<uint32_t>(text.size());
}

std::shared_ptr<Node> Node::Make(NodeKind kind, zel::OleString name, zel::OleString data) {
  auto n = std::make_shared<Node>(kind);
  n->name = std::move(name);
  n->data = data;
  return n;
}

namespace {

// Takes a node's memory (with its shared count) from a store; the store stays while it is used.
template <class T>
struct StoreAllocator {
  using value_type = T;
  NodeStore* store;
  explicit StoreAllocator(NodeStore* s) : store(s) {}
  template <class U>
  StoreAllocator(const StoreAllocator<U>& other) : store(other.store) {}
  T* allocate(size_t n) {
    void* p = store->Take(n * sizeof(T), alignof(T));
    // Counted only after Take succeeded, so a throw there leaves no reference behind.
    store->AddRef();
    return static_cast<T*>(p);
  }
  // The memory of a single node is not reused. Its reference to the store is given up, and the
  // blocks go back together when the store is destroyed.
  void deallocate(T*, size_t) { store->Release(); }
  template <class U>
  bool operator==(const StoreAllocator<U>& other) const {
    return store == other.store;
  }
};

}  // namespace

namespace {

constexpr size_t kKeptBlocks = 4;

// The first count entries are filled, and the last one in is the first one out. Both members are
// read and changed only under the lock.
struct BlockCache {
  std::mutex lock;
  void* blocks[kKeptBlocks];
  size_t count = 0;
};

BlockCache& Blocks() {
  static auto* cache = new BlockCache;  // never destroyed: parses may end during exit
  return *cache;
}

}  // namespace

// The result is null when malloc fails. A reused block still holds its old bytes.
void* TakeBlock() {
  BlockCache& cache = Blocks();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    if (cache.count) return cache.blocks[--cache.count];
  }
  return std::malloc(kBlockBytes);
}

// The block must be a malloc block of kBlockBytes, because TakeBlock may hand it out again as one
// of that size.
void GiveBlock(void* block) {
  if (!block) return;
  BlockCache& cache = Blocks();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    if (cache.count < kKeptBlocks) {
      cache.blocks[cache.count++] = block;
      return;
    }
  }
  std::free(block);
}

NodeStore* NodeStore::Create(size_t count, std::vector<void*> spare) {
  try {
    return new NodeStore(count, std::move(spare));
  } catch (const std::bad_alloc&) {
    // The object's memory is allocated before the constructor gets its arguments, so when that
    // allocation fails spare still owns its blocks and they must be given back here.
    for (void* b : spare) GiveBlock(b);
    throw;
  }
}

NodeStore::~NodeStore() {
  for (void* b : blocks_) GiveBlock(b);
  for (void* b : spare_) GiveBlock(b);
  // These blocks vary in size, so they go to free and not into the cache.
  for (void* b : ownBlocks_) std::free(b);
}

// Hands out the next aligned piece of the current block and starts a new block when the rest is
// too short. No lock guards the position, so nodes must not be made from one store by two threads
// at once.
void* NodeStore::Take(size_t bytes, size_t align) {
  // The size rounded up to the alignment: 100 bytes aligned to 16 take a slot of 112.
  const size_t slot = (bytes + align - 1) / align * align;
  if (made_ == 0 && !spare_.empty()) {
    // Every node is the same size: the spare blocks beyond what count nodes fill go now, and all
    // of them when the nodes would not fill half of one (a small tree keeps no large block).
    size_t perBlock = kBlockBytes / slot;
    // Rounded up to whole blocks. If 1000 nodes fit in a block, 2500 nodes need three, while 400
    // are under half a block and need none.
    size_t needed = perBlock && count_ >= perBlock / 2 ? (count_ + perBlock - 1) / perBlock : 0;
    while (spare_.size() > needed) {
      // Blocks that a large tree does not need go back to malloc for its strings and vectors.
      if (needed)
        std::free(spare_.back());
      else
        GiveBlock(spare_.back());
      spare_.pop_back();
    }
  }
  // The bytes to the next aligned address: one that is 8 past a multiple of 16 skips 8.
  size_t skip = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  if (!next_ || left_ < skip + bytes) {
    void* b;
    size_t size;
    if (!spare_.empty() && kBlockBytes >= slot + align) {
      // Room is reserved first so that push_back cannot throw once the block has left spare_, when
      // no list would own it.
      blocks_.reserve(blocks_.size() + 1);
      b = spare_.back();
      spare_.pop_back();
      blocks_.push_back(b);
      size = kBlockBytes;
    } else {
      // The rest of the count at once; past the count, small blocks.
      ownBlocks_.reserve(ownBlocks_.size() + 1);
      // The extra align bytes pay for the skip at the start of the block. Past the count, a slot
      // of 112 bytes gives 65536 / 112 + 1 = 586 slots.
      size = (made_ < count_ ? count_ - made_ : (size_t{64} << 10) / slot + 1) * slot + align;
      b = std::malloc(size);
      if (!b) throw std::bad_alloc();
      ownBlocks_.push_back(b);
    }
    next_ = static_cast<char*>(b);
    left_ = size;
    skip = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  }
  void* p = next_ + skip;
  next_ += skip + bytes;
  left_ -= skip + bytes;
  ++made_;
  return p;
}

// The node and its shared count come from one allocation, so each node takes one slot of the
// store.
std::shared_ptr<Node> NodeStore::Make(NodeKind kind) {
  return std::allocate_shared<Node>(StoreAllocator<Node>(this), kind);
}

// Descendants are unlinked on a local stack, because letting each child vector destroy the next
// would recurse once per level.
Node::~Node() {
  // In document order: the order that parsed nodes lie in memory.
  std::vector<std::shared_ptr<Node>> pending(std::make_move_iterator(children.rbegin()),
                                             std::make_move_iterator(children.rend()));
  children.clear();
  while (!pending.empty()) {
    std::shared_ptr<Node> n = std::move(pending.back());
    pending.pop_back();
    // This is the last owner, so the children are taken out first and the node's own destructor
    // then finds nothing to do.
    if (n.use_count() == 1) {
      for (size_t i = n->children.size(); i-- > 0;) pending.push_back(std::move(n->children[i]));
      n->children.clear();
    } else {
      n->parent = nullptr;  // held elsewhere: the root of what is left of it
    }
  }
}

// Gives the first match, or null. The pointer goes into the attribute vector, so adding or
// removing an attribute can invalidate it.
const Attribute* Node::FindAttribute(zel::OleStringView attr, bool caseSensitive) const {
  for (auto& a : attributes) {
    if (caseSensitive ? a.name == attr : AsciiEqualsIgnoreCase(a.name, attr)) return &a;
  }
  return nullptr;
}

// A missing attribute and an empty one both give empty text; use FindAttribute to tell them apart.
zel::OleString Node::AttributeText(zel::OleStringView attr) const {
  const Attribute* a = FindAttribute(attr);
  return a ? VariantText(a->value) : zel::OleString();
}

void Node::SetAttribute(zel::OleStringView attr, const VARIANT& value, bool caseSensitive) {
  for (auto& a : attributes) {
    if (caseSensitive ? a.name == attr : AsciiEqualsIgnoreCase(a.name, attr)) {
      // The entry keeps its place and the spelling of its name; only the value changes.
      a.value = CComVariant(value);
      return;
    }
  }
  attributes.push_back({zel::OleString(attr), CComVariant(value)});
}

void Node::SetAttributeText(zel::OleStringView attr, zel::OleStringView value) {
  CComVariant v(CComBSTR(value).m_str);
  SetAttribute(attr, v);
}

bool Node::RemoveAttribute(zel::OleStringView attr, bool caseSensitive) {
  for (auto it = attributes.begin(); it != attributes.end(); ++it) {
    if (caseSensitive ? it->name == attr : AsciiEqualsIgnoreCase(it->name, attr)) {
      attributes.erase(it);
      return true;
    }
  }
  return false;
}

// A linear search. A root gives 0 just as a first child does, so check parent where the difference
// matters.
size_t Node::IndexInParent() const {
  if (!parent) return 0;
  for (size_t i = 0; i < parent->children.size(); ++i)
    if (parent->children[i].get() == this) return i;
  return 0;
}

int Node::Depth() const {
  int d = 0;
  for (const Node* p = parent; p; p = p->parent) ++d;
  return d;
}

Node* Node::Root() {
  Node* n = this;
  while (n->parent) n = n->parent;
  return n;
}

// A node contains itself, and null is contained in nothing.
bool Node::Contains(const Node* other) const {
  for (const Node* p = other; p; p = p->parent)
    if (p == this) return true;
  return false;
}

Node* Node::ParentElement() const {
  return parent && parent->kind == NodeKind::kElement ? parent : nullptr;
}

// The caller receives the parent's reference, and dropping it may destroy the node. A node without
// a parent is returned unchanged.
std::shared_ptr<Node> Node::Detach() {
  if (!parent) return shared_from_this();
  Node* p = parent;
  auto it = p->children.begin() + static_cast<ptrdiff_t>(IndexInParent());
  // Moved out before the erase, which could otherwise drop the last reference to this node.
  std::shared_ptr<Node> self = std::move(*it);
  p->children.erase(it);
  parent = nullptr;
  return self;
}

// The nodes must be detached already: their parent is overwritten without removing them from an
// old one. An index past the end appends.
void InsertNodes(Node* parent, size_t index, std::vector<std::shared_ptr<Node>> nodes) {
  if (nodes.empty()) return;
  index = std::min(index, parent->children.size());
  int depth = parent->Depth() + 1;
  // Holds when parent itself lies at kMaxDepth + 1. Going up one level puts the new nodes beside
  // it, at the deepest level allowed.
  if (depth > kMaxDepth + 1) {
    // parent is a leaf at the limit: its new content follows it instead.
    index = parent->IndexInParent() + 1;
    parent = parent->parent;
    --depth;
  }
  // Raw pointers are kept because the insert empties nodes, and EnforceDepth may then add more
  // children between the inserted ones.
  std::vector<Node*> inserted;
  inserted.reserve(nodes.size());
  for (auto& n : nodes) {
    n->parent = parent;
    inserted.push_back(n.get());
  }
  parent->children.insert(parent->children.begin() + static_cast<ptrdiff_t>(index),
                          std::make_move_iterator(nodes.begin()),
                          std::make_move_iterator(nodes.end()));
  for (Node* n : inserted) EnforceDepth(n, depth);
}

void RemoveChildren(Node* parent) {
  // The children are unlinked while this local vector still owns them. Those held elsewhere live
  // on as roots; the others are destroyed on return.
  std::vector<std::shared_ptr<Node>> gone = std::move(parent->children);
  parent->children.clear();
  for (auto& c : gone) c->parent = nullptr;
}

// An empty value leaves just the name. A value of ASCII letters, digits, "-", "_" and "." goes
// without quotes, so 100 gives width=100 but 100% gives width="100%".
void SerializeLegacyAttribute(zel::OleStringView name, zel::OleStringView value,
                              zel::OleString* out) {
  *out += name;
  if (value.empty()) return;
  bool plain = true;
  for (OLECHAR c : value) {
    if (!((c >= ZT('a') && c <= ZT('z')) || (c >= ZT('A') && c <= ZT('Z')) ||
          (c >= ZT('0') && c <= ZT('9')) || c == ZT('-') || c == ZT('_') || c == ZT('.'))) {
      plain = false;
      break;
    }
  }
  out->push_back(ZT('='));
  if (plain) {
    *out += value;
    return;
  }
  out->push_back(ZT('"'));
  Escape(value, true, out);
  out->push_back(ZT('"'));
}

void SerializeChildren(const Node& node, zel::OleString* out, SerializeStyle style) {
  // A parser drops one line feed right after these start tags, so a text that begins with one
  // needs a second to survive being parsed again.
  if ((node.IsHtml(ZT("pre")) || node.IsHtml(ZT("textarea")) || node.IsHtml(ZT("listing"))) &&
      !node.children.empty() && node.children[0]->kind == NodeKind::kText &&
      !node.children[0]->data.empty() && node.children[0]->data[0] == ZT('\n'))
    out->push_back(ZT('\n'));
  for (auto& c : node.children) SerializeNode(*c, out, style);
}

void SerializeNode(const Node& node, zel::OleString* out, SerializeStyle style) {
  const bool legacy = style == SerializeStyle::kLegacy;
  switch (node.kind) {
    case NodeKind::kDocument:
      SerializeChildren(node, out, style);
      return;
    case NodeKind::kText:
      if (IsRawTextParent(node.parent))
        *out += node.data;
      else
        Escape(node.data, false, out);
      return;
    case NodeKind::kComment:
      *out += ZT("<!--");
      *out += node.data;
      *out += ZT("-->");
      return;
    case NodeKind::kDoctype:
      *out += ZT("<!DOCTYPE ");
      *out += node.name;
      *out += ZT(">");
      return;
    case NodeKind::kElement:
      break;
  }
  // Upper case is for HTML elements in the legacy style; names in other namespaces keep their
  // case, which matters in SVG.
  const zel::OleString name =
      legacy && node.ns == Namespace::kHtml ? AsciiUpper(node.name) : node.name;
  out->push_back(ZT('<'));
  *out += name;
  for (auto& a : node.attributes) {
    out->push_back(ZT(' '));
    if (legacy) {
      if (a.value.vt == VT_BSTR)  // the common case, without a copy
        SerializeLegacyAttribute(a.name,
                                 zel::OleStringView(a.value.bstrVal ? a.value.bstrVal : ZT(""),
                                                    SysStringLen(a.value.bstrVal)),
                                 out);
      else
        SerializeLegacyAttribute(a.name, VariantText(a.value), out);
      continue;
    }
    *out += a.name;
    *out += ZT("=\"");
    Escape(VariantText(a.value), true, out);
    out->push_back(ZT('"'));
  }
  out->push_back(ZT('>'));
  // Void elements have no end tag, and children that a script or caller gave them are not written.
  if (IsVoidElement(node)) return;
  SerializeChildren(node, out, style);
  *out += ZT("</");
  *out += name;
  out->push_back(ZT('>'));
}

zel::OleString RenderedText(const Node& node) {
  TextRenderer r;
  r.Render(node);
  return r.Take();
}

// Unlike RenderedText, this takes the text of scripts, styles and other unrendered elements too,
// and leaves blanks as they are.
zel::OleString TextContent(const Node& node) {
  zel::OleString out;
  Walk(const_cast<Node*>(&node), [&](Node* n) {
    if (n->kind == NodeKind::kText) out += n->data;
    return true;
  });
  return out;
}

zel::OleString CollapseBlanks(zel::OleStringView text) {
  zel::OleString out;
  bool blank = false;
  for (OLECHAR c : text) {
    if (IsBlank(c)) {
      // Blanks before the first character set nothing, and those at the end stay pending and are
      // never written, so " a  b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(ZT(' '));
    blank = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace zel::dom
