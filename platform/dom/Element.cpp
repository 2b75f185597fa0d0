/*
 * Implements the object that callers hold for one node of a document's tree; a single class serves
 * general elements, links, forms and inputs. Attribute setters write to the node and then tell the
 * document. Markup setters parse first, and after that announce the removal, change the tree and
 * announce the insertion, in that order. A value or tick set at run time is kept in the node's
 * control state, apart from the attributes, and wins over them once its dirty flag is set. A click
 * goes to the scripts first; unless they stop it, it follows a link, changes an input or submits
 * the form, whose data the helpers gather.
 */
#include "Element.h"

#include <zel/ascii.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <initializer_list>

#include "Collection.h"
#include "DocumentParts.h"
#include "HtmlParser.h"
#include "ScriptHost.h"

namespace zel::dom {
namespace {

// The comparison is exact, case included, so both sides must already be in the same case.
bool IsOneOf(zel::OleStringView name, std::initializer_list<zel::OleStringView> names) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// FormData, get_elements and get_length share this test, so they agree on what belongs to a form.
// The namespace check keeps out an element of another vocabulary with the same name. A fieldset,
// output or object counts as a control here, though FormData has no branch for it and so sends
// nothing for it.
bool IsFormControl(const Node& n) {
  return n.ns == Namespace::kHtml &&
         IsOneOf(n.name, {ZT("input"), ZT("select"), ZT("textarea"), ZT("button"), ZT("fieldset"),
                          ZT("output"), ZT("object")});
}

// The lower-case type of an input; "text" when absent or unknown.
zel::OleString InputType(const Node& n) {
  // Lowering the case first lets the exact comparisons below and in the callers match: "CheckBox"
  // gives "checkbox", while "foo" is not in the list and gives "text".
  zel::OleString t = AsciiLower(n.AttributeText(ZT("type")));
  static constexpr zel::OleStringView kKnown[] = {
      ZT("hidden"),   ZT("text"),  ZT("search"), ZT("tel"),      ZT("url"),   ZT("email"),
      ZT("password"), ZT("date"),  ZT("month"),  ZT("week"),     ZT("time"),  ZT("datetime-local"),
      ZT("number"),   ZT("range"), ZT("color"),  ZT("checkbox"), ZT("radio"), ZT("file"),
      ZT("submit"),   ZT("image"), ZT("reset"),  ZT("button")};
  for (auto k : kKnown)
    if (t == k) return t;
  return ZT("text");
}

// A button without a type submits its form, so empty text counts as submit for it. An input
// without a type is a text field, which InputType has already settled.
bool IsSubmitter(const Node& n) {
  if (n.IsHtml(ZT("input"))) {
    zel::OleString t = InputType(n);
    return t == ZT("submit") || t == ZT("image");
  }
  if (n.IsHtml(ZT("button"))) {
    zel::OleString t = AsciiLower(n.AttributeText(ZT("type")));
    return t.empty() || t == ZT("submit");
  }
  return false;
}

// The nearest form around n, found by nesting. The search starts at the parent, so a form is not
// its own owner; the result is null when no form encloses n.
Node* FormOwner(Node* n) {
  for (Node* p = n->parent; p; p = p->parent)
    if (p->IsHtml(ZT("form"))) return p;
  return nullptr;
}

// Once put_value has set the dirty flag, the stored value hides the markup, and later changes to
// the value attribute no longer show here. Until then a text area takes its value from the text
// inside it and other controls from the attribute.
zel::OleString CurrentValue(const Node& n) {
  if (n.control && n.control->valueDirty) return n.control->value;
  if (n.IsHtml(ZT("textarea"))) return TextContent(n);
  return n.AttributeText(ZT("value"));
}

// In markup the mere presence of the attribute counts, so checked="false" still means checked.
// After a click or put_checked the control state decides instead.
bool CurrentChecked(const Node& n) {
  if (n.control && n.control->checkedDirty) return n.control->checked;
  return n.HasAttribute(ZT("checked"));
}

// Makes the state on first use, so nodes that are never changed carry none. A caller must set the
// matching dirty flag along with the value, or CurrentValue and CurrentChecked go on reading the
// markup.
ControlState& Control(Node& n) {
  if (!n.control) n.control = std::make_unique<ControlState>();
  return *n.control;
}

// application/x-www-form-urlencoded bytes of text.
void AppendFormEncoded(zel::OleStringView text, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  // The unsigned type matters: with a signed char, bytes above 127 would be negative and the shift
  // below would index outside kHex. For example, U+00E9 is C3 A9 in UTF-8 and comes out as %C3%A9.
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
zel::OleString NormalizeNewlines(zel::OleStringView text) {
  zel::OleString out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ZT('\r')) {
      out += ZT("\r\n");
      // The line feed of a CR LF pair is skipped, as the pair has already been written; otherwise
      // one break would be sent as two.
      if (i + 1 < text.size() && text[i + 1] == ZT('\n')) ++i;
    } else if (text[i] == ZT('\n')) {
      out += ZT("\r\n");
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The form data set of form, in tree order.
std::string FormData(Node* form, Node* submitter) {
  std::string out;
  auto add = [&](zel::OleStringView name, zel::OleStringView value) {
    // A pair adds at least its "=", so out is empty only before the first pair, and the separator
    // falls between pairs even when names and values are empty.
    if (!out.empty()) out.push_back('&');
    AppendFormEncoded(name, &out);
    out.push_back('=');
    AppendFormEncoded(value, &out);
  };
  // The callback returns true on all its paths, so a control that sends nothing does not end the
  // walk. The form itself is passed over, and a disabled control is left out.
  Walk(form, [&](Node* n) {
    if (n == form || !IsFormControl(*n)) return true;
    if (n->HasAttribute(ZT("disabled"))) return true;
    zel::OleString name = n->AttributeText(ZT("name"));
    if (n->IsHtml(ZT("input"))) {
      zel::OleString type = InputType(*n);
      // Image inputs come before the test for an empty name because they can send data without
      // one. As the submitter, an unnamed image sends x=0&y=0 and one named "go" sends
      // go.x=0&go.y=0; no click position reaches this function, so both numbers are 0.
      if (type == ZT("image")) {
        if (n == submitter) {
          zel::OleString prefix = name.empty() ? ZT("") : name + ZT(".");
          add(prefix + ZT("x"), ZT("0"));
          add(prefix + ZT("y"), ZT("0"));
        }
        return true;
      }
      if (name.empty()) return true;
      if (type == ZT("submit") || type == ZT("button") || type == ZT("reset")) {
        // Of the button types, just the submit button that was clicked is sent, which tells the
        // server which one it was. submit() passes a null submitter, so then no button is
        // included.
        if (n == submitter && type == ZT("submit")) add(name, CurrentValue(*n));
        return true;
      }
      if (type == ZT("checkbox") || type == ZT("radio")) {
        // The presence of the value attribute decides, not its content: value="" sends an empty
        // value, while a ticked box without the attribute sends "on".
        if (CurrentChecked(*n))
          add(name, n->HasAttribute(ZT("value")) ? CurrentValue(*n) : ZT("on"));
        return true;
      }
      if (type == ZT("file")) {
        add(name, ZT(""));
        return true;
      }
      add(name, CurrentValue(*n));
      return true;
    }
    if (name.empty()) return true;
    if (n->IsHtml(ZT("button"))) {
      if (n == submitter) add(name, n->AttributeText(ZT("value")));
    } else if (n->IsHtml(ZT("textarea"))) {
      // Breaks are converted on sending alone; get_value returns the text as it is held.
      add(name, NormalizeNewlines(CurrentValue(*n)));
    } else if (n->IsHtml(ZT("select"))) {
      // The choice is read from the selected attributes of the options. A select without multiple
      // sends one option at most, which the test of any below ensures.
      const bool multiple = n->HasAttribute(ZT("multiple"));
      Node* first = nullptr;
      bool any = false;
      Walk(n, [&](Node* o) {
        if (!o->IsHtml(ZT("option")) || o->HasAttribute(ZT("disabled"))) return true;
        // Remembered for the fallback after the walk; disabled options were turned away above and
        // cannot become it.
        if (!first) first = o;
        if (o->HasAttribute(ZT("selected")) && (multiple || !any)) {
          add(name, o->HasAttribute(ZT("value")) ? o->AttributeText(ZT("value"))
                                                 : CollapseBlanks(TextContent(*o)));
          any = true;
        }
        return true;
      });
      // A single select with nothing marked sends its first enabled option: with a disabled option
      // "a" followed by "b" and "c", it sends "b". A multiple select with nothing marked sends
      // nothing.
      if (!any && !multiple && first)
        add(name, first->HasAttribute(ZT("value")) ? first->AttributeText(ZT("value"))
                                                   : CollapseBlanks(TextContent(*first)));
    }
    return true;
  });
  return out;
}

// Follows a by-reference variant to its value, so that a stored attribute does not point into a
// variable of the caller that may be gone later.
CComVariant Plain(const VARIANT& v) {
  CComVariant out;
  VariantCopyInd(&out, &v);
  return out;
}

}  // namespace

// Registers the object as the wrapper of its node. The object holds the document and shares
// ownership of the node, so both stay alive as long as it does. A second object for the same node
// would overwrite the registration, and the destructor of either would then clear it.
CHtmlElement::CHtmlElement(CHtmlDocument* document, std::shared_ptr<Node> node)
    : document_(document), node_(std::move(node)) {
  node_->wrapper = static_cast<IHTMLElement*>(this);
}

// The node can outlive its object, for example when it is still in the tree, so the wrapper must
// not be left pointing at freed memory.
CHtmlElement::~CHtmlElement() { node_->wrapper = nullptr; }

// The constructor makes the new object the node's wrapper, so call this for a node that has none
// yet. ElementFor of the document is the way to get the one object of a node.
CComPtr<IHTMLElement> NewElement(CHtmlDocument* document, std::shared_ptr<Node> node) {
  return CComPtr<IHTMLElement>(new CHtmlElement(document, std::move(node)));
}

// The class implements the link, form and input interfaces for all elements, but gives them out
// just when the tag matches, so a caller can use QueryInterface to find out what kind of element
// it holds.
HRESULT CHtmlElement::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // IUnknown must give the same pointer each time, since COM callers compare it to tell whether
  // two interfaces belong to one object.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHTMLElement)
    *ppv = static_cast<IHTMLElement*>(this);
  else if (riid == IID_IHTMLAnchorElement && node_->IsHtml(ZT("a")))
    *ppv = static_cast<IHTMLAnchorElement*>(this);
  else if (riid == IID_IHTMLFormElement && node_->IsHtml(ZT("form")))
    *ppv = static_cast<IHTMLFormElement*>(this);
  else if (riid == IID_IHTMLInputElement && node_->IsHtml(ZT("input")))
    *ppv = static_cast<IHTMLInputElement*>(this);
  else if (riid == IID_IHTMLControlElement || riid == IID_IHTMLElement2)
    return MakeElementTearOff(static_cast<IHTMLElement*>(this), riid, ppv);
  else if (riid == kImplIid)
    *ppv = this;
  else
    return E_NOINTERFACE;
  // Reached by the interfaces of this object itself. The tear-off branch has already returned with
  // the result of MakeElementTearOff, so no reference is added for it here.
  AddRef();
  return S_OK;
}

// The attribute is written before the document is told, so whatever reacts to the notice reads the
// new value.
HRESULT CHtmlElement::PutAttribute(zel::OleStringView name, BSTR value) {
  node_->SetAttributeText(name, View(value));
  document_->NotifyAttributeChanged(node_.get(), name);
  return S_OK;
}

HRESULT CHtmlElement::GetAttributeText(zel::OleStringView name, BSTR* p) {
  return ReturnBstr(node_->AttributeText(name), p);
}

HRESULT CHtmlElement::setAttribute(BSTR strAttributeName, VARIANT AttributeValue, LONG lFlags) {
  if (View(strAttributeName).empty()) return E_INVALIDARG;
  // Bit 1 of lFlags asks for a case-sensitive match of the name; getAttribute and removeAttribute
  // read it the same way.
  node_->SetAttribute(View(strAttributeName), Plain(AttributeValue), (lFlags & 1) != 0);
  document_->NotifyAttributeChanged(node_.get(), View(strAttributeName));
  return S_OK;
}

HRESULT CHtmlElement::getAttribute(BSTR strAttributeName, LONG lFlags, VARIANT* AttributeValue) {
  if (!AttributeValue) return E_POINTER;
  // The variant is treated as uninitialised output: what it held before is not released. From here
  // on a failure leaves it empty.
  VariantInit(AttributeValue);
  const bool caseSensitive = (lFlags & 1) != 0;
  const zel::OleStringView name = View(strAttributeName);
  // The browser reads an input's type as its property, whatever the markup says.
  if (node_->IsHtml(ZT("input")) &&
      (caseSensitive ? name == ZT("type") : AsciiEqualsIgnoreCase(name, ZT("type")))) {
    HRESULT hr = ReturnBstr(InputType(*node_), &AttributeValue->bstrVal);
    // The type is set after the string was made, so a failed allocation does not leave a variant
    // that claims to hold a string.
    if (SUCCEEDED(hr)) AttributeValue->vt = VT_BSTR;
    return hr;
  }
  const Attribute* a = node_->FindAttribute(name, caseSensitive);
  // A missing attribute is a success with a null value, which callers can tell apart from an
  // attribute set to empty text.
  if (!a) {
    AttributeValue->vt = VT_NULL;
    return S_OK;
  }
  if (lFlags & 2) {  // as text
    HRESULT hr = ReturnBstr(node_->AttributeText(a->name), &AttributeValue->bstrVal);
    if (SUCCEEDED(hr)) AttributeValue->vt = VT_BSTR;
    return hr;
  }
  // Without bit 2 the stored variant is copied with its own type, so a value stored as a number is
  // returned as a number and not as text.
  return VariantCopy(AttributeValue, &a->value);
}

HRESULT CHtmlElement::removeAttribute(BSTR strAttributeName, LONG lFlags, VARIANT_BOOL* pfSuccess) {
  bool removed = node_->RemoveAttribute(View(strAttributeName), (lFlags & 1) != 0);
  // Removing an attribute that was not there changes nothing, so the document is not told.
  if (removed) document_->NotifyAttributeChanged(node_.get(), View(strAttributeName));
  if (pfSuccess) *pfSuccess = removed ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CHtmlElement::put_className(BSTR v) { return PutAttribute(ZT("class"), v); }
HRESULT CHtmlElement::get_className(BSTR* p) { return GetAttributeText(ZT("class"), p); }
HRESULT CHtmlElement::put_id(BSTR v) { return PutAttribute(ZT("id"), v); }
HRESULT CHtmlElement::get_id(BSTR* p) { return GetAttributeText(ZT("id"), p); }

HRESULT CHtmlElement::get_tagName(BSTR* p) {
  // HTML names are reported in upper case, "div" as "DIV"; names from other namespaces keep the
  // case in which the tree holds them.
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
  // The document has two interface bases that each derive from IDispatch, so the cast has to name
  // one of them.
  return ReturnInterface(static_cast<IHTMLDocument2*>(document_.p), p);
}

HRESULT CHtmlElement::put_title(BSTR v) { return PutAttribute(ZT("title"), v); }
HRESULT CHtmlElement::get_title(BSTR* p) { return GetAttributeText(ZT("title"), p); }
HRESULT CHtmlElement::put_lang(BSTR v) { return PutAttribute(ZT("lang"), v); }
HRESULT CHtmlElement::get_lang(BSTR* p) { return GetAttributeText(ZT("lang"), p); }

HRESULT CHtmlElement::contains(IHTMLElement* pChild, VARIANT_BOOL* pfResult) {
  if (!pfResult) return E_POINTER;
  // When the argument does not lead to an element of this class, other is null and the answer is
  // false, not an error.
  CHtmlElement* other = ImplOf<CHtmlElement>(pChild);
  *pfResult = other && node_->Contains(other->node_.get()) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CHtmlElement::put_innerHTML(BSTR v) {
  std::vector<std::shared_ptr<Node>> nodes;
  // Parsing comes before the old content is touched, so a failed parse leaves the element as it
  // was. The element's own name is the context, because the same markup can parse differently
  // inside, say, a table and a div.
  ParseResult r = ParseFragment(zel::Utf8(View(v)), node_->name, &nodes);
  if (r != ParseResult::kOk) return r == ParseResult::kNoMemory ? E_OUTOFMEMORY : E_FAIL;
  // The notice has to come before RemoveChildren, while the children are still in place to be
  // looked at.
  document_->NotifyRemovingChildren(node_.get());
  RemoveChildren(node_.get());
  std::vector<Node*> roots;
  // The raw pointers are collected before the vector is moved away below. They stay good for the
  // notice because the tree then owns the nodes.
  for (auto& n : nodes) roots.push_back(n.get());
  InsertNodes(node_.get(), 0, std::move(nodes));
  document_->NotifyInserted(roots);
  return S_OK;
}

HRESULT CHtmlElement::get_innerHTML(BSTR* p) {
  zel::OleString out;
  SerializeChildren(*node_, &out);
  return ReturnBstr(out, p);
}

HRESULT CHtmlElement::put_innerText(BSTR v) {
  document_->ReplaceChildrenWithText(node_.get(), View(v));
  return S_OK;
}

HRESULT CHtmlElement::get_innerText(BSTR* p) { return ReturnBstr(RenderedText(*node_), p); }

HRESULT CHtmlElement::put_outerHTML(BSTR v) {
  // The new nodes take this element's place among its siblings, so there must be a parent element,
  // and that parent is the context for parsing.
  Node* parent = node_->ParentElement();
  if (!parent) return E_FAIL;
  std::vector<std::shared_ptr<Node>> nodes;
  ParseResult r = ParseFragment(zel::Utf8(View(v)), parent->name, &nodes);
  if (r != ParseResult::kOk) return r == ParseResult::kNoMemory ? E_OUTOFMEMORY : E_FAIL;
  // Taken while the node is still in the tree; after Detach the same index is the gap where the
  // new nodes belong.
  const size_t index = node_->IndexInParent();
  document_->NotifyRemoving(parent, index, 1);
  // This object goes on standing for the detached node, not for the markup that replaced it.
  std::shared_ptr<Node> keep = node_->Detach();
  std::vector<Node*> roots;
  for (auto& n : nodes) roots.push_back(n.get());
  InsertNodes(parent, index, std::move(nodes));
  document_->NotifyInserted(roots);
  return S_OK;
}

HRESULT CHtmlElement::get_outerHTML(BSTR* p) {
  zel::OleString out;
  SerializeNode(*node_, &out);
  return ReturnBstr(out, p);
}

// Puts nodes at one of four places around or inside this element. With parse set, the nodes are
// made from html here, once the place and so the context element are known; otherwise they come
// ready made.
HRESULT CHtmlElement::InsertAdjacent(BSTR where, std::vector<std::shared_ptr<Node>> nodes,
                                     bool parse, zel::OleStringView html) {
  zel::OleStringView w = View(where);
  Node* parent;
  size_t index;
  if (AsciiEqualsIgnoreCase(w, ZT("beforeBegin")) || AsciiEqualsIgnoreCase(w, ZT("afterEnd"))) {
    parent = node_->ParentElement();
    if (!parent) return E_FAIL;
    // For an element at index 2 of its parent, beforeBegin gives 2 and afterEnd gives 3, just past
    // it.
    index = node_->IndexInParent() + (AsciiEqualsIgnoreCase(w, ZT("afterEnd")) ? 1 : 0);
  } else if (AsciiEqualsIgnoreCase(w, ZT("afterBegin")) ||
             AsciiEqualsIgnoreCase(w, ZT("beforeEnd"))) {
    // These elements cannot hold content, so the two inner places are refused for them. The outer
    // places are not affected, as they put the nodes beside the element.
    static constexpr zel::OleStringView kVoid[] = {
        ZT("area"),  ZT("base"), ZT("br"),   ZT("col"),   ZT("embed"),  ZT("hr"),    ZT("img"),
        ZT("input"), ZT("link"), ZT("meta"), ZT("param"), ZT("source"), ZT("track"), ZT("wbr")};
    for (auto v : kVoid)
      if (node_->IsHtml(v)) return E_FAIL;
    parent = node_.get();
    index = AsciiEqualsIgnoreCase(w, ZT("afterBegin")) ? 0 : parent->children.size();
  } else {
    return E_INVALIDARG;
  }
  // ParsePlainFragment gets the first try, and the full parser runs when it declines. An error
  // returns before the tree is changed.
  if (parse && !ParsePlainFragment(html, parent->name, &nodes)) {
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
  // Empty text makes no node, but the call still goes through InsertAdjacent, so a wrong place is
  // reported all the same.
  if (!View(text).empty())
    nodes.push_back(Node::Make(NodeKind::kText, {}, zel::OleString(View(text))));
  return InsertAdjacent(where, std::move(nodes), false, {});
}

HRESULT CHtmlElement::click() { return Activate(false); }

// Runs a click: scripts first, then the element's default action. user says whether a person
// caused it; it is passed to the scripts and to a followed link, and click() passes false.
HRESULT CHtmlElement::Activate(bool user) {
  // Handlers can run arbitrary script, so the document is held until this method returns.
  CComPtr<CHtmlDocument> keep(document_);
  // A false result from Fire ends the click here, without a default action and without an error.
  if (!document_->Scripts().Fire(node_.get(), ZT("click"), user)) return S_OK;
  Node* n = node_.get();
  if ((n->IsHtml(ZT("a")) || n->IsHtml(ZT("area"))) && n->HasAttribute(ZT("href"))) {
    std::optional<zel::OleString> url = document_->Resolve(n->AttributeText(ZT("href")));
    // An address that cannot be resolved, or a document without a host, makes the click do
    // nothing.
    if (url && document_->host())
      document_->host()->NavigateFromDocument(*url, n->AttributeText(ZT("target")), nullptr, {},
                                              user);
    return S_OK;
  }
  if (n->IsHtml(ZT("input"))) {
    zel::OleString type = InputType(*n);
    if (type == ZT("checkbox")) {
      // The toggle starts from the state in force, so a box checked in markup is cleared by its
      // first click. The dirty flag then keeps the attribute from showing through again.
      Control(*n).checked = !CurrentChecked(*n);
      n->control->checkedDirty = true;
    } else if (type == ZT("radio")) {
      zel::OleString group = n->AttributeText(ZT("name"));
      Node* scope = FormOwner(n) ? FormOwner(n) : n->Root();
      // A radio button without a name belongs to no group, so no other button is cleared for it.
      if (!group.empty()) {
        Walk(scope, [&](Node* o) {
          if (o != n && o->IsHtml(ZT("input")) && InputType(*o) == ZT("radio") &&
              o->AttributeText(ZT("name")) == group) {
            Control(*o).checked = false;
            // The others need the flag too: one with a checked attribute in markup would otherwise
            // still read as checked.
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
    // Passing n as the submitter puts its own name and value, or its coordinates, into the data. A
    // submitter outside a form does nothing.
    if (Node* form = FormOwner(n)) return SubmitForm(form, n);
  }
  return S_OK;
}

HRESULT CHtmlElement::toString(BSTR* String) { return ReturnBstr(ZT("[object]"), String); }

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

HRESULT CHtmlElement::put_href(BSTR v) { return PutAttribute(ZT("href"), v); }

HRESULT CHtmlElement::get_href(BSTR* p) {
  if (!node_->HasAttribute(ZT("href"))) return ReturnBstr(ZT(""), p);
  zel::OleString raw = node_->AttributeText(ZT("href"));
  std::optional<zel::OleString> resolved = document_->Resolve(raw);
  // An address that cannot be resolved is returned as written, while a missing href gives empty
  // text.
  return ReturnBstr(resolved ? *resolved : raw, p);
}

HRESULT CHtmlElement::put_target(BSTR v) { return PutAttribute(ZT("target"), v); }
HRESULT CHtmlElement::get_target(BSTR* p) { return GetAttributeText(ZT("target"), p); }
HRESULT CHtmlElement::put_rel(BSTR v) { return PutAttribute(ZT("rel"), v); }
HRESULT CHtmlElement::get_rel(BSTR* p) { return GetAttributeText(ZT("rel"), p); }
HRESULT CHtmlElement::put_name(BSTR v) { return PutAttribute(ZT("name"), v); }
HRESULT CHtmlElement::get_name(BSTR* p) { return GetAttributeText(ZT("name"), p); }

// Shared by the getters below. The address is resolved against the base and then parsed, so parts
// of a relative href come out complete; a missing, unresolvable or unparsable href gives empty
// text. part is a plain function pointer, so the lambdas passed in cannot capture anything.
HRESULT CHtmlElement::HrefPart(zel::OleString (*part)(const Url&), BSTR* p) {
  if (!node_->HasAttribute(ZT("href"))) return ReturnBstr(ZT(""), p);
  std::optional<zel::OleString> resolved = document_->Resolve(node_->AttributeText(ZT("href")));
  std::optional<Url> url = resolved ? ParseUrl(*resolved) : std::nullopt;
  return ReturnBstr(url ? part(*url) : zel::OleString(), p);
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
  // The scheme is held without its colon, so "http" is returned as "http:".
  return HrefPart([](const Url& u) { return u.scheme + ZT(":"); }, p);
}
HRESULT CHtmlElement::get_search(BSTR* p) {
  return HrefPart(
      [](const Url& u) { return u.hasQuery && !u.query.empty() ? ZT("?") + u.query : ZT(""); }, p);
}
HRESULT CHtmlElement::get_hash(BSTR* p) {
  return HrefPart(
      [](const Url& u) {
        return u.hasFragment && !u.fragment.empty() ? ZT("#") + u.fragment : ZT("");
      },
      p);
}

HRESULT CHtmlElement::put_action(BSTR v) { return PutAttribute(ZT("action"), v); }

HRESULT CHtmlElement::get_action(BSTR* p) { return GetAttributeText(ZT("action"), p); }

HRESULT CHtmlElement::put_method(BSTR v) { return PutAttribute(ZT("method"), v); }

HRESULT CHtmlElement::get_method(BSTR* p) {
  // Anything but post, in whatever case, reads as get, which matches the test that SubmitForm
  // makes.
  return ReturnBstr(
      AsciiLower(node_->AttributeText(ZT("method"))) == ZT("post") ? ZT("post") : ZT("get"), p);
}

HRESULT CHtmlElement::get_elements(IDispatch** p) {
  if (!p) return E_POINTER;
  *p = CHtmlElementCollection::Create(document_, node_, CHtmlElementCollection::Scope::kDescendants,
                                      [](const Node& n) { return IsFormControl(n); })
           .Detach();
  return S_OK;
}

// Sends form to the browser, with submitter as the button that caused it or null. Without a host
// the result is S_FALSE; an address that cannot be used ends quietly with S_OK.
HRESULT CHtmlElement::SubmitForm(Node* form, Node* submitter) {
  DocumentHost* host = document_->host();
  if (!host) return S_FALSE;
  zel::OleString actionText = form->AttributeText(ZT("action"));
  // An empty action means the document's own address, which a base element does not change; other
  // actions resolve against the base.
  std::optional<zel::OleString> action = actionText.empty()
                                             ? std::optional<zel::OleString>(document_->url())
                                             : document_->Resolve(actionText);
  if (!action) return S_OK;
  std::optional<Url> url = ParseUrl(*action);
  if (!url || url->scheme == ZT("javascript") || url->scheme == ZT("mailto")) return S_OK;
  std::string data = FormData(form, submitter);
  zel::OleString target = form->AttributeText(ZT("target"));
  if (AsciiLower(form->AttributeText(ZT("method"))) == ZT("post")) {
    // data is a local of this call, so the pointer is good just until NavigateFromDocument
    // returns.
    host->NavigateFromDocument(url->Serialize(), target, &data,
                               ZT("Content-Type: application/x-www-form-urlencoded\r\n"), true);
    return S_OK;
  }
  // For get, the data replaces whatever query the action had: "find?x=1" with a field q of "a"
  // becomes "find?q=a". The encoded data is plain ASCII, so widening it loses nothing.
  url->hasQuery = true;
  url->query = zel::Utf16(data);
  host->NavigateFromDocument(url->Serialize(), target, nullptr, {}, true);
  return S_OK;
}

HRESULT CHtmlElement::submit() { return SubmitForm(node_.get(), nullptr); }

HRESULT CHtmlElement::get_length(LONG* p) {
  if (!p) return E_POINTER;
  LONG count = 0;
  // Counts with the same test as the filter of get_elements, leaving out the form itself.
  Walk(node_.get(), [&](Node* n) {
    if (n != node_.get() && IsFormControl(*n)) ++count;
    return true;
  });
  *p = count;
  return S_OK;
}

HRESULT CHtmlElement::get_type(BSTR* p) { return ReturnBstr(InputType(*node_), p); }

// Changes the control state and not the value attribute, so getAttribute still returns what the
// markup said while get_value returns the new text.
HRESULT CHtmlElement::put_value(BSTR v) {
  ControlState& c = Control(*node_);
  c.value = zel::OleString(View(v));
  c.valueDirty = true;
  return S_OK;
}

HRESULT CHtmlElement::get_value(BSTR* p) { return ReturnBstr(CurrentValue(*node_), p); }

HRESULT CHtmlElement::get_form(IHTMLFormElement** p) {
  if (!p) return E_POINTER;
  *p = nullptr;
  if (Node* form = FormOwner(node_.get())) {
    CComPtr<IHTMLElement> e = document_->ElementFor(form->shared_from_this());
    // QueryInterface takes the caller's reference; the one held by e is released on return.
    // Outside a form the result is null with success.
    return e ? e->QueryInterface(IID_IHTMLFormElement, reinterpret_cast<void**>(p)) : S_OK;
  }
  return S_OK;
}

HRESULT CHtmlElement::put_checked(VARIANT_BOOL v) {
  ControlState& c = Control(*node_);
  // Any nonzero value counts as true, so a caller that passes 1 instead of VARIANT_TRUE, which is
  // -1, is understood.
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
