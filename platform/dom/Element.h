// The element object: IHTMLElement for every element, with IHTMLAnchorElement on a,
// IHTMLFormElement on form and IHTMLInputElement on input. Internal to the platform.
#pragma once
#include <mshtml.h>
#include <zel/text.h>

#include <memory>

#include "ComObject.h"
#include "Document.h"
#include "Node.h"
#include "Url.h"

namespace zel::dom {

// Wraps one node of the parsed tree in a reference-counted COM object, so that callers read and
// change the tree through MSHTML's interfaces. The interfaces are all bases of one class, so an
// object carries each vtable whatever its tag, and QueryInterface is the place where the tag can
// limit what a caller gets. Where several bases declare the same signature, one override answers
// for them all. The element holds on to both its document and its node, and its private helpers
// work on that pair.
class CHtmlElement final : public IHTMLElement,
                           public IHTMLAnchorElement,
                           public IHTMLFormElement,
                           public IHTMLInputElement,
                           public RefCounted<CHtmlElement> {
 public:
  static constexpr GUID kImplIid = {
      0x7a3c1d10, 0x5e2b, 0x4c8e, {0x9a, 0x41, 0x2d, 0x6f, 0x80, 0x13, 0xc4, 0x02}};

  // Use CHtmlDocument::ElementFor, which keeps one object per node.
  CHtmlElement(CHtmlDocument* document, std::shared_ptr<Node> node);

  // Returns a reference to the member, valid only while this element lives. Copy the shared_ptr to
  // keep the node beyond that.
  const std::shared_ptr<Node>& node() const { return node_; }
  // A borrowed pointer: no reference is added for the caller, who needs one of its own to use the
  // document after releasing the element.
  CHtmlDocument* document() const { return document_; }
  // A click by a user (ZelUserClick) or by a script (click()): the click event, then, unless a
  // handler cancelled it, the default action.
  HRESULT Activate(bool user);

  // Each interface base brings its own IUnknown, so a plain cast of this to IUnknown is ambiguous
  // and must go through a chosen base. It has to be the same base each time, because COM compares
  // objects by that pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ZEL_REFCOUNTED_IUNKNOWN
  ZEL_NO_DISPATCH_NAMES

  // IHTMLElement
  HRESULT STDMETHODCALLTYPE setAttribute(BSTR strAttributeName, VARIANT AttributeValue,
                                         LONG lFlags) override;
  HRESULT STDMETHODCALLTYPE getAttribute(BSTR strAttributeName, LONG lFlags,
                                         VARIANT* AttributeValue) override;
  HRESULT STDMETHODCALLTYPE removeAttribute(BSTR strAttributeName, LONG lFlags,
                                            VARIANT_BOOL* pfSuccess) override;
  HRESULT STDMETHODCALLTYPE put_className(BSTR v) override;
  // As with the other BSTR getters, the caller owns the returned string and frees it with
  // SysFreeString.
  HRESULT STDMETHODCALLTYPE get_className(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE put_id(BSTR v) override;
  HRESULT STDMETHODCALLTYPE get_id(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE get_tagName(BSTR* p) override;
  // A node's parent need not be an element: the html element's parent is the document node, and
  // the top nodes from ParseFragment have a null parent.
  HRESULT STDMETHODCALLTYPE get_parentElement(IHTMLElement** p) override;
  HRESULT STDMETHODCALLTYPE get_style(IHTMLStyle** p) override;
  HRESULT STDMETHODCALLTYPE get_document(IDispatch** p) override;
  HRESULT STDMETHODCALLTYPE put_title(BSTR v) override;
  HRESULT STDMETHODCALLTYPE get_title(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE contains(IHTMLElement* pChild, VARIANT_BOOL* pfResult) override;
  HRESULT STDMETHODCALLTYPE put_lang(BSTR v) override;
  HRESULT STDMETHODCALLTYPE get_lang(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE put_innerHTML(BSTR v) override;
  HRESULT STDMETHODCALLTYPE get_innerHTML(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE put_innerText(BSTR v) override;
  HRESULT STDMETHODCALLTYPE get_innerText(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE put_outerHTML(BSTR v) override;
  HRESULT STDMETHODCALLTYPE get_outerHTML(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE insertAdjacentHTML(BSTR where, BSTR html) override;
  HRESULT STDMETHODCALLTYPE insertAdjacentText(BSTR where, BSTR text) override;
  HRESULT STDMETHODCALLTYPE click() override;
  HRESULT STDMETHODCALLTYPE toString(BSTR* String) override;
  HRESULT STDMETHODCALLTYPE get_children(IDispatch** p) override;
  HRESULT STDMETHODCALLTYPE get_all(IDispatch** p) override;

  // IHTMLAnchorElement (with the target and name that IHTMLFormElement shares)
  HRESULT STDMETHODCALLTYPE put_href(BSTR v) override;
  HRESULT STDMETHODCALLTYPE get_href(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE put_target(BSTR v) override;
  HRESULT STDMETHODCALLTYPE get_target(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE put_rel(BSTR v) override;
  HRESULT STDMETHODCALLTYPE get_rel(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE put_name(BSTR v) override;
  HRESULT STDMETHODCALLTYPE get_name(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE get_host(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE get_hostname(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE get_pathname(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE get_port(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE get_protocol(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE get_search(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE get_hash(BSTR* p) override;

  // IHTMLFormElement
  HRESULT STDMETHODCALLTYPE put_action(BSTR v) override;
  HRESULT STDMETHODCALLTYPE get_action(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE put_method(BSTR v) override;
  HRESULT STDMETHODCALLTYPE get_method(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE get_elements(IDispatch** p) override;
  HRESULT STDMETHODCALLTYPE submit() override;
  HRESULT STDMETHODCALLTYPE get_length(LONG* p) override;

  // IHTMLInputElement
  HRESULT STDMETHODCALLTYPE get_type(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE put_value(BSTR v) override;
  HRESULT STDMETHODCALLTYPE get_value(BSTR* p) override;
  HRESULT STDMETHODCALLTYPE get_form(IHTMLFormElement** p) override;
  // VARIANT_TRUE is -1, not 1, so compare with VARIANT_FALSE rather than with 1 or true.
  HRESULT STDMETHODCALLTYPE put_checked(VARIANT_BOOL v) override;
  HRESULT STDMETHODCALLTYPE get_checked(VARIANT_BOOL* p) override;

 private:
  // Private, so that an element cannot live on the stack or be deleted directly; the friend
  // declaration lets RefCounted destroy it as its exact type.
  ~CHtmlElement();
  friend class RefCounted<CHtmlElement>;

  HRESULT PutAttribute(zel::OleStringView name, BSTR value);
  // Being present and having text are separate matters: for a span with a bare hidden attribute,
  // ParsePlainFragment stores a zero-length VT_BSTR value, not a missing entry.
  HRESULT GetAttributeText(zel::OleStringView name, BSTR* p);
  // Nodes from ParseFragment arrive with a null parent, so attaching them means setting the parent
  // pointer as well as adding them to the children. The html view must stay valid throughout the
  // call.
  HRESULT InsertAdjacent(BSTR where, std::vector<std::shared_ptr<Node>> nodes, bool parse,
                         zel::OleStringView html);
  // Part of the resolved href (a member of Url).
  HRESULT HrefPart(zel::OleString (*part)(const Url&), BSTR* p);
  // Submits the form with submitter (a button or input, or null) as the control that did it.
  HRESULT SubmitForm(Node* form, Node* submitter);

  // A counted reference. One back from the document to its elements would form a cycle in which
  // neither count reaches zero.
  CComPtr<CHtmlDocument> document_;
  // Keeps the node and, through the children's shared pointers, its subtree alive. Parent links
  // are raw pointers, so this does not keep the ancestors.
  std::shared_ptr<Node> node_;
};

}  // namespace zel::dom
