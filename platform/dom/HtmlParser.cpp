// gumbo does the parsing; its memory comes from an arena of ours so that a parse can be stopped
// from inside the allocator (limits, cancel) and everything it made freed at once, without
// gumbo's recursive tree destruction. Its tree is first copied into a compact outline (texts
// already in UTF-16), then freed, and only then are the nodes made from the outline: gumbo's
// output and the document's nodes never take memory at the same time.
#include "HtmlParser.h"

#include <gumbo.h>
#include <time.h>
#include <windows.h>
#include <zel/ascii.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace zel::dom {
namespace {

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Hands out memory from large chunks; nothing is given back until the parse ends, when every
// chunk goes at once (a parse frees little before its end anyway).
class Arena {
 public:
  Arena(size_t markupBytes, const std::atomic<bool>* cancel)
      : cancel_(cancel),
        cpuDeadline_(ThreadCpuSeconds() + kParseSecondsBase +
                     kParseSecondsPerMiB * static_cast<double>(markupBytes) / (1 << 20)) {}
  ~Arena() {
    for (Chunk& c : chunks_) Free(c);
  }
  // Lets go of everything gumbo made: the chunks of the usual size for other use (their memory
  // is in place already), the others freed.
  std::vector<void*> TakeChunks() {
    std::vector<void*> usual;
    usual.reserve(chunks_.size());
    for (Chunk& c : chunks_) {
      if (c.size == kBlockBytes)
        usual.push_back(c.memory);
      else
        Free(c);
    }
    chunks_.clear();
    chunks_.shrink_to_fit();
    next_ = nullptr;
    left_ = 0;
    return usual;
  }

  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Called every so often while the tree is converted, outside gumbo.
  ParseResult Check() {
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) return ParseResult::kCancelled;
    if (ThreadCpuSeconds() > cpuDeadline_) return ParseResult::kTooComplex;
    return ParseResult::kOk;
  }

  ParseResult failure() const { return failure_; }
  void set_jump(std::jmp_buf* jump) { jump_ = jump; }

  static void* Allocate(void* self, size_t size) {
    return static_cast<Arena*>(self)->DoAllocate(size);
  }
  static void Deallocate(void*, void*) {}

 private:
  static constexpr size_t kChunk = kBlockBytes;
  struct Chunk {
    void* memory;
    size_t size;
  };
  static void Free(const Chunk& c) {
    if (c.size == kChunk)
      GiveBlock(c.memory);
    else
      std::free(c.memory);
  }

  [[noreturn]] void Abort(ParseResult why) {
    failure_ = why;
    std::longjmp(*jump_, 1);
  }

  void* DoAllocate(size_t size) {
    // Pointer alignment is all gumbo's structures need; malloc's 16 would waste a sixth of the
    // memory on its millions of small pieces.
    size = (size + alignof(void*) - 1) & ~(alignof(void*) - 1);
    if (size > kMaxParserMemory || used_ + size > kMaxParserMemory) Abort(ParseResult::kTooComplex);
    if ((++allocations_ & 4095) == 0) {
      ParseResult r = Check();
      if (r != ParseResult::kOk) Abort(r);
    }
    used_ += size;
    if (size > kChunk / 4) return NewChunk(size);  // a large block gets a chunk of its own
    if (size > left_) {
      next_ = static_cast<char*>(NewChunk(kChunk));
      left_ = kChunk;
    }
    void* p = next_;
    next_ += size;
    left_ -= size;
    return p;
  }

  void* NewChunk(size_t size) {
    // Nothing may throw through gumbo's frames: room for the chunk's entry is made first.
    bool room = true;
    if (chunks_.size() == chunks_.capacity()) {
      try {
        chunks_.reserve(chunks_.capacity() * 2 + 16);
      } catch (const std::bad_alloc&) {
        room = false;
      }
    }
    void* c = !room ? nullptr : size == kChunk ? TakeBlock() : std::malloc(size);
    if (!c) Abort(ParseResult::kNoMemory);
    chunks_.push_back({c, size});
    return c;
  }

