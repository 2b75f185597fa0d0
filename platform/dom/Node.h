// The document tree: documents, elements with attributes, text, comments and doctypes. Internal
// to the platform. A tree belongs to one thread at a time: a parser thread builds it, the
// document's thread owns it afterwards.
//
// Invariant: no node sits deeper than kMaxDepth + 1 below the root of its tree (the document,
// or an element not in a document); nodes at kMaxDepth + 1 have no children. Every insertion
// goes through InsertNodes, which flattens what would go deeper, so walks over the tree may
// recurse.
#pragma once
#include <atlbase.h>
#include <zel/ascii.h>
#include <zel/text.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zel::dom {

inline constexpr int kMaxDepth = 512;

enum class NodeKind : uint8_t { kDocument, kElement, kText, kComment, kDoctype };
enum class Namespace : uint8_t { kHtml, kSvg, kMathMl };

struct Attribute {
  zel::OleString name;
  CComVariant value;  // VT_BSTR from markup; what setAttribute was given otherwise
};

// The state of a form control that differs from its markup (typed text, ticked boxes).
struct ControlState {
  bool valueDirty = false;
  zel::OleString value;
  bool checkedDirty = false;
  bool checked = false;
};

// The text of a text or comment node: its own copy, or a view of parsed text that the node's
// store keeps (see NodeStore).
class NodeText {
 public:
  NodeText() = default;
  ~NodeText() {
    if (owned_) delete[] text_;
  }
  NodeText(const NodeText&) = delete;
  NodeText& operator=(const NodeText&) = delete;
  // A copy of its own.
  NodeText& operator=(zel::OleStringView text);
  // A view of text that outlives the node.
  void SetView(zel::OleStringView text);

  operator zel::OleStringView() const { return {text_, size_}; }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  OLECHAR operator[](size_t i) const { return text_[i]; }

 private:
  void Clear();

  const OLECHAR* text_ = ZT("");
  uint32_t size_ = 0;
  bool owned_ = false;
};

class Node : public std::enable_shared_from_this<Node> {
 public:
  static std::shared_ptr<Node> Make(NodeKind kind, zel::OleString name = {},
                                    zel::OleString data = {});
  explicit Node(NodeKind k) : kind(k) {}
  ~Node();  // iterative: a long chain of nodes does not exhaust the stack
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeKind kind;
  Namespace ns = Namespace::kHtml;
  zel::OleString name;  // element: lower-case tag name (SVG keeps its case); doctype: its name
  NodeText data;        // text and comment
  std::vector<Attribute> attributes;
  Node* parent = nullptr;
  std::vector<std::shared_ptr<Node>> children;
  IUnknown* wrapper = nullptr;  // the element's COM object while it exists (not referenced)
  std::unique_ptr<ControlState> control;

  bool IsElement() const { return kind == NodeKind::kElement; }
  bool IsHtml(zel::OleStringView tag) const {
    return kind == NodeKind::kElement && ns == Namespace::kHtml && name == tag;
  }

  // Attributes. caseSensitive false matches names without regard to ASCII case.
  const Attribute* FindAttribute(zel::OleStringView attr, bool caseSensitive = false) const;
  bool HasAttribute(zel::OleStringView attr) const { return FindAttribute(attr) != nullptr; }
  // The value as text (booleans as "true"/"false"); empty when absent.
  zel::OleString AttributeText(zel::OleStringView attr) const;
  void SetAttribute(zel::OleStringView attr, const VARIANT& value, bool caseSensitive = false);
  void SetAttributeText(zel::OleStringView attr, zel::OleStringView value);
  bool RemoveAttribute(zel::OleStringView attr, bool caseSensitive = false);

  // Tree.
  size_t IndexInParent() const;
  // The depth below the root of this node's tree (the root is 0).
  int Depth() const;
  // The root of the tree the node is in.
  Node* Root();
  bool Contains(const Node* other) const;  // other is this node or inside it
  Node* ParentElement() const;
  // Removes the node from its parent; the caller gets the reference the parent held.
  std::shared_ptr<Node> Detach();
};

