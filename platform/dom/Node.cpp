/*
 * Builds, edits, frees and prints the node tree. Memory comes either from the ordinary heap or
 * from a store that cuts many nodes out of large blocks, and each store node holds a reference
 * that keeps those blocks alive. Insertion links nodes to their parent first and then flattens
 * whatever sits too deep, which is what lets the renderer and the serialiser recurse over the
 * tree. Teardown uses an explicit stack instead. Parent pointers are raw, so code that takes a
 * node out of a child list must also clear or reset its parent.
 */
#include "Node.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <new>

namespace zel::dom {
namespace {

bool IsOneOf(std::u16string_view name, std::initializer_list<std::u16string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The namespace counts: an SVG element that happens to be named link still gets its children and
// an end tag when serialised.
bool IsVoidElement(const Node& n) {
  return n.ns == Namespace::kHtml &&
         IsOneOf(n.name, {u"area", u"base", u"basefont", u"bgsound", u"br", u"col", u"embed",
                          u"frame", u"hr", u"img", u"input", u"keygen", u"link", u"meta", u"param",
                          u"source", u"track", u"wbr"});
}

bool IsRawTextParent(const Node* n) {
  return n && n->ns == Namespace::kHtml &&
         IsOneOf(n->name, {u"style", u"script", u"xmp", u"iframe", u"noembed", u"noframes",
                           u"plaintext", u"noscript"});
}

// U+00A0 is not in the set, so non-breaking spaces survive both collapsing and rendering.
bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}

// Attribute mode leaves < and > alone, and text mode leaves quotes alone. For example a<"b"
// becomes a&lt;"b" as text and a<&quot;b&quot; as an attribute value.
void Escape(std::u16string_view text, bool attributeMode, std::u16string* out) {
  // Plain runs are copied whole; only the few special characters are looked at one by one.
  const std::u16string_view special =
      attributeMode ? std::u16string_view(u"&\u00A0\"") : std::u16string_view(u"&\u00A0<>");
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find_first_of(special, at);
    if (next == std::u16string_view::npos) next = text.size();
    out->append(text.substr(at, next - at));
    if (next == text.size()) break;
    switch (text[next]) {
      case u'&':
        *out += u"&amp;";
        break;
      case u'\u00A0':
        *out += u"&nbsp;";
        break;
      case u'"':
        *out += u"&quot;";
        break;
      case u'<':
        *out += u"&lt;";
        break;
      // Only > can get here, because find_first_of stops at nothing outside the chosen set.
      default:
        *out += u"&gt;";
    }
    at = next + 1;
  }
}

std::u16string VariantText(const VARIANT& v) {
  // The length comes from the BSTR, not from a terminator, so embedded nulls are kept; a null BSTR
  // has length 0 and reads as empty text.
  if (v.vt == VT_BSTR) return std::u16string(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
  // Booleans, null and empty are answered before the general conversion, which would not give
  // these script spellings.
  if (v.vt == VT_BOOL) return v.boolVal ? u"true" : u"false";
  if (v.vt == VT_NULL) return u"null";
  if (v.vt == VT_EMPTY) return u"undefined";
  CComVariant text;
  // A value that cannot be converted to a string reads as empty text, the same as an empty value.
  if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR))) return {};
  return std::u16string(text.bstrVal ? text.bstrVal : u"", SysStringLen(text.bstrVal));
}

// Moves every node inside top (not top itself) out of it, in document order, each without
// children.
std::vector<std::shared_ptr<Node>> TakeDescendants(Node* top) {
  std::vector<std::shared_ptr<Node>> out;
  // Children go on the stack last to first, so that the first child is popped first and the result
  // comes out in document order. The nodes keep their old parent pointers; the caller must set new
  // ones.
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
  struct Item {
    Node* node;
    int depth;
  };
  std::vector<Item> stack{{top, topDepth}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    Node* n = item.node;
    // With kMaxDepth 512, a node n at 513 that holds b, which holds c, ends as three siblings n,
    // b, c at 513. The moved nodes have lost their children, so they need no visit of their own.
    if (item.depth > kMaxDepth) {
      if (n->children.empty()) continue;
      Node* holder = n->parent;  // at kMaxDepth
      std::vector<std::shared_ptr<Node>> flat = TakeDescendants(n);
      for (auto& f : flat) f->parent = holder;
      // The position just after n keeps document order. Inserting may move the pointers in the
      // holder's child list but not the nodes, so the raw pointers still on the stack stay valid.
      auto at = holder->children.begin() + static_cast<ptrdiff_t>(n->IndexInParent()) + 1;
      holder->children.insert(at, std::make_move_iterator(flat.begin()),
                              std::make_move_iterator(flat.end()));
      continue;
    }
    for (size_t i = n->children.size(); i-- > 0;)
      stack.push_back({n->children[i].get(), item.depth + 1});
  }
}

