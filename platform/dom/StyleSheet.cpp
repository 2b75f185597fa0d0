// Style sheets (IHTMLStyleSheet, IHTMLStyleSheetsCollection) over a document's style and link
// elements, made for the document through DocumentParts.h; the behaviour is described in
// mshtml.h.
#include <zel/text.h>

#include <memory>
#include <optional>
#include <vector>

#include "ComObject.h"
#include "Document.h"
#include "DocumentParts.h"

namespace zel::dom {
namespace {

bool IsSheetElement(const Node& n) {
  if (n.IsHtml(ZT("style"))) return true;
  if (!n.IsHtml(ZT("link"))) return false;
  // rel is a list of tokens separated by blanks.
  zel::OleString rel = AsciiLower(n.AttributeText(ZT("rel")));
  size_t at = 0;
  while (at < rel.size()) {
    size_t end = rel.find_first_of(ZT(" \t\n\f\r"), at);
    if (end == zel::OleString::npos) end = rel.size();
    if (zel::OleStringView(rel).substr(at, end - at) == ZT("stylesheet")) return true;
    at = end + 1;
  }
  return false;
}

class CStyleSheet final : public IHTMLStyleSheet, public RefCounted<CStyleSheet> {
 public:
  CStyleSheet(CHtmlDocument* document, std::shared_ptr<Node> node)
      : document_(document), node_(std::move(node)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // One pointer answers all three ids, since IHTMLStyleSheet derives from IDispatch and that
    // from IUnknown; asking for IUnknown therefore gives the same identity each time.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHTMLStyleSheet) {
      *ppv = static_cast<IHTMLStyleSheet*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ZEL_REFCOUNTED_IUNKNOWN
  ZEL_NO_DISPATCH_NAMES

  HRESULT STDMETHODCALLTYPE put_title(BSTR v) override {
    node_->SetAttributeText(ZT("title"), View(v));
    document_->NotifyAttributeChanged(node_.get(), ZT("title"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_title(BSTR* p) override {
    return ReturnBstr(node_->AttributeText(ZT("title")), p);
  }
  HRESULT STDMETHODCALLTYPE get_owningElement(IHTMLElement** p) override {
    if (!p) return E_POINTER;
    *p = node_->Root() == document_->root() ? document_->ElementFor(node_).Detach() : nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_href(BSTR* p) override {
    if (!node_->IsHtml(ZT("link")) || !node_->HasAttribute(ZT("href")))
      return ReturnBstr(ZT(""), p);
    zel::OleString raw = node_->AttributeText(ZT("href"));
    std::optional<zel::OleString> resolved = document_->Resolve(raw);
    return ReturnBstr(resolved ? *resolved : raw, p);
  }
  HRESULT STDMETHODCALLTYPE get_type(BSTR* p) override { return ReturnBstr(ZT("text/css"), p); }
  HRESULT STDMETHODCALLTYPE put_cssText(BSTR v) override {
    if (!node_->IsHtml(ZT("style"))) return E_FAIL;
    document_->ReplaceChildrenWithText(node_.get(), View(v));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_cssText(BSTR* p) override {
    return ReturnBstr(node_->IsHtml(ZT("style")) ? TextContent(*node_) : zel::OleString(), p);
  }

 private:
  // Private, so the object can be neither put on the stack nor deleted from outside; RefCounted is
  // the friend that may destroy it.
  ~CStyleSheet() = default;
  friend class RefCounted<CStyleSheet>;
  CComPtr<CHtmlDocument> document_;
  std::shared_ptr<Node> node_;
};

// The sheet elements of a document in document order, found again after each change.
class SheetList {
 public:
  explicit SheetList(CHtmlDocument* document) : document_(document) {}
  // The reference returned is to the cached vector: a later call may refill it, so copy a node's
  // shared pointer to keep it beyond that.
  const std::vector<std::shared_ptr<Node>>& Items() {
    if (version_ == document_->version()) return items_;
    items_.clear();
    Walk(document_->root(), [&](Node* n) {
      if (n->IsElement() && IsSheetElement(*n)) items_.push_back(n->shared_from_this());
      return true;
    });
    version_ = document_->version();
    return items_;
  }

 private:
  CComPtr<CHtmlDocument> document_;
  std::vector<std::shared_ptr<Node>> items_;
  uint64_t version_ = 0;
};

// A live view: length and item each ask the list again, so an index got from an earlier length may
// point elsewhere or fail after the document changes.
class CStyleSheetsCollection final : public IHTMLStyleSheetsCollection,
                                     public RefCounted<CStyleSheetsCollection> {
 public:
  explicit CStyleSheetsCollection(CHtmlDocument* document) : document_(document), list_(document) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHTMLStyleSheetsCollection) {
      *ppv = static_cast<IHTMLStyleSheetsCollection*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ZEL_REFCOUNTED_IUNKNOWN
  ZEL_NO_DISPATCH_NAMES

  HRESULT STDMETHODCALLTYPE get_length(LONG* p) override {
    if (!p) return E_POINTER;
    *p = static_cast<LONG>(list_.Items().size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get__newEnum(IUnknown** p) override {
    if (p) *p = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE item(VARIANT* pvarIndex, VARIANT* pvarResult) override {
    if (!pvarIndex || !pvarResult) return E_POINTER;
    // Overwrites the result without releasing what it held, so the caller passes an empty VARIANT.
    // From here on a failure leaves it empty.
    VariantInit(pvarResult);
    CComVariant index;
    // Converts strings and other number types as well, so "1" selects the second sheet; text that
    // is no number is an invalid argument.
    if (FAILED(VariantChangeType(&index, pvarIndex, 0, VT_I4))) return E_INVALIDARG;
    const auto& items = list_.Items();
    if (index.lVal < 0 || static_cast<size_t>(index.lVal) >= items.size()) return E_INVALIDARG;
    pvarResult->vt = VT_DISPATCH;
    pvarResult->pdispVal = static_cast<IHTMLStyleSheet*>(
        new CStyleSheet(document_, items[static_cast<size_t>(index.lVal)]));
    pvarResult->pdispVal->AddRef();
    return S_OK;
  }

 private:
  ~CStyleSheetsCollection() = default;
  friend class RefCounted<CStyleSheetsCollection>;
  CComPtr<CHtmlDocument> document_;
  SheetList list_;
};

}  // namespace

HRESULT GetStyleSheets(CHtmlDocument* document, IHTMLStyleSheetsCollection** out) {
  return ReturnInterface(
      static_cast<IHTMLStyleSheetsCollection*>(new CStyleSheetsCollection(document)), out);
}

HRESULT CreateStyleSheet(CHtmlDocument* document, zel::OleStringView href, LONG index,
                         IHTMLStyleSheet** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Node* html = nullptr;
  for (auto& c : document->root()->children)
    if (c->IsElement()) {
      html = c.get();
      break;
    }
  if (!html) return E_FAIL;
  Node* head = nullptr;
  for (auto& c : html->children)
    if (c->IsHtml(ZT("head"))) {
      head = c.get();
      break;
    }
  if (!head) {
    auto made = Node::Make(NodeKind::kElement, ZT("head"));
    head = made.get();
    InsertNodes(html, 0, {std::move(made)});
    document->NotifyInserted({head});
  }
  std::shared_ptr<Node> sheet;
  if (href.empty()) {
    sheet = Node::Make(NodeKind::kElement, ZT("style"));
  } else {
    sheet = Node::Make(NodeKind::kElement, ZT("link"));
    sheet->SetAttributeText(ZT("rel"), ZT("stylesheet"));
    sheet->SetAttributeText(ZT("href"), href);
  }
  size_t at = head->children.size();
  SheetList sheets(document);
  const auto& items = sheets.Items();
  if (index >= 0 && static_cast<size_t>(index) < items.size() &&
      items[static_cast<size_t>(index)]->parent == head)
    at = items[static_cast<size_t>(index)]->IndexInParent();
  Node* inserted = sheet.get();
  InsertNodes(head, at, {sheet});
  document->NotifyInserted({inserted});
  *out = new CStyleSheet(document, std::move(sheet));
  (*out)->AddRef();
  return S_OK;
}

}  // namespace zel::dom