// Blocks of kBlockBytes for parsing (gumbo's memory, then the nodes'). A few are kept between
// parses, so that a small parse neither maps fresh memory nor faults it in each time.
inline constexpr size_t kBlockBytes = size_t{1} << 20;
void* TakeBlock();  // null when out of memory
void GiveBlock(void* block);

// Memory for the nodes that one parse makes: one block for them all, taken when the first is made
// and given back when the last is gone (the nodes of a page are made together and mostly go
// together). The nodes are ordinary shared nodes; each holds a reference to its store.
class NodeStore {
 public:
  // A store for count nodes (more may be made, in further blocks). spare: blocks from TakeBlock
  // for the store to use first (or give back). The caller holds a reference.
  static NodeStore* Create(size_t count, std::vector<void*> spare = {});
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;

  // Make and Keep belong to the one thread that builds the tree; any thread may release.
  std::shared_ptr<Node> Make(NodeKind kind);
  // Keeps text (which nodes' texts view) while the store lives; where it is kept.
  const OLECHAR* Keep(zel::OleString text) {
    texts_.push_back(std::move(text));
    return texts_.back().data();
  }
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  void* Take(size_t bytes, size_t align);

 private:
  NodeStore(size_t count, std::vector<void*> spare) : count_(count), spare_(std::move(spare)) {}
  ~NodeStore();

  std::atomic<size_t> refs_{1};
  size_t count_;
  size_t made_ = 0;
  std::vector<void*> spare_;
  std::vector<void*> blocks_;         // from TakeBlock
  std::vector<void*> ownBlocks_;      // from malloc
  std::deque<zel::OleString> texts_;  // a deque: kept texts never move
  char* next_ = nullptr;
  size_t left_ = 0;
};

// Inserts nodes (each without a parent) as children of parent before position index,
// flattening what would pass kMaxDepth: content deeper than that becomes children of the
// node at kMaxDepth, in document order.
void InsertNodes(Node* parent, size_t index, std::vector<std::shared_ptr<Node>> nodes);
// Removes every child.
void RemoveChildren(Node* parent);

// Calls visit(node) for node and everything inside it in document order; visit returns false
// to stop. Returns false when stopped.
template <class F>
bool Walk(Node* node, F&& visit) {
  std::vector<Node*> stack{node};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (!visit(n)) return false;
    for (size_t i = n->children.size(); i-- > 0;) stack.push_back(n->children[i].get());
  }
  return true;
}

// HTML serialisation: the node itself (outerHTML) or its children (innerHTML). kHtml is the
// HTML serialisation algorithm; kLegacy is MSHTML's own form, which change records use:
// upper-case HTML tag names, values quoted only when they need it (see IHTMLChangeLog).
enum class SerializeStyle : uint8_t { kHtml, kLegacy };
void SerializeNode(const Node& node, zel::OleString* out,
                   SerializeStyle style = SerializeStyle::kHtml);
void SerializeChildren(const Node& node, zel::OleString* out,
                       SerializeStyle style = SerializeStyle::kHtml);
// One attribute as kLegacy writes it: the bare name, or name=value, quoted when needed.
void SerializeLegacyAttribute(zel::OleStringView name, zel::OleStringView value,
                              zel::OleString* out);
// The rendered text of the node's content, as innerText gives it.
zel::OleString RenderedText(const Node& node);
// The concatenated text of every text node inside, as textContent gives it.
zel::OleString TextContent(const Node& node);
// Collapses runs of HTML blanks into one space and trims the ends.
zel::OleString CollapseBlanks(zel::OleStringView text);

using zel::AsciiEqualsIgnoreCase;
using zel::AsciiLower;
using zel::AsciiUpper;

}  // namespace zel::dom