  std::vector<Chunk> chunks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t used_ = 0;
  size_t allocations_ = 0;
  const std::atomic<bool>* cancel_;
  double cpuDeadline_;
  std::jmp_buf* jump_ = nullptr;
  ParseResult failure_ = ParseResult::kOk;
};

// Runs gumbo; null when the arena stopped it. Nothing here may need destruction: the arena's
// longjmp leaves this frame.
GumboOutput* RunGumbo(Arena* arena, const GumboOptions* options, const char* data, size_t size) {
  std::jmp_buf jump;
  arena->set_jump(&jump);
  if (setjmp(jump) != 0) return nullptr;
  return gumbo_parse_with_options(options, data, size);
}

// A run of the outline's text.
struct Span {
  uint32_t at = 0;
  uint32_t size = 0;
};

struct OutlineNode {
  NodeKind kind;
  Namespace ns;
  uint32_t parent;  // an index into the outline's nodes, or kHolder
  uint32_t children;
  uint32_t attributes;  // the next so many of the outline's attributes
  Span text;            // element: the name (in names); text and comment: the data (in texts)
};

struct OutlineAttribute {
  Span name;
  Span value;
};

constexpr uint32_t kHolder = UINT32_MAX;

// The converted tree, in document order, parents before their children. In blocks: a vector's
// doubling would hold two copies at once.
struct Outline {
  std::deque<OutlineNode> nodes;
  std::deque<OutlineAttribute> attributes;
  zel::OleString texts;  // the nodes keep it
  zel::OleString names;  // element and attribute names, attribute values: copied from
  uint32_t holderChildren = 0;
  Span tags[GUMBO_TAG_LAST] = {};  // each known tag name once

  static zel::OleStringView View(const zel::OleString& text, Span s) {
    return {text.data() + s.at, s.size};
  }
  zel::OleStringView Name(Span s) const { return View(names, s); }

  // Appends UTF-8 as UTF-16.
  static Span Add(zel::OleString& text, const char* utf8, size_t length) {
    size_t i = 0;
    while (i < length && static_cast<unsigned char>(utf8[i]) < 0x80) ++i;
    return Add(text, utf8, i, length);
  }
  // The same, with the length of the leading ASCII known.
  static Span Add(zel::OleString& text, const char* utf8, size_t i, size_t length) {
    Span s{static_cast<uint32_t>(text.size()), 0};
    text.resize(s.at + i);
    OLECHAR* to = text.data() + s.at;
    for (size_t k = 0; k < i; ++k) to[k] = static_cast<OLECHAR>(utf8[k]);  // ASCII widens
    if (i < length) {
      int n = MultiByteToWideChar(CP_UTF8, 0, utf8 + i, static_cast<int>(length - i), nullptr, 0);
      if (n > 0) {
        size_t old = text.size();
        text.resize(old + static_cast<size_t>(n));
        MultiByteToWideChar(CP_UTF8, 0, utf8 + i, static_cast<int>(length - i), text.data() + old,
                            n);
      }
    }
    s.size = static_cast<uint32_t>(text.size() - s.at);
    return s;
  }
  static Span Add(zel::OleString& text, const char* utf8) {
    if (!utf8) return {};
    // One pass for the length and the plain ASCII that most texts are.
    size_t i = 0;
    while (utf8[i] && static_cast<unsigned char>(utf8[i]) < 0x80) ++i;
    return Add(text, utf8, i, utf8[i] ? i + std::strlen(utf8 + i) : i);
  }
  Span Add(const char* utf8) { return Add(names, utf8); }
  Span Add(const char* utf8, size_t length) { return Add(names, utf8, length); }

  Span Lower(Span s) {
    for (uint32_t i = s.at; i < s.at + s.size; ++i) names[i] = AsciiLower(names[i]);
    return s;
  }

