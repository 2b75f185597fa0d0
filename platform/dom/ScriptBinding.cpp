// The DOM as the page's scripts see it: window (the global object), document, elements, style,
// events, timers, location.
#include <duktape.h>
#include <zel/ascii.h>
#include <zel/script.h>
#include <zel/text.h>

#include <cmath>
#include <cstdio>

#include "Collection.h"
#include "Document.h"
#include "Element.h"
#include "ScriptHost.h"
#include "ScriptLayout.h"
#include "ScriptText.h"
#include "StyleRules.h"

namespace zel::dom {
namespace {

// Joins the DOM tree to the page's scripts in a Duktape heap. InstallBinding fills the global
// stash with prototypes, proxy traps and the table of node objects, then builds the window;
// PushNode reads those entries, so they must come first. A script sees a node as an object holding
// a hidden number, which NodeAt turns back into the node. Properties share a few C functions told
// apart by their magic value. Events enter through Fire, which walks a path of nodes and lets
// CallHandlers run COM and script handlers against one shared EventState.
constexpr const char* kIdKey = DUK_HIDDEN_SYMBOL("node");
// Handlers that scripts set are stored under this prefix plus the event type, apart from the
// visible accessor: for "click" the accessor is onclick and the hidden key ends in on_click.
constexpr const char* kHandlerPrefix = DUK_HIDDEN_SYMBOL("on_");

// Finds the host through the heap's allocator user data, so the C functions need no global
// variable and several hosts can exist side by side.
ScriptHost* HostOf(duk_context* ctx) {
  duk_memory_functions f;
  duk_get_memory_functions(ctx, &f);
  return static_cast<ScriptHost::Heap*>(f.udata)->host;
}

// Converts the stack value in place, which for an object may run the page's toString and throw.
// Functions declared with a fixed argument count get undefined for what was left out, so a missing
// argument arrives here as the text "undefined".
zel::OleString Text(duk_context* ctx, duk_idx_t idx) {
  duk_size_t n = 0;
  const char* s = duk_to_lstring(ctx, idx, &n);
  return FromScriptText(std::string_view(s, n));
}

void PushText(duk_context* ctx, zel::OleStringView text) {
  std::string s = ToScriptText(text);
  duk_push_lstring(ctx, s.data(), s.size());
}

// The node of this, or a TypeError.
Node* ThisNode(duk_context* ctx) {
  duk_push_this(ctx);
  Node* n = HostOf(ctx)->NodeAt(ctx, -1);
  duk_pop(ctx);
  // duk_type_error does not return, so callers may use the result without a null check.
  if (!n) (void)duk_type_error(ctx, "not an element");
  return n;
}

CComPtr<IHTMLElement> ElementOf(duk_context* ctx, Node* n) {
  return HostOf(ctx)->document()->ElementFor(n->shared_from_this());
}

void Changed(duk_context* ctx, Node* n) { HostOf(ctx)->document()->NotifyChanged(n); }

// ---- Element properties ----

enum Prop : int {
  kId,
  kClassName,
  kInnerHtml,
  kInnerText,
  kOuterHtml,
  kValue,
  kType,
  kSrc,
  kHref,
  kAction,
  kMethod,
  kName,
  kTitle,
  kTagName,
  kChecked,
  kStyle,
  kOffsetWidth,
  kOffsetHeight,
  kOffsetLeft,
  kOffsetTop,
  kClientWidth,
  kClientHeight,
  kScrollLeft,
  kScrollTop,
  kScrollWidth,
  kScrollHeight,
  kParent,
  kChildren,
  kAll,
  kDisabled,
  kTextContent,
  kForm,
  kPropCount
};

// One row per property name. With an attribute set, GetProp and SetProp work on that attribute
// directly; with null, they choose by prop, mostly going through the element's COM object.
struct PropInfo {
  const char* name;
  Prop prop;
  const OLECHAR* attribute;  // reflected attribute, or null
  // Decides whether InstallBinding gives the accessor a setter.
  bool writable;
};

// A row's position is the magic value of its accessor, so rows may be added or moved freely, and
// two names may share one Prop, as parentNode and parentElement do.
constexpr PropInfo kProps[] = {
    {"id", kId, ZT("id"), true},
    {"className", kClassName, ZT("class"), true},
    {"innerHTML", kInnerHtml, nullptr, true},
    {"innerText", kInnerText, nullptr, true},
    {"outerHTML", kOuterHtml, nullptr, false},
    {"value", kValue, nullptr, true},
    {"type", kType, nullptr, true},
    {"src", kSrc, ZT("src"), true},
    {"href", kHref, ZT("href"), true},
    {"action", kAction, ZT("action"), true},
    {"method", kMethod, ZT("method"), true},
    {"name", kName, ZT("name"), true},
    {"title", kTitle, ZT("title"), true},
    {"tagName", kTagName, nullptr, false},
    {"nodeName", kTagName, nullptr, false},
    {"checked", kChecked, nullptr, true},
    {"style", kStyle, nullptr, false},
    {"offsetWidth", kOffsetWidth, nullptr, false},
    {"offsetHeight", kOffsetHeight, nullptr, false},
    {"offsetLeft", kOffsetLeft, nullptr, false},
    {"offsetTop", kOffsetTop, nullptr, false},
    {"clientWidth", kClientWidth, nullptr, false},
    {"clientHeight", kClientHeight, nullptr, false},
    {"scrollLeft", kScrollLeft, nullptr, false},
    {"scrollTop", kScrollTop, nullptr, false},
    {"scrollWidth", kScrollWidth, nullptr, false},
    {"scrollHeight", kScrollHeight, nullptr, false},
    {"parentNode", kParent, nullptr, false},
    {"parentElement", kParent, nullptr, false},
    {"children", kChildren, nullptr, false},
    {"all", kAll, nullptr, false},
    {"disabled", kDisabled, nullptr, true},
    {"textContent", kTextContent, nullptr, true},
    {"form", kForm, nullptr, false},
};

void PushArrayOf(duk_context* ctx, const std::vector<std::shared_ptr<Node>>& nodes);
void PushCollection(duk_context* ctx, Node* root, zel::OleString tag);

bool IsRoot(Node* n) { return n->kind == NodeKind::kDocument; }

duk_ret_t GetProp(duk_context* ctx) {
  Node* n = ThisNode(ctx);
  ScriptHost* host = HostOf(ctx);
  // The magic is a row number, not a Prop. The two differ after an alias: row 14 is nodeName,
  // whose prop is kTagName (13), while the Prop with value 14 is kChecked.
  const auto& info = kProps[duk_get_current_magic(ctx)];
  if (info.attribute) {
    // src and href read as resolved addresses, unlike the other reflected attributes, which give
    // their text as written.
    if (info.prop == kSrc || info.prop == kHref) {
      zel::OleString raw = n->AttributeText(info.attribute);
      // An absent attribute gives the empty string at once; only one that is present, even if
      // empty, goes to Resolve.
      if (!n->HasAttribute(info.attribute)) {
        duk_push_string(ctx, "");
        return 1;
      }
      // Text that cannot be resolved is given back as the page wrote it.
      PushText(ctx, host->document()->Resolve(raw).value_or(raw));
      return 1;
    }
    PushText(ctx, n->AttributeText(info.attribute));
    return 1;
  }
  // The document node has no element object, so e stays null for it and the cases below that ask e
  // leave s empty.
  CComPtr<IHTMLElement> e = IsRoot(n) ? nullptr : ElementOf(ctx, n);
  CComBSTR s;
  switch (info.prop) {
    case kInnerHtml:
      if (e) e->get_innerHTML(&s);
      PushText(ctx, s.View());
      return 1;
    case kInnerText:
      if (e) e->get_innerText(&s);
      PushText(ctx, s.View());
      return 1;
    case kTextContent:
      PushText(ctx, TextContent(*n));
      return 1;
    case kOuterHtml:
      if (e) e->get_outerHTML(&s);
      PushText(ctx, s.View());
      return 1;
    case kValue:
    case kType:
    case kChecked: {
      CComQIPtr<IHTMLInputElement> input(e);
      if (!input) {
        // An element without IHTMLInputElement is never checked, and its value and type are
        // whatever the attributes say.
        if (info.prop == kChecked)
          duk_push_boolean(ctx, false);
        else
          PushText(ctx, n->AttributeText(info.prop == kValue ? ZT("value") : ZT("type")));
        return 1;
      }
      if (info.prop == kChecked) {
        VARIANT_BOOL b = VARIANT_FALSE;
        input->get_checked(&b);
        duk_push_boolean(ctx, b != VARIANT_FALSE);
        return 1;
      }
      if (info.prop == kValue)
        input->get_value(&s);
      else
        input->get_type(&s);
      PushText(ctx, s.View());
      return 1;
    }
    case kTagName:
      if (e) e->get_tagName(&s);
      PushText(ctx, IsRoot(n) ? ZT("#document") : s.View());
      return 1;
    case kStyle: {
      // A proxy, so that any property name reaches the style attribute.
      duk_push_object(ctx);  // target
      // The target's hidden key holds the element's script object, not a number as on a node
      // object. StyleGet and StyleSet fetch that object first and pass it to NodeAt.
      duk_push_this(ctx);
      duk_put_prop_string(ctx, -2, kIdKey);
      duk_push_global_stash(ctx);
      duk_get_prop_string(ctx, -1, "styleHandler");
      duk_remove(ctx, -2);
      // Takes the target and the handler off the stack and leaves the proxy in their place, which
      // is why the stash had to be removed from between them.
      duk_push_proxy(ctx, 0);
      return 1;
    }
    case kOffsetWidth:
    case kClientWidth:
    case kScrollWidth:
      // Offset, client and scroll sizes come from the same box, so a script sees no difference for
      // borders or overflow. The scroll position is fixed at 0 to match.
      duk_push_int(ctx, HostOf(ctx)->document()->BoxOf(n).width);
      return 1;
    case kOffsetHeight:
    case kClientHeight:
    case kScrollHeight:
      duk_push_int(ctx, HostOf(ctx)->document()->BoxOf(n).height);
      return 1;
    case kOffsetLeft:
      duk_push_int(ctx, HostOf(ctx)->document()->BoxOf(n).x);
      return 1;
    case kOffsetTop:
      duk_push_int(ctx, HostOf(ctx)->document()->BoxOf(n).y);
      return 1;
    case kScrollLeft:
    case kScrollTop:
      duk_push_int(ctx, 0);
      return 1;
    case kParent:
      if (n->parent && (n->parent->IsElement() || IsRoot(n->parent)))
        host->PushNode(n->parent);
      else
        duk_push_null(ctx);
      return 1;
    case kChildren: {
      // An array made for this one read: later changes to the tree do not show in it, whereas the
      // collection that "all" gives looks its elements up again.
      std::vector<std::shared_ptr<Node>> kids;
      for (auto& c : n->children)
        if (c->IsElement()) kids.push_back(c);
      PushArrayOf(ctx, kids);
      return 1;
    }
    case kAll:
      PushCollection(ctx, n, {});
      return 1;
    case kDisabled:
      duk_push_boolean(ctx, n->HasAttribute(ZT("disabled")));
      return 1;
    case kForm: {
      // Finds the nearest enclosing form, starting at the parent. Without one p ends as null,
      // which PushNode turns into a script null.
      Node* p = n->parent;
      while (p && !p->IsHtml(ZT("form"))) p = p->parent;
      host->PushNode(p);
      return 1;
    }
    default:
      duk_push_undefined(ctx);
      return 1;
  }
}

duk_ret_t SetProp(duk_context* ctx) {
  Node* n = ThisNode(ctx);
  if (IsRoot(n)) return 0;
  const auto& info = kProps[duk_get_current_magic(ctx)];
  // These two must be read as booleans before the conversion to text below: false would become
  // "false", and a string that is not empty counts as true.
  if (info.prop == kChecked || info.prop == kDisabled) {
    bool on = duk_to_boolean(ctx, 0);
    if (info.prop == kDisabled) {
      // The presence of the attribute is what counts, so true writes it with an empty value and
      // false takes it away; GetProp tests only for presence.
      if (on)
        n->SetAttributeText(ZT("disabled"), ZT(""));
      else
        n->RemoveAttribute(ZT("disabled"));
      Changed(ctx, n);
      return 0;
    }
    // Ticking goes to the input's COM object and leaves the attribute alone here. An element that
    // is not an input ignores the assignment.
    CComQIPtr<IHTMLInputElement> input(ElementOf(ctx, n));
    if (input) input->put_checked(on ? VARIANT_TRUE : VARIANT_FALSE);
    return 0;
  }
  zel::OleString v = Text(ctx, 0);
  if (info.attribute) {
    // The text is stored unresolved; resolving happens on each read in GetProp.
    n->SetAttributeText(info.attribute, v);
    Changed(ctx, n);
    return 0;
  }
  CComPtr<IHTMLElement> e = ElementOf(ctx, n);
  HRESULT hr = S_OK;
  switch (info.prop) {
    case kInnerHtml:
      hr = e->put_innerHTML(CComBSTR(v));
      break;
    case kInnerText:
    case kTextContent:
      hr = e->put_innerText(CComBSTR(v));
      break;
    case kValue: {
      CComQIPtr<IHTMLInputElement> input(e);
      if (input) {
        // An input takes its value through COM; other elements simply keep it as an attribute,
        // which is where GetProp looks for them.
        input->put_value(CComBSTR(v));
      } else {
        n->SetAttributeText(ZT("value"), v);
        Changed(ctx, n);
      }
      break;
    }
    case kType:
      n->SetAttributeText(ZT("type"), v);
      Changed(ctx, n);
      break;
    default:
      break;
  }
  // Only the innerHTML, innerText and textContent cases set hr. Running out of memory surfaces as
  // a RangeError, so a script can tell it from markup that was refused.
  if (hr == E_OUTOFMEMORY) return duk_range_error(ctx, "out of memory");
  if (FAILED(hr)) return duk_error(ctx, DUK_ERR_ERROR, "the markup was refused");
  return 0;
}

// ---- Event handler properties (onclick, ...) ----

constexpr const char* kEvents[] = {"click",     "blur",    "focus",     "mouseover", "mouseout",
                                   "mousemove", "load",    "mousedown", "mouseup",   "change",
                                   "submit",    "keydown", "keyup",     "keypress"};

std::string HandlerKey(const char* type) { return std::string(kHandlerPrefix) + type; }

duk_ret_t GetHandlerProp(duk_context* ctx) {
  // The magic is an index into kEvents, set by DefineHandlers for getter and setter alike.
  const char* type = kEvents[duk_get_current_magic(ctx)];
  duk_push_this(ctx);
  // The lookup pushes undefined even when it fails, so that value is popped before null takes its
  // place: an event without a handler reads as null.
  if (!duk_get_prop_string(ctx, -1, HandlerKey(type).c_str())) {
    duk_pop(ctx);
    duk_push_null(ctx);
  }
  return 1;
}

duk_ret_t SetHandlerProp(duk_context* ctx) {
  const char* type = kEvents[duk_get_current_magic(ctx)];
  duk_push_this(ctx);
  Node* n = HostOf(ctx)->NodeAt(ctx, -1);
  // FindHandlers adds no entry, so a node without COM handlers costs nothing here. PutHandler does
  // the reverse and deletes the script's handler, so whichever side wrote last is the one that
  // runs.
  if (n) {
    // A handler set from script replaces what the DOM put there before.
    if (ScriptHost::Handlers* h = HostOf(ctx)->FindHandlers(n, FromScriptText(type)))
      h->own.Clear();
  }
  duk_dup(ctx, 0);
  duk_put_prop_string(ctx, -2, HandlerKey(type).c_str());
  return 0;
}

// ---- Element methods ----

duk_ret_t GetAttributeFn(duk_context* ctx) {
  Node* n = ThisNode(ctx);
  // Gives the stored value with its type, so a number set by setAttribute comes back as a number;
  // an absent attribute is null, not the empty string.
  const Attribute* a = n->FindAttribute(Text(ctx, 0));
  if (!a) {
    duk_push_null(ctx);
    return 1;
  }
  HostOf(ctx)->PushVariant(a->value);
  return 1;
}

duk_ret_t SetAttributeFn(duk_context* ctx) {
  Node* n = ThisNode(ctx);
  zel::OleString name = Text(ctx, 0);
  if (name.empty()) return duk_error(ctx, DUK_ERR_ERROR, "an attribute needs a name");
  CComVariant v;
  // An expando keeps its type: a boolean stays a boolean for getAttribute.
  if (!duk_is_boolean(ctx, 1) && !duk_is_number(ctx, 1)) duk_to_string(ctx, 1);
  // Anything other than a boolean or number is text by now, so null is stored as "null" and an
  // object as the result of its toString.
  HostOf(ctx)->ToVariant(1, &v);
  n->SetAttribute(name, v, false);
  Changed(ctx, n);
  return 0;
}

duk_ret_t RemoveAttributeFn(duk_context* ctx) {
  Node* n = ThisNode(ctx);
  bool removed = n->RemoveAttribute(Text(ctx, 0));
  // Reports a change only if something was removed, so asking for an absent attribute leaves
  // caches that depend on the document's version alone.
  if (removed) Changed(ctx, n);
  duk_push_boolean(ctx, removed);
  return 1;
}

duk_ret_t HasAttributeFn(duk_context* ctx) {
  duk_push_boolean(ctx, ThisNode(ctx)->HasAttribute(Text(ctx, 0)));
  return 1;
}

duk_ret_t ClickFn(duk_context* ctx) {
  Node* n = ThisNode(ctx);
  if (!IsRoot(n)) ElementOf(ctx, n)->click();
  return 0;
}

duk_ret_t FocusFn(duk_context* ctx) {
  HostOf(ctx)->Focus(ThisNode(ctx), false);
  return 0;
}

duk_ret_t BlurFn(duk_context* ctx) {
  ScriptHost* host = HostOf(ctx);
  // Gives up the focus only if this element has it; otherwise blurring one element would take the
  // focus from another.
  if (host->focused() == ThisNode(ctx)) host->Focus(nullptr, false);
  return 0;
}

duk_ret_t InsertAdjacentHtmlFn(duk_context* ctx) {
  Node* n = ThisNode(ctx);
  HRESULT hr =
      ElementOf(ctx, n)->insertAdjacentHTML(CComBSTR(Text(ctx, 0)), CComBSTR(Text(ctx, 1)));
  if (hr == E_OUTOFMEMORY) return duk_range_error(ctx, "out of memory");
  if (FAILED(hr)) return duk_error(ctx, DUK_ERR_ERROR, "insertAdjacentHTML failed");
  return 0;
}

duk_ret_t GetElementsByTagNameFn(duk_context* ctx) {
  PushCollection(ctx, ThisNode(ctx), AsciiLower(Text(ctx, 0)));
  return 1;
}

duk_ret_t ContainsFn(duk_context* ctx) {
  Node* n = ThisNode(ctx);
  Node* other = HostOf(ctx)->NodeAt(ctx, 0);
  // A node contains itself, and an argument that is no node gives false rather than an error.
  duk_push_boolean(ctx, other && n->Contains(other));
  return 1;
}

// Moves the node at idx (an element) to parent before the child before (or at the end).
duk_ret_t InsertChild(duk_context* ctx, Node* parent, Node* before) {
  Node* child = HostOf(ctx)->NodeAt(ctx, 0);
  // Contains is also true for the node itself, so this refuses putting a node into itself or into
  // its own descendants, which would make a cycle in the tree.
  if (!child || child->Contains(parent)) return duk_type_error(ctx, "cannot insert that node");
  std::shared_ptr<Node> keep = child->shared_from_this();
  if (child->parent) {
    // Told while the child still hangs in its old place, so that the document can see where it is
    // leaving from.
    HostOf(ctx)->document()->NotifyLeaving(child);
    child->Detach();
  }
  // The position is worked out after Detach, since removing a sibling shifts the rest. With
  // children A, B, C, insertBefore(A, C) leaves B, C, finds C at 1 and gives B, A, C; an index
  // taken earlier would be 2 and put A last.
  size_t index = parent->children.size();
  // A reference node that is null or belongs to another parent leaves the index at the end, so the
  // call appends.
  if (before && before->parent == parent) index = before->IndexInParent();
  InsertNodes(parent, index, {keep});
  HostOf(ctx)->document()->NotifyInserted({keep.get()});
  // Returns the very object the script passed, as appendChild and insertBefore are expected to.
  duk_dup(ctx, 0);
  return 1;
}

duk_ret_t AppendChildFn(duk_context* ctx) { return InsertChild(ctx, ThisNode(ctx), nullptr); }

duk_ret_t InsertBeforeFn(duk_context* ctx) {
  Node* n = ThisNode(ctx);
  return InsertChild(ctx, n, HostOf(ctx)->NodeAt(ctx, 1));
}

duk_ret_t RemoveChildFn(duk_context* ctx) {
  Node* n = ThisNode(ctx);
  Node* child = HostOf(ctx)->NodeAt(ctx, 0);
  if (!child || child->parent != n) return duk_type_error(ctx, "not a child");
  // Holds the node through the notification. Its script object stays usable afterwards, because
  // nodes_ has a reference of its own, and it can be inserted again.
  std::shared_ptr<Node> keep = child->Detach();
  Changed(ctx, n);
  duk_dup(ctx, 0);
  return 1;
}

// ---- Style (a proxy's traps) ----

// "backgroundColor" -> "background-color"; "cssFloat" -> "float".
zel::OleString CssName(zel::OleStringView js) {
  // Float is a reserved word in older script, hence the two spellings. Other names only get a
  // hyphen before each capital: "MozOpacity" gives "-moz-opacity", and a name already written with
  // hyphens passes unchanged.
  if (js == ZT("cssFloat") || js == ZT("styleFloat")) return ZT("float");
  zel::OleString out;
  for (OLECHAR c : js) {
    if (c >= ZT('A') && c <= ZT('Z')) {
      out.push_back(ZT('-'));
      out.push_back(AsciiLower(c));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

duk_ret_t StyleGet(duk_context* ctx) {  // (target, key, receiver)
  if (!duk_is_string(ctx, 1)) return 0;
  // The target holds the element's object under the hidden key, and NodeAt turns that into the
  // node.
  duk_get_prop_string(ctx, 0, kIdKey);
  Node* n = HostOf(ctx)->NodeAt(ctx, -1);
  if (!n) return 0;
  zel::OleString key = Text(ctx, 1);
  if (key == ZT("cssText")) {
    PushText(ctx, n->AttributeText(ZT("style")));
    return 1;
  }
  PushText(ctx, StyleProperty(*n, CssName(key)));
  return 1;
}

duk_ret_t StyleSet(duk_context* ctx) {  // (target, key, value, receiver)
  if (!duk_is_string(ctx, 1)) {
    // The trap reports success even when nothing is written, since a false result would make the
    // assignment throw in strict code.
    duk_push_true(ctx);
    return 1;
  }
  duk_get_prop_string(ctx, 0, kIdKey);
  Node* n = HostOf(ctx)->NodeAt(ctx, -1);
  duk_pop(ctx);
  zel::OleString key = Text(ctx, 1);
  zel::OleString value = Text(ctx, 2);
  if (n && n->IsElement()) {
    if (key == ZT("cssText")) {
      n->SetAttributeText(ZT("style"), value);
    } else {
      // The attribute text is the only store, so each write parses it, edits one declaration and
      // writes it all back. With "color: red; width: 5px", setting color to the empty string
      // leaves only width.
      Declarations d = ParseStyle(n->AttributeText(ZT("style")));
      zel::OleString name = CssName(key);
      bool found = false;
      for (auto it = d.begin(); it != d.end(); ++it) {
        if (it->first != name) continue;
        found = true;
        if (value.empty())
          d.erase(it);
        else
          it->second = value;
        // The loop must end here, because erase has made the iterator invalid.
        break;
      }
      // Clearing a property that was not there adds nothing, though the attribute is still written
      // back and the change reported.
      if (!found && !value.empty()) d.emplace_back(name, value);
      n->SetAttributeText(ZT("style"), SerializeStyle(d));
    }
    Changed(ctx, n);
  }
  duk_push_true(ctx);
  return 1;
}

// ---- Collections ----

std::vector<std::shared_ptr<Node>> Walked(Node* root, const zel::OleString& tag) {
  std::vector<std::shared_ptr<Node>> out;
  // The root itself is left out. An empty tag or "*" takes every element; any other must match the
  // stored name exactly, so callers lower-case it beforehand.
  Walk(root, [&](Node* n) {
    if (n != root && n->IsElement() && (tag.empty() || tag == ZT("*") || n->name == tag))
      out.push_back(n->shared_from_this());
    return true;
  });
  return out;
}

// The elements of a collection, kept until the document changes, so that a loop over a
// collection walks the tree once.
const std::vector<std::shared_ptr<Node>>& Elements(duk_context* ctx, Node* root,
                                                   const zel::OleString& tag) {
  ScriptHost::CollectionCache& cache = HostOf(ctx)->collectionCache();
  const uint64_t version = HostOf(ctx)->document()->version();
  // There is one entry for the whole host, valid for one root, tag and document version. A script
  // that alternates between two collections walks the tree each time, and a refill replaces the
  // contents behind the reference returned earlier.
  if (cache.root != root || cache.tag != tag || cache.version != version) {
    cache.items = Walked(root, tag);
    cache.root = root;
    cache.tag = tag;
    cache.version = version;
  }
  return cache.items;
}

void PushArrayOf(duk_context* ctx, const std::vector<std::shared_ptr<Node>>& nodes) {
  ScriptHost* host = HostOf(ctx);
  duk_idx_t arr = duk_push_array(ctx);
  for (size_t i = 0; i < nodes.size(); ++i) {
    host->PushNode(nodes[i].get());
    duk_put_prop_index(ctx, arr, static_cast<duk_uarridx_t>(i));
  }
}

Node* CollectionRoot(duk_context* ctx, duk_idx_t target, zel::OleString* tag) {
  // Reads the hidden tag and root from a proxy's target or from an item or tags function. Each
  // value is popped before target is used again, which keeps a relative index such as -1 right.
  duk_get_prop_string(ctx, target, DUK_HIDDEN_SYMBOL("tag"));
  *tag = Text(ctx, -1);
  duk_pop(ctx);
  duk_get_prop_string(ctx, target, kIdKey);
  Node* n = HostOf(ctx)->NodeAt(ctx, -1);
  duk_pop(ctx);
  return n;
}

bool IsIndex(zel::OleStringView key, size_t* index) {
  // Nine digits at most, so the largest index is 999999999 and v cannot overflow even in 32 bits.
  // Longer runs of digits are looked up as names instead; "007" is index 7.
  if (key.empty() || key.size() > 9) return false;
  size_t v = 0;
  for (OLECHAR c : key) {
    if (c < ZT('0') || c > ZT('9')) return false;
    v = v * 10 + (c - ZT('0'));
  }
  *index = v;
  return true;
}

// item(i) or item("id"), and collection[i], collection.id.
void PushItem(duk_context* ctx, Node* root, const zel::OleString& tag, duk_idx_t key) {
  const std::vector<std::shared_ptr<Node>>& items = Elements(ctx, root, tag);
  size_t index = 0;
  if (duk_is_number(ctx, key)) {
    double d = duk_get_number(ctx, key);
    // Fractions are cut off, so 1.7 means item 1. Negative numbers, numbers past the end and NaN
    // fail the comparison and give null.
    if (d >= 0 && d < static_cast<double>(items.size()))
      HostOf(ctx)->PushNode(items[static_cast<size_t>(d)].get());
    else
      duk_push_null(ctx);
    return;
  }
  zel::OleString name = Text(ctx, key);
  // Property access may deliver an index as text, so "2" is tried as a position before it is tried
  // as an id or name.
  if (IsIndex(name, &index)) {
    HostOf(ctx)->PushNode(index < items.size() ? items[index].get() : nullptr);
    return;
  }
  // One match gives the element itself, several give an array and none gives null. Scripts use
  // this for groups of radio buttons that share a name.
  std::vector<std::shared_ptr<Node>> named;
  for (auto& n : items)
    if (n->AttributeText(ZT("id")) == name || n->AttributeText(ZT("name")) == name)
      named.push_back(n);
  if (named.empty())
    duk_push_null(ctx);
  else if (named.size() == 1)
    HostOf(ctx)->PushNode(named[0].get());
  else
    PushArrayOf(ctx, named);
}

duk_ret_t CollectionItemFn(duk_context* ctx) {
  // Root and tag come from the function object, where CollectionGet copied them, not from this. So
  // var f = c.item; f(0) works on its own.
  duk_push_current_function(ctx);
  zel::OleString tag;
  Node* root = CollectionRoot(ctx, -1, &tag);
  if (!root) return 0;
  PushItem(ctx, root, tag, 0);
  return 1;
}

duk_ret_t CollectionTagsFn(duk_context* ctx) {
  duk_push_current_function(ctx);
  zel::OleString tag;
  Node* root = CollectionRoot(ctx, -1, &tag);
  if (!root) return 0;
  // Builds a new collection over the same root, which the script can index or narrow again.
  PushCollection(ctx, root, AsciiLower(Text(ctx, 0)));
  return 1;
}

duk_ret_t CollectionGet(duk_context* ctx) {  // (target, key, receiver)
  zel::OleString tag;
  Node* root = CollectionRoot(ctx, 0, &tag);
  if (!root) return 0;
  if (duk_is_number(ctx, 1)) {
    PushItem(ctx, root, tag, 1);
    return 1;
  }
  if (!duk_is_string(ctx, 1)) return 0;
  zel::OleString key = Text(ctx, 1);
  // The names tested from here on win over elements: one whose id is "length" is reached through
  // item("length"), not as a property.
  if (key == ZT("length")) {
    duk_push_uint(ctx, static_cast<duk_uint_t>(Elements(ctx, root, tag).size()));
    return 1;
  }
  if (key == ZT("item") || key == ZT("tags")) {
    duk_push_c_function(ctx, key == ZT("item") ? CollectionItemFn : CollectionTagsFn, 2);
    // Copies the hidden root and tag from the target to the new function, which has no other link
    // to the collection it was read from.
    duk_get_prop_string(ctx, 0, kIdKey);
    duk_put_prop_string(ctx, -2, kIdKey);
    duk_get_prop_string(ctx, 0, DUK_HIDDEN_SYMBOL("tag"));
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("tag"));
    return 1;
  }
  // Left undefined, so that turning a collection into text does not search the elements for an id
  // or name "toString".
  if (key == ZT("toString")) return 0;
  PushItem(ctx, root, tag, 1);
  return 1;
}

void PushCollection(duk_context* ctx, Node* root, zel::OleString tag) {
  // The proxy's target stores only what to look for, never the elements, so every access goes
  // through Elements and sees the current tree.
  duk_push_object(ctx);
  HostOf(ctx)->PushNode(root);
  duk_put_prop_string(ctx, -2, kIdKey);
  PushText(ctx, tag);
  duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("tag"));
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, "collectionHandler");
  duk_remove(ctx, -2);
  duk_push_proxy(ctx, 0);
}

// ---- Document ----

duk_ret_t GetElementByIdFn(duk_context* ctx) {
  zel::OleString id = Text(ctx, 0);
  CComPtr<IHTMLElement> e;
  HostOf(ctx)->document()->getElementById(CComBSTR(id), &e);
  // The COM object is mapped back to its node, because scripts get the node's own object and not
  // the COM one.
  CHtmlElement* impl = ImplOf<CHtmlElement>(e);
  HostOf(ctx)->PushNode(impl ? impl->node().get() : nullptr);
  return 1;
}

duk_ret_t CreateElementFn(duk_context* ctx) {
  CComPtr<IHTMLElement> e;
  HRESULT hr = HostOf(ctx)->document()->createElement(CComBSTR(Text(ctx, 0)), &e);
  if (FAILED(hr)) return duk_error(ctx, DUK_ERR_ERROR, "invalid tag name");
  // The new element has no parent. PushNode puts a reference in nodes_, which keeps the node alive
  // once e is released.
  HostOf(ctx)->PushNode(ImplOf<CHtmlElement>(e)->node().get());
  return 1;
}

// These share a scope with Prop, since both enums are unscoped; kTitle is taken there, hence
// kTitleProp.
enum DocProp { kBody, kDocumentElement, kUrl, kTitleProp, kReadyState, kDefaultView, kCookie };

duk_ret_t DocGet(duk_context* ctx) {
  ScriptHost* host = HostOf(ctx);
  CHtmlDocument* doc = host->document();
  CComPtr<IHTMLElement> e;
  CComBSTR s;
  switch (duk_get_current_magic(ctx)) {
    case kBody:
      doc->get_body(&e);
      break;
    case kDocumentElement:
      doc->get_documentElement(&e);
      break;
    case kUrl:
      PushText(ctx, doc->url());
      return 1;
    case kTitleProp:
      doc->get_title(&s);
      PushText(ctx, s.View());
      return 1;
    case kReadyState:
      doc->get_readyState(&s);
      PushText(ctx, s.View());
      return 1;
    case kDefaultView:
      duk_push_global_object(ctx);
      return 1;
    default:
      // cookie ends up here: it reads as an empty string and has no setter.
      duk_push_string(ctx, "");
      return 1;
  }
  // Only body and documentElement leave the switch by break; the other cases have returned their
  // value already.
  CHtmlElement* impl = ImplOf<CHtmlElement>(e);
  host->PushNode(impl ? impl->node().get() : nullptr);
  return 1;
}

duk_ret_t DocSet(duk_context* ctx) {
  if (duk_get_current_magic(ctx) == kTitleProp)
    HostOf(ctx)->document()->put_title(CComBSTR(Text(ctx, 0)));
  return 0;
}

// ---- Window ----

duk_ret_t SetTimeoutFn(duk_context* ctx) {
  ScriptHost* host = HostOf(ctx);
  // The function is registered with a variable argument count, so the stack height tells whether a
  // delay was given; without one it is 0.
  LONG ms = duk_get_top(ctx) > 1 ? static_cast<LONG>(duk_to_int(ctx, 1)) : 0;
  LONG id;
  if (duk_is_function(ctx, 0)) {
    // The function is passed as a copy on top of the stack together with empty code.
    duk_dup(ctx, 0);
    id = host->SetTimeout(ms, {});
  } else {
    zel::OleString code = Text(ctx, 0);
    // Empty code marks the function case above, so an empty script is replaced by one that does
    // nothing.
    if (code.empty()) code = ZT(";");
    id = host->SetTimeout(ms, std::move(code));
  }
  duk_push_int(ctx, id);
  return 1;
}

duk_ret_t ClearTimeoutFn(duk_context* ctx) {
  HostOf(ctx)->ClearTimeout(static_cast<LONG>(duk_to_int(ctx, 0)));
  return 0;
}

duk_ret_t AlertFn(duk_context* ctx) {
  // Goes to the error stream and returns at once, without a dialog. The conversion turns an error
  // thrown by the value's toString into text instead of letting it out.
  std::fprintf(stderr, "script alert: %s\n", duk_safe_to_string(ctx, 0));
  return 0;
}

duk_ret_t LocationGet(duk_context* ctx) {
  PushText(ctx, HostOf(ctx)->document()->url());
  return 1;
}

duk_ret_t LocationSet(duk_context* ctx) {
  HostOf(ctx)->Navigate(Text(ctx, 0));
  return 0;
}

// Lets a script use location itself as text: joining it to a string gives the address, as href
// does.
duk_ret_t LocationToString(duk_context* ctx) { return LocationGet(ctx); }

duk_ret_t EventGet(duk_context* ctx) {
  // Duktape returns only the top value, so the stash beneath it needs no cleaning up.
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, "event");
  return 1;
}

duk_ret_t ViewGet(duk_context* ctx) {
  switch (duk_get_current_magic(ctx)) {
    case 0:
      duk_push_int(ctx, kZelViewWidth);
      break;
    case 1:
      duk_push_int(ctx, kZelViewHeight);
      break;
    default:
      // The page offsets and scrollX and scrollY share this case: the view does not scroll.
      duk_push_int(ctx, 0);
      break;
  }
  return 1;
}

void DefineAccessor(duk_context* ctx, duk_idx_t obj, const char* name, duk_c_function get,
                    duk_c_function set, int magic) {
  // Makes a negative index absolute before anything is pushed; otherwise -1 would soon mean the
  // key or the getter and not the object.
  obj = duk_normalize_index(ctx, obj);
  duk_push_string(ctx, name);
  duk_push_c_function(ctx, get, 0);
  duk_set_magic(ctx, -1, magic);
  duk_uint_t flags =
      DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE;
  // duk_def_prop expects the key, then the getter, then the setter if flagged. Without a setter a
  // plain assignment is ignored, and strict code gets a TypeError.
  if (set) {
    duk_push_c_function(ctx, set, 1);
    duk_set_magic(ctx, -1, magic);
    flags |= DUK_DEFPROP_HAVE_SETTER;
  }
  duk_def_prop(ctx, obj, flags);
}

void DefineFunction(duk_context* ctx, duk_idx_t obj, const char* name, duk_c_function fn,
                    duk_idx_t nargs) {
  obj = duk_normalize_index(ctx, obj);
  duk_push_c_function(ctx, fn, nargs);
  duk_put_prop_string(ctx, obj, name);
}

void DefineHandlers(duk_context* ctx, duk_idx_t obj) {
  for (int i = 0; i < static_cast<int>(std::size(kEvents)); ++i) {
    std::string name = std::string("on") + kEvents[i];
    DefineAccessor(ctx, obj, name.c_str(), GetHandlerProp, SetHandlerProp, i);
  }
}

// Pushes the JS event object of e.
void PushEventObject(duk_context* ctx, const std::shared_ptr<EventState>& e, ScriptHost* host) {
  duk_idx_t o = duk_push_object(ctx);
  PushText(ctx, e->type);
  duk_put_prop_string(ctx, o, "type");
  host->PushNode(e->source.get());
  // Duplicated so that target and srcElement are the same object; each of the two stores takes one
  // copy off the stack.
  duk_dup_top(ctx);
  duk_put_prop_string(ctx, o, "target");
  duk_put_prop_string(ctx, o, "srcElement");
  // All the horizontal names carry clientX and the vertical ones below carry clientY, as the
  // scroll offsets scripts see are 0.
  const char* coords[] = {"clientX", "x", "pageX", "screenX"};
  for (const char* c : coords) {
    duk_push_int(ctx, e->clientX);
    duk_put_prop_string(ctx, o, c);
  }
  const char* ys[] = {"clientY", "y", "pageY", "screenY"};
  for (const char* c : ys) {
    duk_push_int(ctx, e->clientY);
    duk_put_prop_string(ctx, o, c);
  }
  // The starting values mean "not cancelled" and "keep bubbling", so ReadBack finds a difference
  // only if a handler made one.
  duk_push_true(ctx);
  duk_put_prop_string(ctx, o, "returnValue");
  duk_push_false(ctx);
  duk_put_prop_string(ctx, o, "cancelBubble");
}

// Reads back what a handler did to the event object at idx.
void ReadBack(duk_context* ctx, duk_idx_t o, EventState* e) {
  duk_get_prop_string(ctx, o, "returnValue");
  // Only the boolean false cancels: 0 or undefined does not, while cancelBubble accepts any true
  // value. Both flags are only ever set here, so a later handler cannot undo an earlier one.
  if (duk_is_boolean(ctx, -1) && !duk_get_boolean(ctx, -1)) e->cancelled = true;
  duk_pop(ctx);
  duk_get_prop_string(ctx, o, "cancelBubble");
  if (duk_to_boolean(ctx, -1)) e->cancelBubble = true;
  duk_pop(ctx);
}

// Calls a COM handler (DISPID_VALUE).
bool CallDispatch(IDispatch* d, EventState* e) {
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  CComVariant result;
  // A handler may detach itself while it runs; this reference keeps it alive until Invoke is back.
  CComPtr<IDispatch> keep(d);
  d->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
  // A handler cancels by returning the boolean false. An empty result or one of another type
  // leaves the event as it was.
  if (result.vt == VT_BOOL && result.boolVal == VARIANT_FALSE) e->cancelled = true;
  return true;
}

// COM identity: the same IUnknown.
bool SameObject(IUnknown* a, IUnknown* b) {
  // Two interface pointers to one object may differ in value; COM promises a stable pointer only
  // when IUnknown is asked for. Two null arguments count as the same.
  CComPtr<IUnknown> ua, ub;
  if (a) a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua.p));
  if (b) b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub.p));
  return ua == ub;
}

}  // namespace