// Writes text with its line breaks and gaps held back: they are only noted when met, and written
// when the next character that shows arrives. Breaks and blanks at the very end are therefore
// dropped.
class TextRenderer {
 public:
  void Render(const Node& node) {
    for (auto& c : node.children) Visit(*c, false);
  }
  std::u16string Take() { return std::move(out_); }

 private:
  void Visit(const Node& n, bool pre) {
    if (n.kind == NodeKind::kText) {
      Text(n.data, pre);
      return;
    }
    if (n.kind != NodeKind::kElement) return;
    if (n.ns == Namespace::kHtml &&
        IsOneOf(n.name, {u"head", u"script", u"style", u"noscript", u"template", u"title",
                         u"iframe", u"noframes", u"object"}))
      return;
    if (n.IsHtml(u"br")) {
      // Each br adds a break, so two in a row give an empty line, while block edges add one only
      // when none is pending.
      ++breaks_;
      separator_ = 0;
      return;
    }
    const bool block =
        n.ns == Namespace::kHtml &&
        IsOneOf(n.name,
                {u"address",  u"article",    u"aside",     u"blockquote", u"center",  u"dd",
                 u"details",  u"dialog",     u"dir",       u"div",        u"dl",      u"dt",
                 u"fieldset", u"figcaption", u"figure",    u"footer",     u"form",    u"h1",
                 u"h2",       u"h3",         u"h4",        u"h5",         u"h6",      u"header",
                 u"hgroup",   u"hr",         u"li",        u"main",       u"menu",    u"nav",
                 u"ol",       u"p",          u"pre",       u"section",    u"summary", u"table",
                 u"tbody",    u"thead",      u"tfoot",     u"tr",         u"ul",      u"caption",
                 u"legend",   u"listing",    u"plaintext", u"xmp"});
    if (block) Break();
    // Cells after the first are parted by a tab. Blank text between the tags can give the first
    // cell of a row an index above 0; its tab is then dropped in Emit, because the pending row
    // break makes it the start of a line.
    if ((n.IsHtml(u"td") || n.IsHtml(u"th")) && n.IndexInParent() > 0 && !lineStart_)
      separator_ = u'\t';
    const bool inPre = pre || n.IsHtml(u"pre") || n.IsHtml(u"textarea") || n.IsHtml(u"listing") ||
                       n.IsHtml(u"plaintext") || n.IsHtml(u"xmp");
    for (auto& c : n.children) Visit(*c, inPre);
    if (block) Break();
  }

  // Nested or adjacent block edges share one break: two paragraphs a and b give a, CR LF, b.
  // Nothing is noted before the first output, so a leading block adds no empty line.
  void Break() {
    if (!out_.empty() && breaks_ == 0) breaks_ = 1;
    separator_ = 0;
  }

  // Breaks come out before the separator, and the separator is dropped at the start of a line, so
  // no line begins with a collapsed space or tab.
  void Emit(char16_t c) {
    for (; breaks_ > 0; --breaks_) out_ += u"\r\n";
    if (separator_ && !lineStart_) out_.push_back(separator_);
    separator_ = 0;
    out_.push_back(c);
    lineStart_ = false;
  }

  // Preformatted text passes blanks through and turns each newline into a pending break. Other
  // text reduces a run of blanks to one pending space, which never replaces a tab already waiting.
  void Text(std::u16string_view text, bool pre) {
    for (size_t i = 0; i < text.size(); ++i) {
      char16_t c = text[i];
      if (pre) {
        if (c == u'\r') continue;
        if (c == u'\n') {
          ++breaks_;
          lineStart_ = true;
          continue;
        }
        Emit(c);
        continue;
      }
      if (IsBlank(c)) {
        if (!lineStart_ && breaks_ == 0 && !separator_) separator_ = u' ';
        continue;
      }
      // Marks the line start before Emit runs, so that a separator noted after the break is
      // discarded.
      if (breaks_ > 0) lineStart_ = true;
      Emit(c);
    }
  }