  Span ElementName(const GumboElement& el) {
    if (el.tag_namespace == GUMBO_NAMESPACE_SVG && el.original_tag.length) {
      GumboStringPiece piece = el.original_tag;
      gumbo_tag_from_original_text(&piece);
      if (const char* fixed = gumbo_normalize_svg_tagname(&piece)) return Add(fixed);
    }
    if (el.tag != GUMBO_TAG_UNKNOWN && el.tag < GUMBO_TAG_LAST) {
      Span& known = tags[el.tag];
      if (!known.size) known = Add(gumbo_normalized_tagname(el.tag));
      return known;
    }
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    return Lower(Add(piece.data, piece.length));
  }
};

const GumboVector& ChildrenOf(const GumboNode* g) {
  return g->type == GUMBO_NODE_DOCUMENT ? g->v.document.children : g->v.element.children;
}

// Copies the children of gumbo's node from into the outline, keeping the depth invariant (the
// holder sits at holderDepth).
ParseResult Flatten(const GumboNode* from, int holderDepth, Arena* arena, Outline* out) {
  struct Frame {
    const GumboNode* g;
    uint32_t parent;
    int depth;  // of the node to make
  };
  std::vector<Frame> stack;
  auto pushChildren = [&](const GumboNode* g, uint32_t parent, int depth) {
    const GumboVector& kids = ChildrenOf(g);
    for (unsigned i = kids.length; i-- > 0;) {
      auto* kid = static_cast<const GumboNode*>(kids.data[i]);
      __builtin_prefetch(kid);  // the walk is bound by fetching gumbo's scattered nodes
      stack.push_back({kid, parent, depth});
    }
  };
  pushChildren(from, kHolder, holderDepth + 1);
  size_t count = 0;
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    if (++count > kMaxNodes) return ParseResult::kTooComplex;
    if ((count & 4095) == 0) {
      ParseResult r = arena->Check();
      if (r != ParseResult::kOk) return r;
    }
    const GumboNode* g = f.g;
    OutlineNode n{NodeKind::kText, Namespace::kHtml, f.parent, 0, 0, {}};
    const bool element = g->type == GUMBO_NODE_ELEMENT || g->type == GUMBO_NODE_TEMPLATE;
    if (element) {
      const GumboElement& el = g->v.element;
      n.kind = NodeKind::kElement;
      n.ns = el.tag_namespace == GUMBO_NAMESPACE_SVG      ? Namespace::kSvg
             : el.tag_namespace == GUMBO_NAMESPACE_MATHML ? Namespace::kMathMl
                                                          : Namespace::kHtml;
      n.text = out->ElementName(el);
      n.attributes = el.attributes.length;
      for (unsigned i = 0; i < el.attributes.length; ++i) {
        auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        Span name = out->Add(a->name);
        out->attributes.push_back({name, out->Add(a->value)});
      }
    } else if (g->type == GUMBO_NODE_DOCUMENT) {
      continue;
    } else {
      if (g->type == GUMBO_NODE_COMMENT) n.kind = NodeKind::kComment;
      n.text = Outline::Add(out->texts, g->v.text.text);
    }
    (f.parent == kHolder ? out->holderChildren : out->nodes[f.parent].children)++;
    const auto index = static_cast<uint32_t>(out->nodes.size());
    out->nodes.push_back(n);
    if (!element) continue;
    if (f.depth <= kMaxDepth)
      pushChildren(g, index, f.depth + 1);
    else
      pushChildren(g, f.parent, f.depth);  // flattened into the node at kMaxDepth
  }
  return ParseResult::kOk;
}