void ScriptHost::PushNode(Node* node) {
  duk_context* ctx = heap_->ctx;
  // Text, comment and doctype nodes have no script object, so a script sees null for them just as
  // for no node.
  if (!node || !(node->IsElement() || node->kind == NodeKind::kDocument)) {
    duk_push_null(ctx);
    return;
  }
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, "nodes");
  auto it = ids_.find(node);
  // A known node gives the same object again, so two lookups compare equal and properties a script
  // has added to it are still there.
  if (it != ids_.end()) {
    duk_get_prop_index(ctx, -1, it->second);
    duk_remove(ctx, -2);
    duk_remove(ctx, -2);
    return;
  }
  // The id is the index in nodes_ and in the stash's array, and what ids_ and the hidden key
  // record. The four must be filled together, or NodeAt would return another node.
  const auto id = static_cast<uint32_t>(nodes_.size());
  duk_idx_t o = duk_push_object(ctx);
  duk_push_uint(ctx, id);
  duk_put_prop_string(ctx, o, kIdKey);
  // With the stash, the array and the new object on the stack, -3 is the stash, which holds the
  // prototypes.
  duk_get_prop_string(ctx, -3,
                      node->kind == NodeKind::kDocument ? "documentProto" : "elementProto");
  duk_set_prototype(ctx, o);
  duk_dup(ctx, o);
  duk_put_prop_index(ctx, -3, id);
  // This reference keeps the node alive while scripts can name it, even outside the tree, and
  // stops its address from being reused while ids_ has it as a key.
  nodes_.push_back(node->shared_from_this());
  ids_[node] = id;
  duk_remove(ctx, -2);
  duk_remove(ctx, -2);
}