  std::u16string out_;
  // Line breaks owed before the next character.
  int breaks_ = 0;
  // The space or tab owed before the next character; 0 for none.
  char16_t separator_ = 0;
  bool lineStart_ = true;
};

}  // namespace

void NodeText::Clear() {
  if (owned_) delete[] text_;
  text_ = u"";
  size_ = 0;
  owned_ = false;
}

NodeText& NodeText::operator=(std::u16string_view text) {
  if (text.size() > UINT32_MAX) throw std::bad_alloc();
  // The copy is made before the old text is freed. A failed allocation leaves the node unchanged,
  // and text may be a view of this same object.
  char16_t* copy = text.empty() ? nullptr : new char16_t[text.size()];
  if (copy) std::copy(text.begin(), text.end(), copy);
  Clear();
  if (copy) {
    text_ = copy;
    size_ = static_cast<uint32_t>(text.size());
    owned_ = true;
  }
  return *this;
}

void NodeText::SetView(std::u16string_view text) {
  // Clear also resets owned_, so the viewed text is never freed from here.
  Clear();
  text_ = text.data();
  size_ = static_cast<uint32_t>(text.size());
}

std::shared_ptr<Node> Node::Make(NodeKind kind, std::u16string name, std::u16string data) {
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
    // Taken after Take, which may throw, so a failed allocation leaves no extra reference behind.
    store->AddRef();
    return static_cast<T*>(p);
  }
  void deallocate(T*, size_t) { store->Release(); }
  template <class U>
  bool operator==(const StoreAllocator<U>& other) const {
    return store == other.store;
  }
};

}  // namespace

namespace {

// At 1 MiB a block, at most 4 MiB stays cached between parses.
constexpr size_t kKeptBlocks = 4;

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

void* TakeBlock() {
  BlockCache& cache = Blocks();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    if (cache.count) return cache.blocks[--cache.count];
  }
  return std::malloc(kBlockBytes);
}

// The block must be kBlockBytes long and come from malloc: TakeBlock hands it out again without
// checking its size, and a full cache passes it to free.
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
    // When the store object cannot be allocated, spare has not been moved from yet, so its blocks
    // can still be returned.
    for (void* b : spare) GiveBlock(b);
    throw;
  }
}

NodeStore::~NodeStore() {
  for (void* b : blocks_) GiveBlock(b);
  for (void* b : spare_) GiveBlock(b);
  // These blocks vary in size, so they must not enter the cache.
  for (void* b : ownBlocks_) std::free(b);
}