// Makes the outline's nodes as children of holder, in the memory gumbo had; they keep the
// outline's texts.
ParseResult Build(Outline& outline, Node* holder, Arena* arena) {
  NodeStore* store = NodeStore::Create(outline.nodes.size(), arena->TakeChunks());
  const OLECHAR* texts = store->Keep(std::move(outline.texts));
  struct Unref {
    NodeStore* s;
    ~Unref() { s->Release(); }
  } unref{store};
  holder->children.reserve(holder->children.size() + outline.holderChildren);
  // The open elements, by outline index: a node's parent is always among them.
  struct Open {
    uint32_t index;
    Node* node;
  };
  std::vector<Open> open{{kHolder, holder}};
  // The outline goes as it is read, so that the nodes' strings and vectors reuse its memory.
  for (uint32_t i = 0; !outline.nodes.empty(); ++i, outline.nodes.pop_front()) {
    if ((i & 4095) == 4095) {
      ParseResult r = arena->Check();
      if (r != ParseResult::kOk) return r;
    }
    const OutlineNode& o = outline.nodes.front();
    std::shared_ptr<Node> n = store->Make(o.kind);
    Node* raw = n.get();
    if (o.kind == NodeKind::kElement) {
      n->ns = o.ns;
      n->name = outline.Name(o.text);
      n->attributes.reserve(o.attributes);
      for (uint32_t a = 0; a < o.attributes; ++a, outline.attributes.pop_front()) {
        const OutlineAttribute& from = outline.attributes.front();
        Attribute& to = n->attributes.emplace_back();
        to.name = outline.Name(from.name);
        zel::OleStringView text = outline.Name(from.value);
        to.value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!to.value.bstrVal) throw std::bad_alloc();
        to.value.vt = VT_BSTR;
      }
      n->children.reserve(o.children);
    } else {
      n->data.SetView({texts + o.text.at, o.text.size});
    }
    while (open.back().index != o.parent) open.pop_back();
    Node* parent = open.back().node;
    n->parent = parent;
    parent->children.push_back(std::move(n));
    if (o.kind == NodeKind::kElement) open.push_back({i, raw});
  }
  return ParseResult::kOk;
}

GumboTag ContextTag(zel::OleStringView name) {
  std::string narrow = zel::Utf8(name);
  GumboTag tag = gumbo_tag_enum(narrow.c_str());
  return tag == GUMBO_TAG_UNKNOWN ? GUMBO_TAG_DIV : tag;
}

ParseResult Parse(std::string_view utf8, GumboTag context, Node* holder,
                  const std::atomic<bool>* cancel) {
  if (utf8.size() > kMaxMarkupBytes) return ParseResult::kTooLarge;
  Arena arena(utf8.size(), cancel);
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::Allocate;
  options.deallocator = &Arena::Deallocate;
  options.userdata = &arena;
  options.max_errors = 0;  // the error list of a broken page is only memory
  options.fragment_context = context;
  GumboOutput* out = RunGumbo(&arena, &options, utf8.data(), utf8.size());
  if (!out) return arena.failure();
  try {
    Outline outline;
    // Room for what pages commonly have (a buffer that doubles holds two copies for a moment);
    // more than 8 characters, so that the kept text is never a short string that moves.
    outline.texts.reserve(utf8.size() / 2 + 16);
    outline.names.reserve(utf8.size() / 2 + 16);
    const GumboNode* from = context == GUMBO_TAG_LAST ? out->document : out->root;
    if (context == GUMBO_TAG_LAST && out->document->v.document.has_doctype) {
      auto doctype = Node::Make(NodeKind::kDoctype);
      Span name = outline.Add(out->document->v.document.name);
      doctype->name = outline.Name(name);
      doctype->parent = holder;
      holder->children.push_back(std::move(doctype));
    }
    ParseResult r = Flatten(from, holder->Depth(), &arena, &outline);
    if (r != ParseResult::kOk) return r;
    return Build(outline, holder, &arena);
  } catch (const std::bad_alloc&) {
    return ParseResult::kNoMemory;
  } catch (const CAtlException&) {
    return ParseResult::kNoMemory;
  }
}

