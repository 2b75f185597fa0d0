/*
 * Gives scripts lists of elements that are found by walking the tree on demand and cached until
 * the document's version changes. Items does the finding; get_length and item work on its result,
 * where a number selects by position and a string by id or name. A string that matches several
 * elements yields a new fixed collection. tags narrows a live collection into another live one by
 * combining filters, but a fixed one into a fixed one. A collection holds references to its
 * document and root, so both last as long as it does.
 */
#include "Collection.h"

#include <zel/text.h>

#include "DocumentParts.h"

namespace zel::dom {
namespace {

// A VARIANT argument as IDispatch passes it, by reference or not.
CComVariant Plain(const VARIANT& v) {
  CComVariant out;
  // A by-reference type that VariantCopyInd does not handle leaves out empty, and item then treats
  // it as an omitted argument.
  VariantCopyInd(&out, &v);
  return out;
}

// Strings are not counted, so item looks up the text 2 as a name and not as a position.
bool IsNumber(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
      return true;
    default:
      return false;
  }
}

bool ToIndex(const VARIANT& v, LONG* index) {
  CComVariant n;
  // Fractions round half to even, so 1.5 gives 2 and 2.5 gives 2 as well; a value outside the
  // range of LONG fails.
  if (FAILED(VariantChangeType(&n, &v, 0, VT_I4))) return false;
  *index = n.lVal;
  return true;
}

}  // namespace

CHtmlElementCollection::CHtmlElementCollection(CHtmlDocument* document, std::shared_ptr<Node> root,
                                               Scope scope, Filter filter)
    : document_(document), root_(std::move(root)), scope_(scope), filter_(std::move(filter)) {}

CComPtr<CHtmlElementCollection> CHtmlElementCollection::Create(CHtmlDocument* document,
                                                               std::shared_ptr<Node> root,
                                                               Scope scope, Filter filter) {
  return CComPtr<CHtmlElementCollection>(
      new CHtmlElementCollection(document, std::move(root), scope, std::move(filter)));
}

CComPtr<IHTMLElementCollection> NewElementCollection(CHtmlDocument* document,
                                                     std::shared_ptr<Node> root,
                                                     std::function<bool(const Node&)> filter) {
  return CComPtr<IHTMLElementCollection>(
      CHtmlElementCollection::Create(document, std::move(root),
                                     CHtmlElementCollection::Scope::kDescendants, std::move(filter))
          .p);
}

CComPtr<CHtmlElementCollection> CHtmlElementCollection::CreateFixed(
    CHtmlDocument* document, std::vector<std::shared_ptr<Node>> items) {
  // A fixed collection needs no root, because Items returns before it would read root_.
  CComPtr<CHtmlElementCollection> c(
      new CHtmlElementCollection(document, nullptr, Scope::kFixed, {}));
  c->items_ = std::move(items);
  return c;
}

// Refills items_ when the document's version differs from the one it was computed for. The result
// refers to the cache itself, so a caller must be done with it before the document changes and
// Items runs again.
const std::vector<std::shared_ptr<Node>>& CHtmlElementCollection::Items() {
  if (scope_ == Scope::kFixed || version_ == document_->version()) return items_;
  items_.clear();
  if (scope_ == Scope::kChildren) {
    for (auto& c : root_->children)
      if (c->IsElement() && (!filter_ || filter_(*c))) items_.push_back(c);
  } else {
    Node* root = root_.get();
    Walk(root, [&](Node* n) {
      if (n != root && n->IsElement() && (!filter_ || filter_(*n)))
        items_.push_back(n->shared_from_this());
      return true;
    });
  }
  version_ = document_->version();
  return items_;
}

HRESULT CHtmlElementCollection::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHTMLElementCollection) {
    *ppv = static_cast<IHTMLElementCollection*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT CHtmlElementCollection::toString(BSTR* String) {
  return ReturnBstr(ZT("[object]"), String);
}

HRESULT CHtmlElementCollection::put_length(LONG) { return E_NOTIMPL; }

HRESULT CHtmlElementCollection::get_length(LONG* p) {
  if (!p) return E_POINTER;
  *p = static_cast<LONG>(Items().size());
  return S_OK;
}

HRESULT CHtmlElementCollection::get__newEnum(IUnknown** p) {
  if (p) *p = nullptr;
  return E_NOTIMPL;
}

HRESULT CHtmlElementCollection::ReturnNode(const std::shared_ptr<Node>& node, IDispatch** out) {
  CComPtr<IHTMLElement> element = document_->ElementFor(node);
  *out = element.Detach();  // IHTMLElement is an IDispatch
  return S_OK;
}

// Finding nothing is not an error: position 3 in a collection of three elements gives S_OK and a
// null pointer.
HRESULT CHtmlElementCollection::item(VARIANT name, VARIANT index, IDispatch** pdisp) {
  if (!pdisp) return E_POINTER;
  *pdisp = nullptr;
  CComVariant key = Plain(name);
  const auto& items = Items();
  if (IsNumber(key.vt)) {
    LONG i;
    if (!ToIndex(key, &i) || i < 0 || static_cast<size_t>(i) >= items.size()) return S_OK;
    return ReturnNode(items[static_cast<size_t>(i)], pdisp);
  }
  // An omitted argument arrives as VT_EMPTY or VT_ERROR and selects nothing; other types that are
  // neither number nor string are rejected.
  if (key.vt != VT_BSTR) return key.vt == VT_EMPTY || key.vt == VT_ERROR ? S_OK : E_INVALIDARG;
  zel::OleStringView wanted = View(key.bstrVal);
  std::vector<std::shared_ptr<Node>> matches;
  for (auto& n : items) {
    if ((n->HasAttribute(ZT("id")) && n->AttributeText(ZT("id")) == wanted) ||
        (n->HasAttribute(ZT("name")) && n->AttributeText(ZT("name")) == wanted))
      matches.push_back(n);
  }
  if (matches.empty()) return S_OK;
  CComVariant which = Plain(index);
  LONG i;
  // index counts among the matches, not among all elements: with three elements of the wanted
  // name, index 1 gives the second. Without a usable index a single match is returned itself and
  // several come back as a collection.
  if (IsNumber(which.vt) && ToIndex(which, &i)) {
    if (i < 0 || static_cast<size_t>(i) >= matches.size()) return S_OK;
    return ReturnNode(matches[static_cast<size_t>(i)], pdisp);
  }
  if (matches.size() == 1) return ReturnNode(matches[0], pdisp);
  *pdisp = CreateFixed(document_, std::move(matches)).Detach();
  return S_OK;
}

HRESULT CHtmlElementCollection::tags(VARIANT tagName, IDispatch** pdisp) {
  if (!pdisp) return E_POINTER;
  *pdisp = nullptr;
  CComVariant name;
  if (FAILED(VariantChangeType(&name, &tagName, 0, VT_BSTR))) return E_INVALIDARG;
  // The filter outlives this call, so it needs its own copy of the text and not a view into name.
  zel::OleString tag(View(name.bstrVal));
  auto match = [tag](const Node& n) { return AsciiEqualsIgnoreCase(n.name, tag); };
  if (scope_ == Scope::kFixed) {
    std::vector<std::shared_ptr<Node>> kept;
    for (auto& n : items_)
      if (match(*n)) kept.push_back(n);
    *pdisp = CreateFixed(document_, std::move(kept)).Detach();
    return S_OK;
  }
  Filter base = filter_;
  Filter combined = [base, match](const Node& n) { return (!base || base(n)) && match(n); };
  *pdisp = Create(document_, root_, scope_, std::move(combined)).Detach();
  return S_OK;
}

}  // namespace zel::dom