Node* ScriptHost::NodeAt(duk_context* ctx, int idx) {
  if (!duk_is_object(ctx, idx)) return nullptr;
  if (!duk_get_prop_string(ctx, idx, kIdKey)) {
    duk_pop(ctx);
    return nullptr;
  }
  Node* n = nullptr;
  // The hidden key of a style or collection target holds an object instead, so such a target is
  // not taken for a node.
  if (duk_is_number(ctx, -1)) {
    auto id = static_cast<size_t>(duk_get_uint(ctx, -1));
    if (id < nodes_.size()) n = nodes_[id].get();
  }
  duk_pop(ctx);
  return n;
}

void ScriptHost::PushVariant(const VARIANT& in) {
  duk_context* ctx = heap_->ctx;
  CComVariant v;
  // Follows a by-reference variant to its value, so the cases below need no VT_BYREF forms.
  VariantCopyInd(&v, &in);
  switch (v.vt) {
    case VT_EMPTY:
      duk_push_undefined(ctx);
      return;
    case VT_NULL:
      duk_push_null(ctx);
      return;
    case VT_BOOL:
      duk_push_boolean(ctx, v.boolVal != VARIANT_FALSE);
      return;
    case VT_BSTR:
      PushText(ctx, View(v.bstrVal));
      return;
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      if (CHtmlElement* e = ImplOf<CHtmlElement>(v.punkVal)) {
        // An element of another document becomes null: its node must not enter this host's tables.
        PushNode(e->document() == document_ ? e->node().get() : nullptr);
        return;
      }
      if (ImplOf<CHtmlDocument>(v.punkVal) == document_) {
        PushNode(document_->root());
        return;
      }
      duk_push_null(ctx);
      return;
    }
    default: {
      // The remaining types go through a double, since script numbers are doubles; what cannot be
      // converted becomes undefined.
      CComVariant d;
      if (SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8)))
        duk_push_number(ctx, d.dblVal);
      else
        duk_push_undefined(ctx);
      return;
    }
  }
}