enum class Encoding { kUnknown, kUtf8, kWindows1252, kUtf16Le, kUtf16Be };

Encoding EncodingOfLabel(std::string_view label) {
  std::string l;
  for (char c : label) {
    if (c == ' ' || c == '\t' || c == '"' || c == '\'') continue;
    l.push_back(AsciiLower(c));
  }
  if (l == "utf-8" || l == "utf8" || l == "unicode-1-1-utf-8") return Encoding::kUtf8;
  for (const char* name :
       {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1", "us-ascii", "ascii",
        "windows-1252", "cp1252", "x-cp1252", "cp819", "ibm819", "iso-ir-100", "ansi_x3.4-1968"})
    if (l == name) return Encoding::kWindows1252;
  if (l == "utf-16le" || l == "utf-16") return Encoding::kUtf16Le;
  if (l == "utf-16be") return Encoding::kUtf16Be;
  return Encoding::kUnknown;
}

// The value after "charset" in text ("charset = 'x'" gives x).
std::string CharsetValue(std::string_view text) {
  size_t at = AsciiFindIgnoreCase(text, "charset", 0);
  if (at == std::string_view::npos) return {};
  size_t i = at + 7;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] != '=') return {};
  ++i;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '"' || text[i] == '\''))
    ++i;
  size_t end = i;
  while (end < text.size() && text[end] != '"' && text[end] != '\'' && text[end] != ';' &&
         text[end] != ' ' && text[end] != '>' && text[end] != '/')
    ++end;
  return std::string(text.substr(i, end - i));
}

std::string SniffMetaCharset(std::string_view head) {
  size_t from = 0;
  while (true) {
    size_t meta = AsciiFindIgnoreCase(head, "<meta", from);
    if (meta == std::string_view::npos) return {};
    size_t close = head.find('>', meta);
    std::string_view tag =
        head.substr(meta, close == std::string_view::npos ? head.npos : close - meta);
    std::string value = CharsetValue(tag);
    if (!value.empty()) return value;
    if (close == std::string_view::npos) return {};
    from = close;
  }
}

std::string FromWindows1252(std::string_view bytes) {
  static const OLECHAR kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  zel::OleString wide;
  wide.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    wide.push_back(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : static_cast<OLECHAR>(b));
  }
  return zel::Utf8(wide);
}

std::string FromUtf16(std::string_view bytes, bool bigEndian) {
  zel::OleString wide;
  wide.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    wide.push_back(static_cast<OLECHAR>(bigEndian ? (a << 8) | b : (b << 8) | a));
  }
  return zel::Utf8(wide);
}

}  // namespace

ParseResult ParseDocument(std::string_view utf8, std::shared_ptr<Node>* document,
                          const std::atomic<bool>* cancel) {
  auto doc = Node::Make(NodeKind::kDocument);
  ParseResult r = Parse(utf8, GUMBO_TAG_LAST, doc.get(), cancel);
  if (r == ParseResult::kOk) *document = std::move(doc);
  return r;
}

ParseResult ParseFragment(std::string_view utf8, zel::OleStringView contextTag,
                          std::vector<std::shared_ptr<Node>>* nodes) {
  auto holder = Node::Make(NodeKind::kDocument);
  ParseResult r = Parse(utf8, ContextTag(contextTag), holder.get(), nullptr);
  if (r != ParseResult::kOk) return r;
  for (auto& c : holder->children) c->parent = nullptr;
  *nodes = std::move(holder->children);
  holder->children.clear();
  return r;
}

namespace {

// Contexts whose content gumbo parses in the "in body" mode from the data state, where text and
// span elements become just what they say (the table, select, head, frameset and raw-text
// elements are not among them; unknown names parse as a div's content).
bool IsPlainContext(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_ABBR:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_CITE:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_I:
    case GUMBO_TAG_LABEL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_NOBR:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_U:
    case GUMBO_TAG_UL:
      return true;
    default:
      return false;
  }
}