// Hands out memory by advancing next_ through the current block. When the request does not fit,
// the remainder of that block is abandoned and another is started.
void* NodeStore::Take(size_t bytes, size_t align) {
  // The size rounded up to the alignment: 200 bytes at alignment 16 take a slot of 208.
  const size_t slot = (bytes + align - 1) / align * align;
  if (made_ == 0 && !spare_.empty()) {
    // Every node is the same size: the spare blocks beyond what count nodes fill go now, and all
    // of them when the nodes would not fill half of one (a small tree keeps no large block).
    size_t perBlock = kBlockBytes / slot;
    // With slots of 208 bytes a block holds 5041 nodes. A count of 6000 keeps 2 spare blocks; a
    // count of 2000 is below half of 5041 and keeps none.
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
  size_t skip = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  if (!next_ || left_ < skip + bytes) {
    void* b;
    size_t size;
    if (!spare_.empty() && kBlockBytes >= slot + align) {
      // Room in the list is reserved first, so push_back cannot throw while the block is in
      // neither list. The malloc branch does the same.
      blocks_.reserve(blocks_.size() + 1);
      b = spare_.back();
      spare_.pop_back();
      blocks_.push_back(b);
      size = kBlockBytes;
    } else {
      // The rest of the count at once; past the count, small blocks.
      ownBlocks_.reserve(ownBlocks_.size() + 1);
      // The extra align bytes leave room for the skip at the front. With 208-byte slots, a store
      // for 10 nodes takes 2096 bytes at once, and each block past the count holds 316 slots.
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

std::shared_ptr<Node> NodeStore::Make(NodeKind kind) {
  return std::allocate_shared<Node>(StoreAllocator<Node>(this), kind);
}

// Children are moved out of each node before it dies, so its own destructor finds none and the
// recursion stays one level deep.
Node::~Node() {
  // In document order: the order that parsed nodes lie in memory.
  std::vector<std::shared_ptr<Node>> pending(std::make_move_iterator(children.rbegin()),
                                             std::make_move_iterator(children.rend()));
  children.clear();
  while (!pending.empty()) {
    std::shared_ptr<Node> n = std::move(pending.back());
    pending.pop_back();
    // A count of 1 means pending holds the last reference, so the node is about to die. A node
    // held elsewhere keeps its whole subtree.
    if (n.use_count() == 1) {
      for (size_t i = n->children.size(); i-- > 0;) pending.push_back(std::move(n->children[i]));
      n->children.clear();
    } else {
      n->parent = nullptr;  // held elsewhere: the root of what is left of it
    }
  }
}

// The first match wins. The pointer is into the attribute vector, so adding or removing attributes
// may invalidate it.
const Attribute* Node::FindAttribute(std::u16string_view attr, bool caseSensitive) const {
  for (auto& a : attributes) {
    if (caseSensitive ? a.name == attr : AsciiEqualsIgnoreCase(a.name, attr)) return &a;
  }
  return nullptr;
}

std::u16string Node::AttributeText(std::u16string_view attr) const {
  const Attribute* a = FindAttribute(attr);
  return a ? VariantText(a->value) : std::u16string();
}

void Node::SetAttribute(std::u16string_view attr, const VARIANT& value, bool caseSensitive) {
  for (auto& a : attributes) {
    if (caseSensitive ? a.name == attr : AsciiEqualsIgnoreCase(a.name, attr)) {
      // An existing attribute keeps its position and the spelling of its name; only the value
      // changes.
      a.value = CComVariant(value);
      return;
    }
  }
  attributes.push_back({std::u16string(attr), CComVariant(value)});
}

void Node::SetAttributeText(std::u16string_view attr, std::u16string_view value) {
  CComVariant v(CComBSTR(value).m_str);
  SetAttribute(attr, v);
}

bool Node::RemoveAttribute(std::u16string_view attr, bool caseSensitive) {
  for (auto it = attributes.begin(); it != attributes.end(); ++it) {
    if (caseSensitive ? it->name == attr : AsciiEqualsIgnoreCase(it->name, attr)) {
      attributes.erase(it);
      return true;
    }
  }
  return false;
}

// A linear scan of the siblings. A node without a parent also gives 0, so callers that act on the
// position check for a parent first.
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

// Climbs from other, so the cost is its depth, not the size of this subtree. Null gives false.
bool Node::Contains(const Node* other) const {
  for (const Node* p = other; p; p = p->parent)
    if (p == this) return true;
  return false;
}

Node* Node::ParentElement() const {
  return parent && parent->kind == NodeKind::kElement ? parent : nullptr;
}

std::shared_ptr<Node> Node::Detach() {
  if (!parent) return shared_from_this();
  Node* p = parent;
  auto it = p->children.begin() + static_cast<ptrdiff_t>(IndexInParent());
  // The reference is moved out before the erase, which could otherwise destroy the node while it
  // is being detached.
  std::shared_ptr<Node> self = std::move(*it);
  p->children.erase(it);
  parent = nullptr;
  return self;
}

// An index past the end appends. The nodes must already be detached, because old parents are not
// updated.
void InsertNodes(Node* parent, size_t index, std::vector<std::shared_ptr<Node>> nodes) {
  if (nodes.empty()) return;
  index = std::min(index, parent->children.size());
  int depth = parent->Depth() + 1;
  // A parent at depth 513 would put its children at 514, so they go right after it, at 513, under
  // its own parent.
  if (depth > kMaxDepth + 1) {
    // parent is a leaf at the limit: its new content follows it instead.
    index = parent->IndexInParent() + 1;
    parent = parent->parent;
    --depth;
  }
  // Raw pointers are kept because the shared ones are moved into the tree before the depth check
  // runs.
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
  std::vector<std::shared_ptr<Node>> gone = std::move(parent->children);
  parent->children.clear();
  // Children that someone else still holds become roots of their own trees instead of pointing at
  // a parent that no longer lists them.
  for (auto& c : gone) c->parent = nullptr;
}

void SerializeLegacyAttribute(std::u16string_view name, std::u16string_view value,
                              std::u16string* out) {
  *out += name;
  // An empty value leaves just the name, with no equals sign.
  if (value.empty()) return;
  bool plain = true;
  for (char16_t c : value) {
    // Anything outside ASCII letters, digits, hyphen, underscore and dot forces quotes: 100 stays
    // bare, while 100% is written as "100%".
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
          c == u'-' || c == u'_' || c == u'.')) {
      plain = false;
      break;
    }
  }
  out->push_back(u'=');
  if (plain) {
    *out += value;
    return;
  }
  out->push_back(u'"');
  Escape(value, true, out);
  out->push_back(u'"');
}

void SerializeChildren(const Node& node, std::u16string* out, SerializeStyle style) {
  // An HTML parser drops one newline right after these start tags, so text that begins with a
  // newline gets a second one to survive being parsed again.
  if ((node.IsHtml(u"pre") || node.IsHtml(u"textarea") || node.IsHtml(u"listing")) &&
      !node.children.empty() && node.children[0]->kind == NodeKind::kText &&
      !node.children[0]->data.empty() && node.children[0]->data[0] == u'\n')
    out->push_back(u'\n');
  for (auto& c : node.children) SerializeNode(*c, out, style);
}

void SerializeNode(const Node& node, std::u16string* out, SerializeStyle style) {
  const bool legacy = style == SerializeStyle::kLegacy;
  switch (node.kind) {
    case NodeKind::kDocument:
      SerializeChildren(node, out, style);
      return;
    case NodeKind::kText:
      // Raw text elements are parsed without character references, so escaping here would change a
      // script or style on the way back. The parent decides, even when the text node is serialised
      // alone.
      if (IsRawTextParent(node.parent))
        *out += node.data;
      else
        Escape(node.data, false, out);
      return;
    case NodeKind::kComment:
      *out += u"<!--";
      *out += node.data;
      *out += u"-->";
      return;
    case NodeKind::kDoctype:
      *out += u"<!DOCTYPE ";
      *out += node.name;
      *out += u">";
      return;
    case NodeKind::kElement:
      break;
  }
  const std::u16string name =
      legacy && node.ns == Namespace::kHtml ? AsciiUpper(node.name) : node.name;
  out->push_back(u'<');
  *out += name;
  for (auto& a : node.attributes) {
    out->push_back(u' ');
    if (legacy) {
      if (a.value.vt == VT_BSTR)  // the common case, without a copy
        SerializeLegacyAttribute(a.name,
                                 std::u16string_view(a.value.bstrVal ? a.value.bstrVal : u"",
                                                     SysStringLen(a.value.bstrVal)),
                                 out);
      else
        SerializeLegacyAttribute(a.name, VariantText(a.value), out);
      continue;
    }
    *out += a.name;
    *out += u"=\"";
    Escape(VariantText(a.value), true, out);
    out->push_back(u'"');
  }
  out->push_back(u'>');
  // Void elements have no end tag, and any children added to one are not written.
  if (IsVoidElement(node)) return;
  SerializeChildren(node, out, style);
  *out += u"</";
  *out += name;
  out->push_back(u'>');
}

std::u16string RenderedText(const Node& node) {
  TextRenderer r;
  r.Render(node);
  return r.Take();
}

std::u16string TextContent(const Node& node) {
  std::u16string out;
  // Walk takes a mutable node, hence the cast; the visitor only reads, and returns true so that
  // the walk covers the whole subtree.
  Walk(const_cast<Node*>(&node), [&](Node* n) {
    if (n->kind == NodeKind::kText) out += n->data;
    return true;
  });
  return out;
}

std::u16string CollapseBlanks(std::u16string_view text) {
  std::u16string out;
  bool blank = false;
  for (char16_t c : text) {
    if (IsBlank(c)) {
      // A run of blanks is only remembered, and only once there is output. The space is written
      // before the next other character, so both ends are trimmed: " a  b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(u' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace zel::dom