void ScriptHost::ToVariant(int idx, VARIANT* out) {
  duk_context* ctx = heap_->ctx;
  // Only initialises: whatever out held before is not released, so callers pass a fresh variant.
  VariantInit(out);
  switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_NULL:
      out->vt = VT_NULL;
      return;
    case DUK_TYPE_BOOLEAN:
      out->vt = VT_BOOL;
      out->boolVal = duk_get_boolean(ctx, idx) ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case DUK_TYPE_NUMBER: {
      double d = duk_get_number(ctx, idx);
      // Whole numbers become VT_I4 and the rest VT_R8: 3 is stored as a LONG, 3.5 as a double.
      // Negative zero stays a double, since a LONG would lose its sign.
      if (d == static_cast<double>(static_cast<LONG>(d)) && !(d == 0 && std::signbit(d))) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(d);
      } else {
        out->vt = VT_R8;
        out->dblVal = d;
      }
      return;
    }
    case DUK_TYPE_STRING: {
      duk_size_t n = 0;
      const char* s = duk_get_lstring(ctx, idx, &n);
      zel::OleString text = FromScriptText(std::string_view(s, n));
      out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      // The type is set only once there is a string, so a failed allocation leaves the variant
      // empty.
      if (out->bstrVal) out->vt = VT_BSTR;
      return;
    }
    case DUK_TYPE_OBJECT: {
      // Only node objects have a COM counterpart; functions, arrays and other objects leave the
      // variant empty.
      Node* n = NodeAt(ctx, idx);
      if (n && n->IsElement()) {
        out->vt = VT_DISPATCH;
        // Detach hands the smart pointer's reference to the variant; the document below needs an
        // AddRef for the same reason.
        out->pdispVal = document_->ElementFor(n->shared_from_this()).Detach();
      } else if (n) {
        out->vt = VT_DISPATCH;
        out->pdispVal = static_cast<IHTMLDocument2*>(document_);
        out->pdispVal->AddRef();
      }
      return;
    }
    default:
      return;
  }
}