// Characters gumbo reads as themselves: not NUL, CR (which it turns into LF), the controls and
// noncharacters it replaces by U+FFFD, nor a surrogate (UTF-8 cannot carry a lone one).
bool IsPlainCharacter(OLECHAR c) {
  if (c < 0x20) return c == ZT('\t') || c == ZT('\n') || c == ZT('\f');
  if (c >= 0x7F && c <= 0x9F) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  return c != 0xFFFE && c != 0xFFFF;
}

bool IsTagBlank(OLECHAR c) {
  return c == ZT(' ') || c == ZT('\t') || c == ZT('\n') || c == ZT('\f');
}

bool IsPlainNameCharacter(OLECHAR c) {
  return (c >= ZT('a') && c <= ZT('z')) || (c >= ZT('A') && c <= ZT('Z')) ||
         (c >= ZT('0') && c <= ZT('9')) || c == ZT('-') || c == ZT('_') || c == ZT(':') ||
         c == ZT('.');
}

// The reference at text[at] ("&..."), decoded; 0 when it is none of the plain ones.
OLECHAR PlainReference(zel::OleStringView text, size_t at, size_t* length) {
  static constexpr struct {
    zel::OleStringView name;
    OLECHAR value;
  } kReferences[] = {{ZT("&nbsp;"), 0x00A0},
                     {ZT("&amp;"), ZT('&')},
                     {ZT("&lt;"), ZT('<')},
                     {ZT("&gt;"), ZT('>')},
                     {ZT("&quot;"), ZT('"')}};
  for (const auto& r : kReferences) {
    if (text.substr(at, r.name.size()) == r.name) {
      *length = r.name.size();
      return r.value;
    }
  }
  return 0;
}

bool StartsWithSpan(zel::OleStringView text, size_t at) {
  return at + 4 <= text.size() && AsciiEqualsIgnoreCase(text.substr(at, 4), ZT("span"));
}

}  // namespace

