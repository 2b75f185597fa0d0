/*
 * Implements one element class that serves all tags, with QueryInterface offering the anchor, form
 * and input interfaces only on matching nodes. Attributes live in the Node, and each change to
 * them is reported to the document; what a user or script enters in a control lives apart in the
 * node's ControlState and wins over the attributes once marked dirty. Markup setters parse first,
 * then change the tree, then report it. A click runs the script handlers and, unless they cancel
 * it, the default action: following a link, switching a checkbox or radio button, or submitting
 * the form through FormData and the document's host.
 */
#include "Element.h"

#include <zel/ascii.h>
#include <zel/utf.h>

#include <initializer_list>

#include "Collection.h"
#include "HtmlParser.h"
#include "ScriptHost.h"

namespace zel::dom {
namespace {

bool IsOneOf(std::u16string_view name, std::initializer_list<std::u16string_view> names) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// Decides what form.elements, form.length and FormData look at. Some of these, such as fieldset
// and output, are listed but add nothing to the submitted data.
bool IsFormControl(const Node& n) {
  return n.ns == Namespace::kHtml && IsOneOf(n.name, {u"input", u"select", u"textarea", u"button",
                                                      u"fieldset", u"output", u"object"});
}

// The lower-case type of an input; "text" when absent or unknown.
std::u16string InputType(const Node& n) {
  // "Checkbox" gives "checkbox"; a missing type or an unknown one such as "foo" gives "text".
  std::u16string t = AsciiLower(n.AttributeText(u"type"));
  static constexpr std::u16string_view kKnown[] = {
      u"hidden",   u"text",  u"search", u"tel",      u"url",   u"email",
      u"password", u"date",  u"month",  u"week",     u"time",  u"datetime-local",
      u"number",   u"range", u"color",  u"checkbox", u"radio", u"file",
      u"submit",   u"image", u"reset",  u"button"};
  for (auto k : kKnown)
    if (t == k) return t;
  return u"text";
}

// Tells whether a click on the element submits its form. A button without a type counts, while an
// input needs an explicit submit or image type.
bool IsSubmitter(const Node& n) {
  if (n.IsHtml(u"input")) {
    std::u16string t = InputType(n);
    return t == u"submit" || t == u"image";
  }
  if (n.IsHtml(u"button")) {
    std::u16string t = AsciiLower(n.AttributeText(u"type"));
    return t.empty() || t == u"submit";
  }
  return false;
}

// The nearest form around n. The search starts at the parent, so a form does not own itself.
Node* FormOwner(Node* n) {
  for (Node* p = n->parent; p; p = p->parent)
    if (p->IsHtml(u"form")) return p;
  return nullptr;
}

// The dirty flag decides, not whether the value is empty: a script that sets "" really empties the
// field. Until then a textarea shows its text content and other controls their value attribute.
std::u16string CurrentValue(const Node& n) {
  if (n.control && n.control->valueDirty) return n.control->value;
  if (n.IsHtml(u"textarea")) return TextContent(n);
  return n.AttributeText(u"value");
}

// Same rule as CurrentValue: the checked attribute is only the starting state, until checkedDirty
// is set.
bool CurrentChecked(const Node& n) {
  if (n.control && n.control->checkedDirty) return n.control->checked;
  return n.HasAttribute(u"checked");
}

// Creates the state on first use. Whoever writes to it must set the matching dirty flag as well,
// or the readers above keep answering from the attributes.
ControlState& Control(Node& n) {
  if (!n.control) n.control = std::make_unique<ControlState>();
  return *n.control;
}

// application/x-www-form-urlencoded bytes of text.
void AppendFormEncoded(std::u16string_view text, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  // Works on UTF-8 bytes, so one character can give several escapes: "a b&é" becomes
  // "a+b%26%C3%A9". The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127.
  for (unsigned char c : zel::Utf8(text)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out->push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out->push_back('+');
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

// Line breaks of a text area's value as the form sends them (CRLF).
std::u16string NormalizeNewlines(std::u16string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      out += u"\r\n";
      // Skips the LF of a CRLF pair so that it counts as one break: "a\r\nb\rc\nd" comes out with
      // exactly three CRLFs.
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else if (text[i] == u'\n') {
      out += u"\r\n";
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The form data set of form, in tree order.
std::string FormData(Node* form, Node* submitter) {
  std::string out;
  auto add = [&](std::u16string_view name, std::u16string_view value) {
    // Each pair ends up with at least its "=", so an empty out reliably means that this is the
    // first one.
    if (!out.empty()) out.push_back('&');
    AppendFormEncoded(name, &out);
    out.push_back('=');
    AppendFormEncoded(value, &out);
  };
  Walk(form, [&](Node* n) {
    if (n == form || !IsFormControl(*n)) return true;
    if (n->HasAttribute(u"disabled")) return true;
    std::u16string name = n->AttributeText(u"name");
    if (n->IsHtml(u"input")) {
      std::u16string type = InputType(*n);
      // Comes before the name check because an image button is sent even without a name. One named
      // "go" gives "go.x=0&go.y=0", a nameless one "x=0&y=0".
      if (type == u"image") {
        if (n == submitter) {
          std::u16string prefix = name.empty() ? u"" : name + u".";
          add(prefix + u"x", u"0");
          add(prefix + u"y", u"0");
        }
        return true;
      }
      if (name.empty()) return true;
      if (type == u"submit" || type == u"button" || type == u"reset") {
        if (n == submitter && type == u"submit") add(name, CurrentValue(*n));
        return true;
      }
      if (type == u"checkbox" || type == u"radio") {
        // An unchecked box sends nothing at all; a checked one without a value attribute sends
        // "on".
        if (CurrentChecked(*n)) add(name, n->HasAttribute(u"value") ? CurrentValue(*n) : u"on");
        return true;
      }
      if (type == u"file") {
        // The name is sent with an empty value; no file name or content goes into the data.
        add(name, u"");
        return true;
      }
      add(name, CurrentValue(*n));
      return true;
    }
    if (name.empty()) return true;
    if (n->IsHtml(u"button")) {
      if (n == submitter) add(name, n->AttributeText(u"value"));
    } else if (n->IsHtml(u"textarea")) {
      add(name, NormalizeNewlines(CurrentValue(*n)));
    } else if (n->IsHtml(u"select")) {
      const bool multiple = n->HasAttribute(u"multiple");
      Node* first = nullptr;
      bool any = false;
      // With multiple, each selected option is sent; otherwise the first selected one ends the
      // choice through any. Disabled options are passed over in both cases.
      Walk(n, [&](Node* o) {
        if (!o->IsHtml(u"option") || o->HasAttribute(u"disabled")) return true;
        if (!first) first = o;
        if (o->HasAttribute(u"selected") && (multiple || !any)) {
          add(name, o->HasAttribute(u"value") ? o->AttributeText(u"value")
                                              : CollapseBlanks(TextContent(*o)));
          any = true;
        }
        return true;
      });
      // A single-choice list with nothing selected sends its first enabled option. A multiple list
      // in that state sends nothing.
      if (!any && !multiple && first)
        add(name, first->HasAttribute(u"value") ? first->AttributeText(u"value")
                                                : CollapseBlanks(TextContent(*first)));
    }
    return true;
  });
  return out;
}

// Follows a by-reference VARIANT to its value, so that a stored attribute does not point at a
// variable of the caller.
CComVariant Plain(const VARIANT& v) {
  CComVariant out;
  VariantCopyInd(&out, &v);
  return out;
}

}  // namespace

// The element owns its node, while the node only points back without a reference; that avoids a
// cycle. A second element for the same node would overwrite the link, so make elements through
// CHtmlDocument::ElementFor.
CHtmlElement::CHtmlElement(CHtmlDocument* document, std::shared_ptr<Node> node)
    : document_(document), node_(std::move(node)) {
  node_->wrapper = static_cast<IHTMLElement*>(this);
}

// Without this the node, which may live on in the tree, would lead ElementFor to a deleted object.
CHtmlElement::~CHtmlElement() { node_->wrapper = nullptr; }

HRESULT CHtmlElement::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The answer depends on the node's tag as well as on riid: a div refuses the anchor, form and
  // input interfaces although this class implements them. The tear-off interfaces return directly,
  // so the AddRef at the end is not applied to them.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHTMLElement)
    *ppv = static_cast<IHTMLElement*>(this);
  else if (riid == IID_IHTMLAnchorElement && node_->IsHtml(u"a"))
    *ppv = static_cast<IHTMLAnchorElement*>(this);
  else if (riid == IID_IHTMLFormElement && node_->IsHtml(u"form"))
    *ppv = static_cast<IHTMLFormElement*>(this);
  else if (riid == IID_IHTMLInputElement && node_->IsHtml(u"input"))
    *ppv = static_cast<IHTMLInputElement*>(this);
  else if (riid == IID_IHTMLControlElement || riid == IID_IHTMLElement2)
    return MakeElementTearOff(static_cast<IHTMLElement*>(this), riid, ppv);
  else if (riid == kImplIid)
    *ppv = this;
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

// Common path of the reflected properties. Reporting after the change matters for href on a base
// element, which makes the document drop its cached base address.
HRESULT CHtmlElement::PutAttribute(std::u16string_view name, BSTR value) {
  node_->SetAttributeText(name, View(value));
  document_->NotifyAttributeChanged(node_.get(), name);
  return S_OK;
}

HRESULT CHtmlElement::GetAttributeText(std::u16string_view name, BSTR* p) {
  return ReturnBstr(node_->AttributeText(name), p);
}

HRESULT CHtmlElement::setAttribute(BSTR strAttributeName, VARIANT AttributeValue, LONG lFlags) {
  if (View(strAttributeName).empty()) return E_INVALIDARG;
  // The value is stored as a VARIANT, not as text, so getAttribute can return the type that was
  // set. Bit 1 of the flags asks for a case-sensitive name, as in MSHTML.
  node_->SetAttribute(View(strAttributeName), Plain(AttributeValue), (lFlags & 1) != 0);
  document_->NotifyAttributeChanged(node_.get(), View(strAttributeName));
  return S_OK;
}

HRESULT CHtmlElement::getAttribute(BSTR strAttributeName, LONG lFlags, VARIANT* AttributeValue) {
  if (!AttributeValue) return E_POINTER;
  VariantInit(AttributeValue);
  const Attribute* a = node_->FindAttribute(View(strAttributeName), (lFlags & 1) != 0);
  // A missing attribute is not an error: the result is VT_NULL, which callers can tell from an
  // empty string.
  if (!a) {
    AttributeValue->vt = VT_NULL;
    return S_OK;
  }
  if (lFlags & 2) {  // as text
    HRESULT hr = ReturnBstr(node_->AttributeText(a->name), &AttributeValue->bstrVal);
    // The type is set only once the string exists; on failure the result stays VT_EMPTY.
    if (SUCCEEDED(hr)) AttributeValue->vt = VT_BSTR;
    return hr;
  }
  return VariantCopy(AttributeValue, &a->value);
}

HRESULT CHtmlElement::removeAttribute(BSTR strAttributeName, LONG lFlags, VARIANT_BOOL* pfSuccess) {
  bool removed = node_->RemoveAttribute(View(strAttributeName), (lFlags & 1) != 0);
  // Reported only when something was removed, so a call for a missing attribute does not make
  // collections recompute.
  if (removed) document_->NotifyAttributeChanged(node_.get(), View(strAttributeName));
  if (pfSuccess) *pfSuccess = removed ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CHtmlElement::put_className(BSTR v) { return PutAttribute(u"class", v); }
HRESULT CHtmlElement::get_className(BSTR* p) { return GetAttributeText(u"class", p); }
HRESULT CHtmlElement::put_id(BSTR v) { return PutAttribute(u"id", v); }
HRESULT CHtmlElement::get_id(BSTR* p) { return GetAttributeText(u"id", p); }

HRESULT CHtmlElement::get_tagName(BSTR* p) {
  // HTML names are reported in upper case ("div" as "DIV"); names from other namespaces keep their
  // spelling.
  return ReturnBstr(node_->ns == Namespace::kHtml ? AsciiUpper(node_->name) : node_->name, p);
}

HRESULT CHtmlElement::get_parentElement(IHTMLElement** p) {
  if (!p) return E_POINTER;
  Node* parent = node_->ParentElement();
  *p = parent ? document_->ElementFor(parent->shared_from_this()).Detach() : nullptr;
  return S_OK;
}

HRESULT CHtmlElement::get_style(IHTMLStyle** p) {
  if (p) *p = nullptr;
  return E_NOTIMPL;
}

HRESULT CHtmlElement::get_document(IDispatch** p) {
  // The cast picks one of the document's two IDispatch bases; without it the conversion would be
  // ambiguous.
  return ReturnInterface(static_cast<IHTMLDocument2*>(document_.p), p);
}

HRESULT CHtmlElement::put_title(BSTR v) { return PutAttribute(u"title", v); }
HRESULT CHtmlElement::get_title(BSTR* p) { return GetAttributeText(u"title", p); }
HRESULT CHtmlElement::put_lang(BSTR v) { return PutAttribute(u"lang", v); }
HRESULT CHtmlElement::get_lang(BSTR* p) { return GetAttributeText(u"lang", p); }

HRESULT CHtmlElement::contains(IHTMLElement* pChild, VARIANT_BOOL* pfResult) {
  if (!pfResult) return E_POINTER;
  // Null or an element of another implementation gives null here, and the answer is then false
  // rather than an error.
  CHtmlElement* other = ImplOf<CHtmlElement>(pChild);
  *pfResult = other && node_->Contains(other->node_.get()) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CHtmlElement::put_innerHTML(BSTR v) {
  std::vector<std::shared_ptr<Node>> nodes;
  // Parsing comes first, so that markup that fails to parse leaves the present children untouched.
  // The element's own name is the context for the fragment.
  ParseResult r = ParseFragment(zel::Utf8(View(v)), node_->name, &nodes);
  if (r != ParseResult::kOk) return r == ParseResult::kNoMemory ? E_OUTOFMEMORY : E_FAIL;
  document_->NotifyRemovingChildren(node_.get());
  RemoveChildren(node_.get());
  std::vector<Node*> roots;
  // The pointers are collected before the vector is moved away; the tree then owns the nodes they
  // name.
  for (auto& n : nodes) roots.push_back(n.get());
  InsertNodes(node_.get(), 0, std::move(nodes));
  document_->NotifyInserted(roots);
  return S_OK;
}

HRESULT CHtmlElement::get_innerHTML(BSTR* p) {
  std::u16string out;
  SerializeChildren(*node_, &out);
  return ReturnBstr(out, p);
}

HRESULT CHtmlElement::put_innerText(BSTR v) {
  document_->ReplaceChildrenWithText(node_.get(), View(v));
  return S_OK;
}

HRESULT CHtmlElement::get_innerText(BSTR* p) { return ReturnBstr(RenderedText(*node_), p); }

HRESULT CHtmlElement::get_outerHTML(BSTR* p) {
  std::u16string out;
  SerializeNode(*node_, &out);
  return ReturnBstr(out, p);
}

// Works out the parent and index, then inserts either the given nodes or, with parse set, the
// nodes parsed from html. The tree is untouched until both the position and the markup have been
// accepted.
HRESULT CHtmlElement::InsertAdjacent(BSTR where, std::vector<std::shared_ptr<Node>> nodes,
                                     bool parse, std::u16string_view html) {
  std::u16string_view w = View(where);
  Node* parent;
  size_t index;
  if (AsciiEqualsIgnoreCase(w, u"beforeBegin") || AsciiEqualsIgnoreCase(w, u"afterEnd")) {
    parent = node_->ParentElement();
    // Without a parent element there is no place beside this one; the outermost element of a
    // document is such a case.
    if (!parent) return E_FAIL;
    // For an element at index 2, beforeBegin inserts at 2 and afterEnd at 3.
    index = node_->IndexInParent() + (AsciiEqualsIgnoreCase(w, u"afterEnd") ? 1 : 0);
  } else if (AsciiEqualsIgnoreCase(w, u"afterBegin") || AsciiEqualsIgnoreCase(w, u"beforeEnd")) {
    static constexpr std::u16string_view kVoid[] = {
        u"area",  u"base", u"br",   u"col",   u"embed",  u"hr",    u"img",
        u"input", u"link", u"meta", u"param", u"source", u"track", u"wbr"};
    // These elements cannot have content, so inserting inside them is refused; inserting beside
    // them is still allowed.
    for (auto v : kVoid)
      if (node_->IsHtml(v)) return E_FAIL;
    parent = node_.get();
    index = AsciiEqualsIgnoreCase(w, u"afterBegin") ? 0 : parent->children.size();
  } else {
    return E_INVALIDARG;
  }
  if (parse) {
    // Parsed only now because the context is the element that receives the nodes: for beforeBegin
    // on a "td" that is its row, not the cell.
    ParseResult r = ParseFragment(zel::Utf8(html), parent->name, &nodes);
    if (r != ParseResult::kOk) return r == ParseResult::kNoMemory ? E_OUTOFMEMORY : E_FAIL;
  }
  std::vector<Node*> roots;
  for (auto& n : nodes) roots.push_back(n.get());
  InsertNodes(parent, index, std::move(nodes));
  document_->NotifyInserted(roots);
  return S_OK;
}

HRESULT CHtmlElement::insertAdjacentHTML(BSTR where, BSTR html) {
  return InsertAdjacent(where, {}, true, View(html));
}

HRESULT CHtmlElement::insertAdjacentText(BSTR where, BSTR text) {
  std::vector<std::shared_ptr<Node>> nodes;
  // Empty text makes no node, but the position is still checked and a bad one still fails.
  if (!View(text).empty())
    nodes.push_back(Node::Make(NodeKind::kText, {}, std::u16string(View(text))));
  return InsertAdjacent(where, std::move(nodes), false, {});
}

HRESULT CHtmlElement::click() { return Activate(false); }

HRESULT CHtmlElement::Activate(bool user) {
  // A click handler may drop other references to the document; this one holds it until the default
  // action is done.
  CComPtr<CHtmlDocument> keep(document_);
  // Handlers run before the default action, so they see a checkbox in its old state. A false
  // result means that the action was cancelled.
  if (!document_->Scripts().Fire(node_.get(), u"click", user)) return S_OK;
  Node* n = node_.get();
  if ((n->IsHtml(u"a") || n->IsHtml(u"area")) && n->HasAttribute(u"href")) {
    std::optional<std::u16string> url = document_->Resolve(n->AttributeText(u"href"));
    // A link that does not resolve, or a document without a host, makes the click do nothing and
    // still succeed.
    if (url && document_->host())
      document_->host()->NavigateFromDocument(*url, n->AttributeText(u"target"), nullptr, {}, user);
    return S_OK;
  }
  if (n->IsHtml(u"input")) {
    std::u16string type = InputType(*n);
    if (type == u"checkbox") {
      // Starts from the effective state: a box with a checked attribute that was not touched
      // before becomes unchecked, and from then on the attribute no longer counts.
      Control(*n).checked = !CurrentChecked(*n);
      n->control->checkedDirty = true;
    } else if (type == u"radio") {
      std::u16string group = n->AttributeText(u"name");
      // The group is looked for in the owning form, or in the whole tree when there is no form. A
      // radio button without a name belongs to no group and only checks itself.
      Node* scope = FormOwner(n) ? FormOwner(n) : n->Root();
      if (!group.empty()) {
        Walk(scope, [&](Node* o) {
          if (o != n && o->IsHtml(u"input") && InputType(*o) == u"radio" &&
              o->AttributeText(u"name") == group) {
            Control(*o).checked = false;
            o->control->checkedDirty = true;
          }
          return true;
        });
      }
      Control(*n).checked = true;
      n->control->checkedDirty = true;
    }
  }
  if (IsSubmitter(*n)) {
    if (Node* form = FormOwner(n)) return SubmitForm(form, n);
  }
  return S_OK;
}

HRESULT CHtmlElement::toString(BSTR* String) { return ReturnBstr(u"[object]", String); }

HRESULT CHtmlElement::get_children(IDispatch** p) {
  if (!p) return E_POINTER;
  *p =
      CHtmlElementCollection::Create(document_, node_, CHtmlElementCollection::Scope::kChildren, {})
          .Detach();
  return S_OK;
}

HRESULT CHtmlElement::get_all(IDispatch** p) {
  if (!p) return E_POINTER;
  *p = CHtmlElementCollection::Create(document_, node_, CHtmlElementCollection::Scope::kDescendants,
                                      {})
           .Detach();
  return S_OK;
}

HRESULT CHtmlElement::put_href(BSTR v) { return PutAttribute(u"href", v); }

HRESULT CHtmlElement::get_href(BSTR* p) {
  if (!node_->HasAttribute(u"href")) return ReturnBstr(u"", p);
  std::u16string raw = node_->AttributeText(u"href");
  std::optional<std::u16string> resolved = document_->Resolve(raw);
  // An address that cannot be resolved comes back as written, unlike in HrefPart, which gives an
  // empty string.
  return ReturnBstr(resolved ? *resolved : raw, p);
}

HRESULT CHtmlElement::put_target(BSTR v) { return PutAttribute(u"target", v); }
HRESULT CHtmlElement::get_target(BSTR* p) { return GetAttributeText(u"target", p); }
HRESULT CHtmlElement::put_rel(BSTR v) { return PutAttribute(u"rel", v); }
HRESULT CHtmlElement::get_rel(BSTR* p) { return GetAttributeText(u"rel", p); }
HRESULT CHtmlElement::put_name(BSTR v) { return PutAttribute(u"name", v); }
HRESULT CHtmlElement::get_name(BSTR* p) { return GetAttributeText(u"name", p); }

// Resolves and parses href, then lets part pick a piece. A missing, unresolvable or unparsable
// address gives an empty string with a success code. part is a plain function pointer, so the
// lambdas passed in cannot capture anything.
HRESULT CHtmlElement::HrefPart(std::u16string (*part)(const Url&), BSTR* p) {
  if (!node_->HasAttribute(u"href")) return ReturnBstr(u"", p);
  std::optional<std::u16string> resolved = document_->Resolve(node_->AttributeText(u"href"));
  std::optional<Url> url = resolved ? ParseUrl(*resolved) : std::nullopt;
  return ReturnBstr(url ? part(*url) : std::u16string(), p);
}

HRESULT CHtmlElement::get_host(BSTR* p) {
  return HrefPart([](const Url& u) { return u.HostPort(); }, p);
}
HRESULT CHtmlElement::get_hostname(BSTR* p) {
  return HrefPart([](const Url& u) { return u.host; }, p);
}
HRESULT CHtmlElement::get_pathname(BSTR* p) {
  return HrefPart([](const Url& u) { return u.path; }, p);
}
HRESULT CHtmlElement::get_port(BSTR* p) {
  return HrefPart([](const Url& u) { return u.port; }, p);
}
HRESULT CHtmlElement::get_protocol(BSTR* p) {
  // The scheme is stored without its colon, so "https" is returned as "https:".
  return HrefPart([](const Url& u) { return u.scheme + u":"; }, p);
}
HRESULT CHtmlElement::get_search(BSTR* p) {
  return HrefPart(
      [](const Url& u) { return u.hasQuery && !u.query.empty() ? u"?" + u.query : u""; }, p);
}
HRESULT CHtmlElement::get_hash(BSTR* p) {
  return HrefPart(
      [](const Url& u) { return u.hasFragment && !u.fragment.empty() ? u"#" + u.fragment : u""; },
      p);
}

HRESULT CHtmlElement::put_action(BSTR v) { return PutAttribute(u"action", v); }

HRESULT CHtmlElement::get_action(BSTR* p) { return GetAttributeText(u"action", p); }

HRESULT CHtmlElement::put_method(BSTR v) { return PutAttribute(u"method", v); }

HRESULT CHtmlElement::get_method(BSTR* p) {
  // Anything other than "post" in any case, a missing method included, reads as "get"; SubmitForm
  // makes the same choice.
  return ReturnBstr(AsciiLower(node_->AttributeText(u"method")) == u"post" ? u"post" : u"get", p);
}

HRESULT CHtmlElement::get_elements(IDispatch** p) {
  if (!p) return E_POINTER;
  *p = CHtmlElementCollection::Create(document_, node_, CHtmlElementCollection::Scope::kDescendants,
                                      [](const Node& n) { return IsFormControl(n); })
           .Detach();
  return S_OK;
}

// Builds the request and hands it to the host. S_FALSE means that there is no host to navigate; an
// action that cannot be used ends quietly with S_OK.
HRESULT CHtmlElement::SubmitForm(Node* form, Node* submitter) {
  DocumentHost* host = document_->host();
  if (!host) return S_FALSE;
  std::u16string actionText = form->AttributeText(u"action");
  // An empty action means the document's own address, not the base address that a base element may
  // set.
  std::optional<std::u16string> action = actionText.empty()
                                             ? std::optional<std::u16string>(document_->url())
                                             : document_->Resolve(actionText);
  if (!action) return S_OK;
  std::optional<Url> url = ParseUrl(*action);
  if (!url || url->scheme == u"javascript" || url->scheme == u"mailto") return S_OK;
  std::string data = FormData(form, submitter);
  std::u16string target = form->AttributeText(u"target");
  if (AsciiLower(form->AttributeText(u"method")) == u"post") {
    // data is a local, so the pointer given to the host is good only during this call. An existing
    // query in the action address is kept for a post.
    host->NavigateFromDocument(url->Serialize(), target, &data,
                               u"Content-Type: application/x-www-form-urlencoded\r\n", true);
    return S_OK;
  }
  // For get the form data replaces a query already in the action: "find?x=1" with a field q=a
  // becomes "find?q=a". The encoded data is plain ASCII, so widening it loses nothing.
  url->hasQuery = true;
  url->query = zel::Utf16(data);
  host->NavigateFromDocument(url->Serialize(), target, nullptr, {}, true);
  return S_OK;
}

// No submitter is passed, so no button's name or value is in the data.
HRESULT CHtmlElement::submit() { return SubmitForm(node_.get(), nullptr); }

HRESULT CHtmlElement::get_length(LONG* p) {
  if (!p) return E_POINTER;
  LONG count = 0;
  Walk(node_.get(), [&](Node* n) {
    // The form itself is left out by the first test; only controls inside it count.
    if (n != node_.get() && IsFormControl(*n)) ++count;
    return true;
  });
  *p = count;
  return S_OK;
}

HRESULT CHtmlElement::get_type(BSTR* p) { return ReturnBstr(InputType(*node_), p); }

HRESULT CHtmlElement::put_value(BSTR v) {
  ControlState& c = Control(*node_);
  // The value attribute keeps its old text, so getAttribute still returns the default while
  // get_value and FormData use the new value.
  c.value = std::u16string(View(v));
  c.valueDirty = true;
  return S_OK;
}

HRESULT CHtmlElement::get_value(BSTR* p) { return ReturnBstr(CurrentValue(*node_), p); }

HRESULT CHtmlElement::get_form(IHTMLFormElement** p) {
  if (!p) return E_POINTER;
  *p = nullptr;
  if (Node* form = FormOwner(node_.get())) {
    CComPtr<IHTMLElement> e = document_->ElementFor(form->shared_from_this());
    // QueryInterface gives the caller its own reference, while e drops its one on return. An
    // element outside a form gives null with S_OK.
    return e ? e->QueryInterface(IID_IHTMLFormElement, reinterpret_cast<void**>(p)) : S_OK;
  }
  return S_OK;
}

HRESULT CHtmlElement::put_checked(VARIANT_BOOL v) {
  ControlState& c = Control(*node_);
  // VARIANT_TRUE is -1, but any value other than zero counts as checked.
  c.checked = v != VARIANT_FALSE;
  c.checkedDirty = true;
  return S_OK;
}

HRESULT CHtmlElement::get_checked(VARIANT_BOOL* p) {
  if (!p) return E_POINTER;
  *p = CurrentChecked(*node_) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace zel::dom