ScriptHost::Handlers* ScriptHost::FindHandlers(Node* node, zel::OleStringView type) {
  // Never creates an entry, unlike the indexing in PutHandler and Attach, so null means that
  // nothing was ever registered for this node and type.
  auto it = handlers_.find({node, zel::OleString(type)});
  return it == handlers_.end() ? nullptr : &it->second;
}

void CallHandlers(ScriptHost* host, Node* node, const zel::OleString& type,
                  const std::shared_ptr<EventState>& event, int eventObject) {
  // Runs one node's handlers in a fixed order: first a single "own" handler, then the attached
  // listeners. The own one is a COM object if put, else a function set by script, else source text
  // that was put, else the on... attribute.
  ScriptHost::Handlers* own = host->FindHandlers(node, type);
  std::vector<CComPtr<IDispatch>> listeners;
  // Works on copies, because a handler may attach, detach or replace handlers while it runs; such
  // changes count from the next event on.
  if (own) listeners = own->listeners;
  CComVariant put;
  if (own) put = own->own;
  // A negative index means that the event has no script object: COM handlers still run, those in
  // script are skipped.
  duk_context* ctx = eventObject >= 0 ? host->context() : nullptr;
  if (put.vt == VT_DISPATCH && put.pdispVal) {
    CallDispatch(put.pdispVal, event.get());
  } else if (ctx && duk_check_stack(ctx, 8)) {
    std::string key = "on" + ToScriptText(type);
    host->PushNode(node);  // this
    bool found = false;
    if (duk_is_object(ctx, -1)) {
      found = duk_get_prop_string(ctx, -1,
                                  (std::string(kHandlerPrefix) + ToScriptText(type)).c_str()) &&
              duk_is_callable(ctx, -1);
      // The lookup leaves a value on the stack either way. Popping what cannot be called brings
      // the stack back to the one state expected below, with only this on it.
      if (!found) duk_pop(ctx);
    }
    if (!found) {
      zel::OleString body;
      if (put.vt == VT_BSTR) {
        body = zel::OleString(View(put.bstrVal));
        found = true;
      } else if (const Attribute* a =
                     node->IsElement() ? node->FindAttribute(FromScriptText(key)) : nullptr) {
        body = node->AttributeText(a->name);
        found = true;
      }
      if (found) {
        // The line break before the brace keeps a body that ends in a line comment, such as "go()
        // // now", from commenting the brace out. The function is compiled anew for each event, so
        // a changed attribute takes effect the next time.
        std::string source = "function (event) {" + ToScriptText(body) + "\n}";
        duk_push_string(ctx, key.c_str());
        // Takes the file name off the stack and leaves one value, the function or the error, so a
        // failure needs a single pop to get back to this.
        if (duk_pcompile_lstring_filename(ctx, DUK_COMPILE_FUNCTION, source.data(),
                                          source.size()) != 0) {
          host->ReportError(FromScriptText(key));
          duk_pop(ctx);
          found = false;
        }
      }
    }
    if (found) {
      // The function lies above this, but the call wants function, this, arguments. The call
      // replaces them with one result, so the pop below fits whether or not a handler was found.
      duk_swap_top(ctx, -2);  // fn this
      duk_dup(ctx, eventObject);
      host->CallProtected(1);
      if (duk_is_boolean(ctx, -1) && !duk_get_boolean(ctx, -1)) event->cancelled = true;
    }
    duk_pop(ctx);  // the result, or this
  }
  for (auto& l : listeners) CallDispatch(l, event.get());
  // Done after each node, so that Fire sees cancelBubble before it moves on to the parent.
  if (ctx) ReadBack(ctx, eventObject, event.get());
}

