/*
 * Implements an HTML document as COM interfaces over a tree of nodes, with lookups, live
 * collections and script-driven writing. Code that edits the tree reports it through the Notify
 * methods, which keep the version, the cached base URL, the layout and the change logs in step
 * with the tree. Text from write and writeln is gathered until close, which parses it into a
 * separate tree, moves the nodes into this one and then runs their scripts. The two functions at
 * the end create a document from markup bytes and turn one back into markup.
 */
#include "Document.h"

#include <zel/dom.h>
#include <zel/text.h>
#include <zel/utf.h>

#include "DocumentParts.h"
#include "HtmlParser.h"
#include "Url.h"

namespace zel::dom {
namespace {

bool IsHtmlTag(const Node& n, zel::OleStringView tag) { return n.IsHtml(tag); }

// Tag names createElement accepts: a letter, then letters, digits, "-", "_", ".", ":".
bool IsValidTagName(zel::OleStringView name) {
  if (name.empty()) return false;
  auto alpha = [](OLECHAR c) {
    return (c >= ZT('a') && c <= ZT('z')) || (c >= ZT('A') && c <= ZT('Z'));
  };
  if (!alpha(name[0])) return false;
  for (OLECHAR c : name)
    if (!(alpha(c) || (c >= ZT('0') && c <= ZT('9')) || c == ZT('-') || c == ZT('_') ||
          c == ZT('.') || c == ZT(':')))
      return false;
  return true;
}

Node* FirstElement(Node* root, const std::function<bool(const Node&)>& match) {
  Node* found = nullptr;
  Walk(root, [&](Node* n) {
    if (n != root && n->IsElement() && match(*n)) {
      found = n;
      // Returning false ends the walk, so the first match wins. The root itself is not tested.
      return false;
    }
    return true;
  });
  return found;
}

// The tear-off IMarkupContainer2 of a document.
class CMarkupContainer final : public IMarkupContainer2, public RefCounted<CMarkupContainer> {
 public:
  explicit CMarkupContainer(CHtmlDocument* document) : document_(document) {}

  // Only the two container interfaces are answered here. Asking for IUnknown gives the document's
  // pointer, which is how COM callers can tell that container and document are one object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMarkupContainer || riid == IID_IMarkupContainer2) {
      *ppv = static_cast<IMarkupContainer2*>(this);
      AddRef();
      return S_OK;
    }
    return document_->QueryInterface(riid, ppv);  // one identity with the document
  }
  ZEL_REFCOUNTED_IUNKNOWN

  HRESULT STDMETHODCALLTYPE OwningDoc(IHTMLDocument2** ppDoc) override {
    return ReturnInterface(static_cast<IHTMLDocument2*>(document_.p), ppDoc);
  }
  HRESULT STDMETHODCALLTYPE CreateChangeLog(IHTMLChangeSink* pChangeSink,
                                            IHTMLChangeLog** ppChangeLog, BOOL fForward,
                                            BOOL fBackward) override {
    if (ppChangeLog) *ppChangeLog = nullptr;
    // Backward logs are refused even when a forward one is asked for too; asking for neither
    // direction is a bad argument.
    if (fBackward) return E_NOTIMPL;
    if (!fForward) return E_INVALIDARG;
    return CChangeLog::Create(static_cast<IHTMLDocument2*>(document_.p), &document_->changeLogs(),
                              pChangeSink, ppChangeLog);
  }
  LONG STDMETHODCALLTYPE GetVersionNumber() override {
    // Keeps the low 31 bits, so the number does not turn negative as a LONG.
    return static_cast<LONG>(document_->version() & 0x7FFFFFFF);
  }
  HRESULT STDMETHODCALLTYPE GetMasterElement(IHTMLElement** ppElementMaster) override {
    if (!ppElementMaster) return E_POINTER;
    *ppElementMaster = nullptr;
    return S_OK;
  }

 private:
  ~CMarkupContainer() = default;
  friend class RefCounted<CMarkupContainer>;
  CComPtr<CHtmlDocument> document_;
};

// Each call makes a new container with its own reference count. It holds the document, while
// nothing here stores a pointer back to it, so the two form no cycle.
HRESULT CreateMarkupContainer(CHtmlDocument* document, void** ppv) {
  return ReturnInterface(static_cast<IMarkupContainer2*>(new CMarkupContainer(document)),
                         reinterpret_cast<IMarkupContainer2**>(ppv));
}

}  // namespace