bool ParsePlainFragment(zel::OleStringView markup, zel::OleStringView contextTag,
                        std::vector<std::shared_ptr<Node>>* nodes) {
  // Larger markup is rare and pays gumbo's start-up in proportion; deeper nesting is not plain.
  constexpr size_t kMaxPlainMarkup = size_t{1} << 16;
  constexpr size_t kMaxPlainDepth = 32;
  constexpr size_t kMaxPlainAttributes = 32;
  if (markup.size() > kMaxPlainMarkup || !IsPlainContext(ContextTag(contextTag))) return false;
  std::vector<std::shared_ptr<Node>> top;
  std::vector<Node*> open;  // the span elements not yet closed, innermost last
  zel::OleString text;
  auto append = [&](std::shared_ptr<Node> n) {
    if (open.empty()) {
      top.push_back(std::move(n));
    } else {
      n->parent = open.back();
      open.back()->children.push_back(std::move(n));
    }
  };
  auto flushText = [&] {
    if (text.empty()) return;
    append(Node::Make(NodeKind::kText, {}, std::move(text)));
    text.clear();
  };
  size_t i = 0;
  while (i < markup.size()) {
    const OLECHAR c = markup[i];
    if (c == ZT('&')) {
      size_t length = 0;
      const OLECHAR decoded = PlainReference(markup, i, &length);
      if (!decoded) return false;
      text.push_back(decoded);
      i += length;
      continue;
    }
    if (c != ZT('<')) {
      if (!IsPlainCharacter(c)) return false;
      text.push_back(c);
      ++i;
      continue;
    }
    flushText();
    if (markup.substr(i, 2) == ZT("</")) {  // exactly "</span>", closing the innermost span
      if (open.empty() || !StartsWithSpan(markup, i + 2) || markup.substr(i + 6, 1) != ZT(">"))
        return false;
      open.pop_back();
      i += 7;
      continue;
    }
    // "<span", then attributes, each after blanks, then ">".
    if (!StartsWithSpan(markup, i + 1) || i + 5 >= markup.size() ||
        !(IsTagBlank(markup[i + 5]) || markup[i + 5] == ZT('>')) || open.size() >= kMaxPlainDepth)
      return false;
    auto span = Node::Make(NodeKind::kElement, ZT("span"));
    i += 5;
    for (;;) {
      const size_t blankFrom = i;
      while (i < markup.size() && IsTagBlank(markup[i])) ++i;
      if (i >= markup.size()) return false;
      if (markup[i] == ZT('>')) {
        ++i;
        break;
      }
      // An attribute must follow a blank.
      if (i == blankFrom || !IsPlainNameCharacter(markup[i])) return false;
      const size_t nameFrom = i;
      while (i < markup.size() && IsPlainNameCharacter(markup[i])) ++i;
      zel::OleString name = AsciiLower(markup.substr(nameFrom, i - nameFrom));
      if (span->attributes.size() >= kMaxPlainAttributes) return false;
      for (const Attribute& a : span->attributes)
        if (a.name == name) return false;  // gumbo keeps the first; not plain
      zel::OleStringView value;
      if (i < markup.size() && markup[i] == ZT('=')) {
        if (i + 1 >= markup.size() || markup[i + 1] != ZT('"')) return false;
        const size_t valueFrom = i + 2;
        size_t end = valueFrom;
        while (end < markup.size() && markup[end] != ZT('"')) {
          if (markup[end] == ZT('&') || !IsPlainCharacter(markup[end])) return false;
          ++end;
        }
        if (end >= markup.size()) return false;
        value = markup.substr(valueFrom, end - valueFrom);
        i = end + 1;
        // After the closing quote: a blank or the tag's end.
        if (i >= markup.size() || !(IsTagBlank(markup[i]) || markup[i] == ZT('>'))) return false;
      } else if (i < markup.size() && !(IsTagBlank(markup[i]) || markup[i] == ZT('>'))) {
        return false;
      }
      Attribute& a = span->attributes.emplace_back();
      a.name = std::move(name);
      a.value.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
      if (!a.value.bstrVal) throw std::bad_alloc();
      a.value.vt = VT_BSTR;
    }
    Node* raw = span.get();
    append(std::move(span));
    open.push_back(raw);
  }
  if (!open.empty()) return false;
  flushText();
  *nodes = std::move(top);
  return true;
}

std::string_view DecodeMarkup(std::string_view bytes, std::string_view contentTypeCharset,
                              std::string* converted) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return bytes.substr(3);
  if (bytes.substr(0, 2) == "\xFF\xFE") return *converted = FromUtf16(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return *converted = FromUtf16(bytes.substr(2), true);
  Encoding e = EncodingOfLabel(contentTypeCharset);
  if (e == Encoding::kUnknown) {
    e = EncodingOfLabel(SniffMetaCharset(bytes.substr(0, 1024)));
    // A page cannot declare UTF-16 in itself: it would not have been readable as ASCII.
    if (e == Encoding::kUtf16Le || e == Encoding::kUtf16Be) e = Encoding::kUtf8;
  }
  switch (e) {
    case Encoding::kWindows1252:
      return *converted = FromWindows1252(bytes);
    case Encoding::kUtf16Le:
      return *converted = FromUtf16(bytes, false);
    case Encoding::kUtf16Be:
      return *converted = FromUtf16(bytes, true);
    default:
      return bytes;
  }
}

std::string DecodeMarkup(std::string_view bytes, std::string_view contentTypeCharset) {
  std::string converted;
  std::string_view markup = DecodeMarkup(bytes, contentTypeCharset, &converted);
  if (markup.data() == converted.data()) return converted;
  return std::string(markup);
}

std::string CharsetOfContentType(std::string_view contentType) { return CharsetValue(contentType); }

}  // namespace zel::dom