bool ScriptHost::Fire(Node* target, zel::OleStringView type, bool user, LONG x, LONG y) {
  // True means that the default action may go ahead, so an event that is not delivered never
  // blocks it. The depth limit stops handlers that keep firing events from within events.
  if (!target || closed_ || eventDepth() >= kZelScriptMaxEventDepth) return true;
  auto event = std::make_shared<EventState>();
  event->type = zel::OleString(type);
  event->source = target->shared_from_this();
  event->clientX = x;
  event->clientY = y;
  event->user = user;
  const bool bubbles = type != ZT("blur") && type != ZT("focus") && type != ZT("load");
  std::vector<std::shared_ptr<Node>> path;
  // The path is fixed, and its nodes held, before any handler runs; a handler that moves or
  // removes nodes does not change who is told. Blur, focus and load reach only the target.
  for (Node* n = target; n; n = n->parent) {
    path.push_back(n->shared_from_this());
    if (!bubbles) break;
  }
  // A handler may drop the last outside reference to the document.
  CComPtr<CHtmlDocument> keep(document_);
  events_.push_back(event);
  // window.event is this event's object while it is handled (scripts that COM handlers call
  // see it too); the one outside it comes back afterwards.
  duk_context* ctx = context();
  if (ctx && !duk_check_stack(ctx, 4)) ctx = nullptr;
  auto dispatch = [&] {
    int eventObject = -1;
    if (ctx) {
      duk_push_global_stash(ctx);
      // The outer event's object stays on the stack under the new one for the whole dispatch, and
      // is put back as window.event at the end.
      duk_get_prop_string(ctx, -1, "event");
      duk_remove(ctx, -2);
      PushEventObject(ctx, event, this);
      eventObject = duk_get_top_index(ctx);
      duk_push_global_stash(ctx);
      duk_dup(ctx, eventObject);
      duk_put_prop_string(ctx, -2, "event");
      duk_pop(ctx);
    }
    for (auto& n : path) {
      CallHandlers(this, n.get(), event->type, event, eventObject);
      // Stops between nodes, not between handlers: the remaining listeners of the current node
      // have already run.
      if (event->cancelBubble || closed_) break;
    }
    if (ctx) {
      duk_pop(ctx);  // the event object
      duk_push_global_stash(ctx);
      // The stack holds the outer event and then the stash; the swap puts the value on top, where
      // the store expects it.
      duk_swap_top(ctx, -2);
      duk_put_prop_string(ctx, -2, "event");
      duk_pop(ctx);
    }
  };
  // The handlers run protected each, but what the page made of the event object is read back
  // outside them (its getters too), and the heap may be full.
  if (!ctx) {
    dispatch();
  } else if (!Protect(ZT("event"), dispatch)) {
    // The event's object, which the page made a trap of, is window.event no longer.
    duk_push_global_stash(ctx);
    duk_push_undefined(ctx);
    duk_put_prop_string(ctx, -2, "event");
    duk_pop(ctx);
  }
  // Reached after a failed dispatch too, so each event pushed is also taken off again.
  events_.pop_back();
  return !event->cancelled;
}