CHtmlDocument::CHtmlDocument(std::shared_ptr<Node> root, zel::OleString url)
    : root_(std::move(root)), url_(std::move(url)) {}

CHtmlDocument::~CHtmlDocument() = default;

CComPtr<CHtmlDocument> CHtmlDocument::Create(std::shared_ptr<Node> root, zel::OleString url) {
  if (!root) root = Node::Make(NodeKind::kDocument);
  return CComPtr<CHtmlDocument>(new CHtmlDocument(std::move(root), std::move(url)));
}

HRESULT CHtmlDocument::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHTMLDocument ||
      riid == IID_IHTMLDocument2) {
    *ppv = static_cast<IHTMLDocument2*>(this);
  } else if (riid == IID_IHTMLDocument3) {
    *ppv = static_cast<IHTMLDocument3*>(this);
  } else if (riid == IID_IMarkupContainer || riid == IID_IMarkupContainer2) {
    // Returns at once because the container already carries the caller's reference; the AddRef
    // below would add one to the document that nobody releases.
    return CreateMarkupContainer(this, ppv);
  } else if (riid == kImplIid) {
    *ppv = this;
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

CComPtr<IHTMLElement> CHtmlDocument::ElementFor(const std::shared_ptr<Node>& node) {
  CComPtr<IHTMLElement> out;
  if (!node || !node->IsElement()) return out;
  // A node that already has a wrapper hands out that same object, so callers can compare elements
  // by identity.
  if (node->wrapper) {
    node->wrapper->QueryInterface(&out.p);
    return out;
  }
  return NewElement(this, node);
}

// Computed once and kept until a notification clears baseKnown_. The first base element with an
// href counts, resolved against the document's own URL; if that fails, the document's URL stays
// the base.
zel::OleString CHtmlDocument::BaseUrl() {
  if (baseKnown_) return base_;
  base_ = url_;
  if (Node* base = FirstElement(root_.get(), [](const Node& n) {
        return n.IsHtml(ZT("base")) && n.HasAttribute(ZT("href"));
      })) {
    if (auto resolved = ResolveUrlText(url_, base->AttributeText(ZT("href")))) base_ = *resolved;
  }
  parsedBase_ = ParseUrl(base_);
  baseKnown_ = true;
  return base_;
}

std::optional<zel::OleString> CHtmlDocument::Resolve(zel::OleStringView ref) {
  // Called for its side effect of filling parsedBase_. If the base cannot be parsed, ref must be a
  // URL that parses by itself.
  if (!baseKnown_) BaseUrl();
  std::optional<Url> resolved = parsedBase_ ? ResolveUrl(*parsedBase_, ref) : ParseUrl(ref);
  if (!resolved) return std::nullopt;
  return resolved->Serialize();
}

Box CHtmlDocument::BoxOf(Node* node) {
  if (!node || node->Root() != root_.get()) return zel::dom::BoxOf(node);
  return layout_.BoxOf(root_.get(), node);
}

// Carries no detail about what changed, so the base URL is always dropped. A null target still
// raises the version but writes no change record.
void CHtmlDocument::NotifyChanged(Node* target) {
  ++version_;
  baseKnown_ = false;
  layout_.Changed(target);
  if (target) changeLogs_.Changed(*target);
}

// Call this once the nodes are in the tree, because the change log reads their parent and index.
// The version rises even when roots is empty, which ReplaceChildrenWithText relies on for empty
// text. Logs and host hear of the nodes before their scripts are queued.
void CHtmlDocument::NotifyInserted(const std::vector<Node*>& roots) {
  ++version_;
  layout_.Inserted(roots);
  // The whole subtree is searched, as a base element may sit deep inside an inserted root; Walk
  // gives false when the visitor stopped at one.
  for (Node* root : roots)
    if (!Walk(root, [](Node* n) { return !n->IsHtml(ZT("base")); })) baseKnown_ = false;
  changeLogs_.Inserted(roots);
  if (host_ && !roots.empty()) host_->OnNodesInserted(roots);
  if (scripts_ && !roots.empty()) QueueInsertedScripts(*scripts_, roots);
}

void CHtmlDocument::NotifyAttributeChanged(Node* element, zel::OleStringView name) {
  ++version_;
  if (element->IsHtml(ZT("base"))) baseKnown_ = false;
  layout_.AttributeChanged(element, name);
  changeLogs_.AttributeChanged(*element, name);
}

void CHtmlDocument::NotifyRemovingChildren(Node* parent) {
  NotifyRemoving(parent, 0, parent->children.size());
}

// Runs while the children are still in place. It does not raise the version, so after taking the
// nodes out the caller must follow with NotifyInserted or NotifyChanged, or live collections would
// keep serving the old elements.
void CHtmlDocument::NotifyRemoving(Node* parent, size_t first, size_t count) {
  layout_.Removing(parent);
  for (size_t i = first; i < first + count && i < parent->children.size(); ++i)
    if (!Walk(parent->children[i].get(), [](Node* n) { return !n->IsHtml(ZT("base")); }))
      baseKnown_ = false;
  changeLogs_.Removing(*parent, first, count);
}

void CHtmlDocument::ReplaceChildrenWithText(Node* parent, zel::OleStringView text) {
  NotifyRemovingChildren(parent);
  RemoveChildren(parent);
  std::vector<Node*> roots;
  if (!text.empty()) {
    auto node = Node::Make(NodeKind::kText, {}, zel::OleString(text));
    roots.push_back(node.get());
    InsertNodes(parent, 0, {std::move(node)});
  }
  NotifyInserted(roots);
}

Node* CHtmlDocument::DocumentElement() const {
  for (auto& c : root_->children)
    if (c->IsElement()) return c.get();
  return nullptr;
}

HRESULT CHtmlDocument::Collection(std::function<bool(const Node&)> filter,
                                  IHTMLElementCollection** out) {
  if (!out) return E_POINTER;
  *out = NewElementCollection(this, root_, std::move(filter)).Detach();
  return S_OK;
}

HRESULT CHtmlDocument::get_Script(IDispatch** p) { return MakeScriptDispatch(this, p); }

HRESULT CHtmlDocument::get_all(IHTMLElementCollection** p) { return Collection({}, p); }

Node* CHtmlDocument::Body() const {
  if (Node* html = DocumentElement()) {
    for (auto& c : html->children) {
      if (c->IsHtml(ZT("body")) || c->IsHtml(ZT("frameset"))) return c.get();
    }
  }
  return nullptr;
}

HRESULT CHtmlDocument::get_body(IHTMLElement** p) {
  if (!p) return E_POINTER;
  Node* body = Body();
  *p = body ? ElementFor(body->shared_from_this()).Detach() : nullptr;
  return S_OK;
}

HRESULT CHtmlDocument::get_images(IHTMLElementCollection** p) {
  return Collection([](const Node& n) { return IsHtmlTag(n, ZT("img")); }, p);
}

HRESULT CHtmlDocument::get_links(IHTMLElementCollection** p) {
  return Collection(
      [](const Node& n) {
        return (IsHtmlTag(n, ZT("a")) || IsHtmlTag(n, ZT("area"))) && n.HasAttribute(ZT("href"));
      },
      p);
}

HRESULT CHtmlDocument::get_forms(IHTMLElementCollection** p) {
  return Collection([](const Node& n) { return IsHtmlTag(n, ZT("form")); }, p);
}

HRESULT CHtmlDocument::get_anchors(IHTMLElementCollection** p) {
  return Collection(
      [](const Node& n) { return IsHtmlTag(n, ZT("a")) && n.HasAttribute(ZT("name")); }, p);
}

HRESULT CHtmlDocument::get_scripts(IHTMLElementCollection** p) {
  return Collection([](const Node& n) { return IsHtmlTag(n, ZT("script")); }, p);
}

// Creates the title element at the end of head when there is none; without a head the call
// succeeds and changes nothing.
HRESULT CHtmlDocument::put_title(BSTR v) {
  Node* title = FirstElement(root_.get(), [](const Node& n) { return n.IsHtml(ZT("title")); });
  if (!title) {
    Node* html = DocumentElement();
    Node* head = nullptr;
    if (html)
      for (auto& c : html->children)
        if (c->IsHtml(ZT("head"))) head = c.get();
    if (!head) return S_OK;
    auto made = Node::Make(NodeKind::kElement, ZT("title"));
    title = made.get();
    InsertNodes(head, head->children.size(), {std::move(made)});
  }
  RemoveChildren(title);
  InsertNodes(title, 0, {Node::Make(NodeKind::kText, {}, zel::OleString(View(v)))});
  // One notification covers both the element and its text, so the logs get a single change record.
  NotifyChanged(title);
  return S_OK;
}

HRESULT CHtmlDocument::get_title(BSTR* p) {
  Node* title = FirstElement(root_.get(), [](const Node& n) { return n.IsHtml(ZT("title")); });
  return ReturnBstr(title ? CollapseBlanks(TextContent(*title)) : zel::OleString(), p);
}

HRESULT CHtmlDocument::get_readyState(BSTR* p) {
  switch (readyState_) {
    case READYSTATE_COMPLETE:
      return ReturnBstr(ZT("complete"), p);
    case READYSTATE_INTERACTIVE:
      return ReturnBstr(ZT("interactive"), p);
    case READYSTATE_LOADED:
      return ReturnBstr(ZT("loaded"), p);
    default:
      return ReturnBstr(ZT("loading"), p);
  }
}

HRESULT CHtmlDocument::get_frames(IHTMLFramesCollection2** p) {
  if (p) *p = nullptr;
  return E_NOTIMPL;
}

HRESULT CHtmlDocument::get_URL(BSTR* p) { return ReturnBstr(url_, p); }

HRESULT CHtmlDocument::get_charset(BSTR* p) { return ReturnBstr(ZT("utf-8"), p); }

// Only collects text; parsing waits for close. All items are converted before the document is
// opened, so one bad item rejects the call without wiping the current content.
HRESULT CHtmlDocument::Write(SAFEARRAY* psarray, bool newline) {
  if (!psarray) return E_INVALIDARG;
  VARTYPE vt;
  if (FAILED(SafeArrayGetVartype(psarray, &vt)) || vt != VT_VARIANT) return E_INVALIDARG;
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(psarray, 1, &lower);
  SafeArrayGetUBound(psarray, 1, &upper);
  zel::OleString text;
  for (LONG i = lower; i <= upper; ++i) {
    CComVariant item;
    if (FAILED(SafeArrayGetElement(psarray, &i, &item))) return E_INVALIDARG;
    CComVariant asText;
    // With flags 0 a boolean true is written as -1, and a VT_NULL item fails the whole call.
    if (FAILED(VariantChangeType(&asText, &item, 0, VT_BSTR))) return E_INVALIDARG;
    text += View(asText.bstrVal);
  }
  if (newline) text += ZT("\r\n");
  // The first write outside an open document opens it implicitly, which empties the tree; later
  // writes append.
  if (!writing_) {
    VARIANT none;
    VariantInit(&none);
    open(nullptr, none, none, none, nullptr);
  }
  written_ += text;
  return S_OK;
}

HRESULT CHtmlDocument::write(SAFEARRAY* psarray) { return Write(psarray, false); }
HRESULT CHtmlDocument::writeln(SAFEARRAY* psarray) { return Write(psarray, true); }

// Also discards text written since an earlier open. NotifyChanged comes after the removal because
// it raises the version, which NotifyRemovingChildren leaves alone.
HRESULT CHtmlDocument::open(BSTR, VARIANT, VARIANT, VARIANT, IDispatch** pomWindowResult) {
  if (pomWindowResult) *pomWindowResult = nullptr;
  NotifyRemovingChildren(root_.get());
  RemoveChildren(root_.get());
  written_.clear();
  writing_ = true;
  readyState_ = READYSTATE_LOADING;
  NotifyChanged(root_.get());
  return S_OK;
}

HRESULT CHtmlDocument::close() {
  if (!writing_) return S_OK;
  // The writing state is reset before parsing and before scripts run, so a write made by a script
  // started below opens the document anew instead of adding to this text.
  writing_ = false;
  std::shared_ptr<Node> parsed;
  ParseResult r = ParseDocument(zel::Utf8(written_), &parsed);
  written_.clear();
  readyState_ = READYSTATE_COMPLETE;
  if (r != ParseResult::kOk) return r == ParseResult::kNoMemory ? E_OUTOFMEMORY : E_FAIL;
  std::vector<std::shared_ptr<Node>> content = std::move(parsed->children);
  parsed->children.clear();
  // The nodes still point at the parsed root, which goes away at the end of this method, so that
  // link is cut before they join this tree.
  for (auto& c : content) c->parent = nullptr;
  std::vector<Node*> roots;
  for (auto& c : content) roots.push_back(c.get());
  InsertNodes(root_.get(), 0, std::move(content));
  NotifyInserted(roots);
  RunWrittenScripts(this);
  return S_OK;
}

HRESULT CHtmlDocument::createElement(BSTR eTag, IHTMLElement** newElem) {
  if (!newElem) return E_POINTER;
  *newElem = nullptr;
  // Only a bare name is accepted: div and h1 pass, while 1div or text with spaces or brackets
  // gives E_INVALIDARG.
  if (!IsValidTagName(View(eTag))) return E_INVALIDARG;
  *newElem = ElementFor(Node::Make(NodeKind::kElement, AsciiLower(View(eTag)))).Detach();
  return S_OK;
}

HRESULT CHtmlDocument::get_parentWindow(IHTMLWindow2** p) { return MakeWindow(this, p); }

HRESULT CHtmlDocument::get_styleSheets(IHTMLStyleSheetsCollection** p) {
  return GetStyleSheets(this, p);
}

HRESULT CHtmlDocument::toString(BSTR* String) { return ReturnBstr(ZT("[object]"), String); }

HRESULT CHtmlDocument::createStyleSheet(BSTR bstrHref, LONG lIndex,
                                        IHTMLStyleSheet** ppnewStyleSheet) {
  return CreateStyleSheet(this, View(bstrHref), lIndex, ppnewStyleSheet);
}

HRESULT CHtmlDocument::get_documentElement(IHTMLElement** p) {
  if (!p) return E_POINTER;
  Node* html = DocumentElement();
  *p = html ? ElementFor(html->shared_from_this()).Detach() : nullptr;
  return S_OK;
}

HRESULT CHtmlDocument::getElementsByName(BSTR v, IHTMLElementCollection** pelColl) {
  // Copied because the live collection runs its filter after this call, when the caller may have
  // freed v. getElementById can use a view, as its search ends within the call.
  zel::OleString name(View(v));
  return Collection(
      [name](const Node& n) {
        return n.HasAttribute(ZT("name")) && n.AttributeText(ZT("name")) == name;
      },
      pelColl);
}

HRESULT CHtmlDocument::getElementById(BSTR v, IHTMLElement** pel) {
  if (!pel) return E_POINTER;
  *pel = nullptr;
  zel::OleStringView id = View(v);
  // An empty id finds nothing, even if an element carries an empty id attribute.
  if (id.empty()) return S_OK;
  Node* found = FirstElement(root_.get(), [id](const Node& n) {
    return n.HasAttribute(ZT("id")) && n.AttributeText(ZT("id")) == id;
  });
  if (found) *pel = ElementFor(found->shared_from_this()).Detach();
  return S_OK;
}

HRESULT CHtmlDocument::getElementsByTagName(BSTR v, IHTMLElementCollection** pelColl) {
  zel::OleString tag = AsciiLower(View(v));
  if (tag == ZT("*")) return Collection({}, pelColl);
  return Collection([tag](const Node& n) { return AsciiEqualsIgnoreCase(n.name, tag); }, pelColl);
}

}  // namespace zel::dom