void ScriptHost::Focus(Node* node, bool user) {
  if (node == focused_.get()) return;
  std::shared_ptr<Node> previous = std::move(focused_);
  // Set before the events go out, so handlers that ask for the focused node or move the focus work
  // with the new state.
  focused_ = node ? node->shared_from_this() : nullptr;
  std::shared_ptr<Node> now = focused_;
  if (previous) Fire(previous.get(), ZT("blur"), user);
  // A blur handler may have moved the focus itself. If going from A to B makes A's handler focus
  // C, the nested call has sent C its event, and B, no longer focused, gets none.
  if (now && focused_ == now) Fire(now.get(), ZT("focus"), user);
}

HRESULT ScriptHost::PutHandler(Node* node, zel::OleStringView type, const VARIANT& handler) {
  CComVariant v;
  VariantCopyInd(&v, &handler);
  // Checked before the entry is made, so a refused type changes nothing. Text is accepted as
  // handler source, which CallHandlers compiles.
  if (v.vt != VT_DISPATCH && v.vt != VT_BSTR && v.vt != VT_NULL && v.vt != VT_EMPTY)
    return E_INVALIDARG;
  auto& h = handlers_[{node, zel::OleString(type)}];
  // The map's key is a bare pointer. Holding the node keeps its address from passing to a new
  // node, which would then inherit these handlers.
  handlerNodes_.push_back(node->shared_from_this());
  // Null and empty both clear the handler; it is stored as VT_EMPTY, which GetHandler reports as
  // VT_NULL.
  h.own = (v.vt == VT_NULL || v.vt == VT_EMPTY) ? CComVariant() : v;
  // The handler replaces one a script set.
  if (heap_ && heap_->ctx && ids_.count(node)) {
    // Only a node that already has a script object can carry a script's handler, so no object is
    // made just to delete from it.
    duk_context* ctx = heap_->ctx;
    PushNode(node);
    duk_del_prop_string(ctx, -1, (std::string(kHandlerPrefix) + ToScriptText(type)).c_str());
    duk_pop(ctx);
  }
  return S_OK;
}

HRESULT ScriptHost::GetHandler(Node* node, zel::OleStringView type, VARIANT* handler) {
  if (!handler) return E_POINTER;
  VariantInit(handler);
  // Answers only for handlers put through COM. One that a script set lives on the script object
  // and reads as VT_NULL here.
  handler->vt = VT_NULL;
  if (Handlers* h = FindHandlers(node, type); h && h->own.vt != VT_EMPTY)
    return VariantCopy(handler, &h->own);
  return S_OK;
}

HRESULT ScriptHost::Attach(Node* node, zel::OleStringView type, IDispatch* listener) {
  if (!listener) return E_INVALIDARG;
  auto& h = handlers_[{node, zel::OleString(type)}];
  handlerNodes_.push_back(node->shared_from_this());
  for (auto& l : h.listeners)
    if (SameObject(l, listener)) return S_OK;
  h.listeners.emplace_back(listener);
  return S_OK;
}

HRESULT ScriptHost::Detach(Node* node, zel::OleStringView type, IDispatch* listener) {
  if (Handlers* h = FindHandlers(node, type))
    std::erase_if(h->listeners,
                  [&](const CComPtr<IDispatch>& l) { return SameObject(l, listener); });
  return S_OK;
}

void InstallBinding(ScriptHost* host, duk_context* ctx) {
  duk_push_global_stash(ctx);
  duk_idx_t stash = duk_get_top_index(ctx);
  // Keeps the node objects reachable for the garbage collector, so one that scripts no longer hold
  // is still there when PushNode wants it.
  duk_push_array(ctx);
  duk_put_prop_string(ctx, stash, "nodes");
  duk_push_object(ctx);
  duk_put_prop_string(ctx, stash, "timers");
  // Outside an event window.event reads as undefined; Fire saves and restores this slot.
  duk_push_undefined(ctx);
  duk_put_prop_string(ctx, stash, "event");

  // Handlers of the proxies.
  duk_push_object(ctx);
  DefineFunction(ctx, -1, "get", StyleGet, 3);
  DefineFunction(ctx, -1, "set", StyleSet, 4);
  duk_put_prop_string(ctx, stash, "styleHandler");
  duk_push_object(ctx);
  DefineFunction(ctx, -1, "get", CollectionGet, 3);
  duk_put_prop_string(ctx, stash, "collectionHandler");

  // Elements.
  duk_idx_t proto = duk_push_object(ctx);
  for (int i = 0; i < static_cast<int>(std::size(kProps)); ++i)
    DefineAccessor(ctx, proto, kProps[i].name, GetProp, kProps[i].writable ? SetProp : nullptr, i);
  DefineHandlers(ctx, proto);
  DefineFunction(ctx, proto, "getAttribute", GetAttributeFn, 2);
  DefineFunction(ctx, proto, "setAttribute", SetAttributeFn, 3);
  DefineFunction(ctx, proto, "removeAttribute", RemoveAttributeFn, 2);
  DefineFunction(ctx, proto, "hasAttribute", HasAttributeFn, 1);
  DefineFunction(ctx, proto, "click", ClickFn, 0);
  DefineFunction(ctx, proto, "focus", FocusFn, 0);
  DefineFunction(ctx, proto, "blur", BlurFn, 0);
  DefineFunction(ctx, proto, "insertAdjacentHTML", InsertAdjacentHtmlFn, 2);
  DefineFunction(ctx, proto, "getElementsByTagName", GetElementsByTagNameFn, 1);
  DefineFunction(ctx, proto, "contains", ContainsFn, 1);
  DefineFunction(ctx, proto, "appendChild", AppendChildFn, 1);
  DefineFunction(ctx, proto, "insertBefore", InsertBeforeFn, 2);
  DefineFunction(ctx, proto, "removeChild", RemoveChildFn, 1);
  duk_put_prop_string(ctx, stash, "elementProto");

  // The document.
  duk_idx_t docProto = duk_push_object(ctx);
  DefineFunction(ctx, docProto, "getElementById", GetElementByIdFn, 1);
  DefineFunction(ctx, docProto, "getElementsByTagName", GetElementsByTagNameFn, 1);
  DefineFunction(ctx, docProto, "createElement", CreateElementFn, 1);
  DefineAccessor(ctx, docProto, "body", DocGet, nullptr, kBody);
  DefineAccessor(ctx, docProto, "documentElement", DocGet, nullptr, kDocumentElement);
  DefineAccessor(ctx, docProto, "URL", DocGet, nullptr, kUrl);
  DefineAccessor(ctx, docProto, "title", DocGet, DocSet, kTitleProp);
  DefineAccessor(ctx, docProto, "readyState", DocGet, nullptr, kReadyState);
  DefineAccessor(ctx, docProto, "parentWindow", DocGet, nullptr, kDefaultView);
  DefineAccessor(ctx, docProto, "defaultView", DocGet, nullptr, kDefaultView);
  DefineAccessor(ctx, docProto, "cookie", DocGet, nullptr, kCookie);
  // The document borrows the element getter for "all", which needs the row number in kProps as its
  // magic, so the row is searched for and not written down.
  for (int i = 0; i < static_cast<int>(std::size(kProps)); ++i)
    if (kProps[i].prop == kAll) DefineAccessor(ctx, docProto, "all", GetProp, nullptr, i);
  DefineHandlers(ctx, docProto);
  duk_put_prop_string(ctx, stash, "documentProto");
  duk_pop(ctx);  // stash

  // The window is the global object.
  duk_push_global_object(ctx);
  duk_idx_t global = duk_get_top_index(ctx);
  const char* selves[] = {"window", "self", "top", "parent"};
  for (const char* s : selves) {
    // A frame's top and parent are windows of other documents, which its scripts do not reach.
    if (host->frame() && (s[0] == 't' || s[0] == 'p'))
      duk_push_object(ctx);
    else
      duk_push_global_object(ctx);
    duk_put_prop_string(ctx, global, s);
  }
  // Needs the nodes array and documentProto from above. The document's object stays on the stack
  // while location is attached to it.
  host->PushNode(host->document()->root());
  duk_idx_t document = duk_get_top_index(ctx);
  // location: an object with href, as document.location and window.location.
  duk_idx_t location = duk_push_object(ctx);
  DefineAccessor(ctx, location, "href", LocationGet, LocationSet, 0);
  DefineFunction(ctx, location, "toString", LocationToString, 0);
  // Each store takes the top value: the copy goes to document.location, the original to
  // window.location, and then the document itself is on top for window.document.
  duk_dup(ctx, location);
  duk_put_prop_string(ctx, document, "location");
  duk_put_prop_string(ctx, global, "location");
  duk_put_prop_string(ctx, global, "document");
  DefineFunction(ctx, global, "setTimeout", SetTimeoutFn, DUK_VARARGS);
  DefineFunction(ctx, global, "clearTimeout", ClearTimeoutFn, 1);
  DefineFunction(ctx, global, "alert", AlertFn, 1);
  DefineAccessor(ctx, global, "event", EventGet, nullptr, 0);
  DefineAccessor(ctx, global, "innerWidth", ViewGet, nullptr, 0);
  DefineAccessor(ctx, global, "innerHeight", ViewGet, nullptr, 1);
  DefineAccessor(ctx, global, "pageXOffset", ViewGet, nullptr, 2);
  DefineAccessor(ctx, global, "pageYOffset", ViewGet, nullptr, 2);
  DefineAccessor(ctx, global, "scrollX", ViewGet, nullptr, 2);
  DefineAccessor(ctx, global, "scrollY", ViewGet, nullptr, 2);
  duk_push_object(ctx);
  duk_push_string(ctx, "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)");
  duk_put_prop_string(ctx, -2, "userAgent");
  duk_put_prop_string(ctx, global, "navigator");
  duk_pop(ctx);
}

}  // namespace zel::dom