using zel::dom::CHtmlDocument;

HRESULT ZelCreateHtmlDocument(const char* markup, size_t length, LPCWSTR url,
                              IHTMLDocument2** ppDocument) {
  if (!ppDocument) return E_POINTER;
  *ppDocument = nullptr;
  // Running out of memory and ATL exceptions become HRESULTs here. The out pointer was nulled
  // above and is filled only as the last step.
  try {
    // Declared ahead of the view, which may point into it, so that it lasts until parsing is done.
    std::string converted;
    std::string_view utf8 =
        zel::dom::DecodeMarkup(std::string_view(markup ? markup : "", length), {}, &converted);
    std::shared_ptr<zel::dom::Node> root;
    zel::dom::ParseResult r = zel::dom::ParseDocument(utf8, &root);
    if (r == zel::dom::ParseResult::kNoMemory) return E_OUTOFMEMORY;
    if (r != zel::dom::ParseResult::kOk) return E_FAIL;
    *ppDocument = CHtmlDocument::Create(std::move(root), url ? url : ZT("about:blank")).Detach();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const CAtlException& e) {
    return e;
  }
}

HRESULT ZelGetDocumentHtml(IHTMLDocument2* document, BSTR* html) {
  if (!html) return E_POINTER;
  *html = nullptr;
  // Gives null for a null pointer or for a document of another implementation. The result carries
  // no reference of its own, which is enough while the caller holds document.
  CHtmlDocument* doc = zel::dom::ImplOf<CHtmlDocument>(document);
  if (!doc) return E_INVALIDARG;
  zel::OleString out;
  zel::dom::SerializeChildren(*doc->root(), &out);
  return zel::dom::ReturnBstr(out, html);
}
