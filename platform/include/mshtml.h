// The HTML document object model: documents, elements, collections, anchors, forms, inputs.
//
// On this platform documents come from the built-in browser (platform/browser) or from
// ZelCreateHtmlDocument below; they are parsed with gumbo into a tree of elements, text and
// comments that the interfaces here read and change. Each interface declares the subset of
// MSHTML's methods this platform serves, in MSHTML's relative order; their IDispatch sides give
// DISP_E_UNKNOWNNAME / DISP_E_MEMBERNOTFOUND. Every object belongs to the thread of its
// document (a tab's user-interface thread) and must only be called there.
//
// Identity: one node has one element object at a time, so the same node gives the same
// IHTMLElement pointer (and the same IUnknown) for as long as anyone holds it.
//
// Results: a missing attribute or element is S_OK with a null out value (VT_NULL for VARIANTs),
// a null out pointer E_POINTER, a bad argument E_INVALIDARG.
//
// Limits that keep hostile documents harmless (all documented in one place):
// - Markup above 64 MiB (as UTF-8) is not parsed (the browser shows its error page instead).
// - Parsing stops, and the document is refused, beyond 1 GiB of parser memory, 4,194,304 nodes,
//   or a processor time of 2 s plus 0.5 s per MiB of input.
// - Elements nest at most 512 deep: deeper content is attached to the element at depth 512
//   (the text and elements are kept, their nesting is flattened), when parsing and when
//   inserting markup.
#pragma once
#include <oleauto.h>
#include <windows.h>

struct IHTMLElement;
struct IHTMLElementCollection;
struct IHTMLFormElement;
struct IHTMLStyle;
struct IHTMLWindow2;
struct IHTMLFramesCollection2;
struct IHTMLStyleSheet;
struct IHTMLStyleSheetsCollection;

struct IHTMLDocument : IDispatch {
  // The page's script globals as an IDispatch: GetIDsOfNames gives a DISPID for any name (one
  // per name and document), Invoke with DISPATCH_METHOD calls the global function of that name
  // (arguments in reverse order, as IDispatch passes them; VT_DISPATCH elements arrive as the
  // page's element objects), DISPATCH_PROPERTYGET reads the global. A script error gives
  // DISP_E_EXCEPTION and is reported to the host, never shown to the caller.
  virtual HRESULT STDMETHODCALLTYPE get_Script(IDispatch** p) = 0;
};
ZEL_DEFINE_UUID(IHTMLDocument, 0x626FC520, 0xA41E, 0x11CF, 0xA7, 0x31, 0x00, 0xA0, 0xC9, 0x08, 0x26,
                0x37);
inline constexpr IID IID_IHTMLDocument = __uuidof(IHTMLDocument);

struct IHTMLDocument2 : IHTMLDocument {
  // Every element in document order (IHTMLElementCollection). Collections are live.
  virtual HRESULT STDMETHODCALLTYPE get_all(IHTMLElementCollection** p) = 0;
  // The body element, or null when the document has none (a frameset document gives its
  // frameset).
  virtual HRESULT STDMETHODCALLTYPE get_body(IHTMLElement** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_images(IHTMLElementCollection** p) = 0;
  // a and area elements with an href.
  virtual HRESULT STDMETHODCALLTYPE get_links(IHTMLElementCollection** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_forms(IHTMLElementCollection** p) = 0;
  // a elements with a name.
  virtual HRESULT STDMETHODCALLTYPE get_anchors(IHTMLElementCollection** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_title(BSTR v) = 0;
  // The text of the first title element, blanks collapsed.
  virtual HRESULT STDMETHODCALLTYPE get_title(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_scripts(IHTMLElementCollection** p) = 0;
  // "loading", "interactive" or "complete".
  virtual HRESULT STDMETHODCALLTYPE get_readyState(BSTR* p) = 0;
  // Not supported: E_NOTIMPL, with *p null (frames are reached as child browsers).
  virtual HRESULT STDMETHODCALLTYPE get_frames(IHTMLFramesCollection2** p) = 0;
  // The document's address (after redirects); "about:blank" for a new document.
  virtual HRESULT STDMETHODCALLTYPE get_URL(BSTR* p) = 0;
  // "utf-8": text is decoded when the document is made.
  virtual HRESULT STDMETHODCALLTYPE get_charset(BSTR* p) = 0;
  // psarray: a vector of VARIANTs, each written as text (VariantChangeType to VT_BSTR). A
  // document that is not open for writing is opened first (its content is dropped); close
  // parses what was written and makes it the document's content. In a browser the written page
  // then runs as a loaded one: its script elements in document order (those with defer after
  // close has returned, as inserted ones), then the body's load event.
  virtual HRESULT STDMETHODCALLTYPE write(SAFEARRAY* psarray) = 0;
  virtual HRESULT STDMETHODCALLTYPE writeln(SAFEARRAY* psarray) = 0;
  virtual HRESULT STDMETHODCALLTYPE open(BSTR url, VARIANT name, VARIANT features, VARIANT replace,
                                         IDispatch** pomWindowResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE close() = 0;
  // A new element of the document, not yet in the tree.
  virtual HRESULT STDMETHODCALLTYPE createElement(BSTR eTag, IHTMLElement** newElem) = 0;
  // The document's window (IHTMLWindow2).
  virtual HRESULT STDMETHODCALLTYPE get_parentWindow(IHTMLWindow2** p) = 0;
  // The document's style sheets (see IHTMLStyleSheet below), live.
  virtual HRESULT STDMETHODCALLTYPE get_styleSheets(IHTMLStyleSheetsCollection** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE toString(BSTR* String) = 0;
  // A new sheet: an empty style element (with bstrHref null or empty) or a link element with
  // rel "stylesheet" and that href, put into the head (one is made when the document has
  // none) as the lIndex-th sheet of styleSheets: before the element of the sheet now at that
  // index, or after the head's last child for -1 or an index at or beyond the end (an index
  // whose sheet is outside the head also appends). E_FAIL for a document without a root
  // element.
  virtual HRESULT STDMETHODCALLTYPE createStyleSheet(BSTR bstrHref, LONG lIndex,
                                                     IHTMLStyleSheet** ppnewStyleSheet) = 0;
};
ZEL_DEFINE_UUID(IHTMLDocument2, 0x332C4425, 0x26CB, 0x11D0, 0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9,
                0x01, 0x19);
inline constexpr IID IID_IHTMLDocument2 = __uuidof(IHTMLDocument2);

struct IHTMLDocument3 : IDispatch {
  // The root element (html).
  virtual HRESULT STDMETHODCALLTYPE get_documentElement(IHTMLElement** p) = 0;
  // Elements whose name attribute equals v exactly.
  virtual HRESULT STDMETHODCALLTYPE getElementsByName(BSTR v, IHTMLElementCollection** pelColl) = 0;
  // The first element in document order whose id equals v exactly; null when none.
  virtual HRESULT STDMETHODCALLTYPE getElementById(BSTR v, IHTMLElement** pel) = 0;
  // Elements of that tag name, compared without regard to ASCII case; "*" gives all.
  virtual HRESULT STDMETHODCALLTYPE getElementsByTagName(BSTR v,
                                                         IHTMLElementCollection** pelColl) = 0;
};
ZEL_DEFINE_UUID(IHTMLDocument3, 0x3050F485, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD,
                0xCE, 0x0B);
inline constexpr IID IID_IHTMLDocument3 = __uuidof(IHTMLDocument3);

struct IHTMLElement : IDispatch {
  // lFlags 1: the name is matched case-sensitively; otherwise without regard to ASCII case (an
  // attribute of another case is replaced, keeping its name). The value is stored as given:
  // getAttribute gives back the same VARIANT type (a page's boolean stays VT_BOOL); markup
  // shows it as text ("true"/"false" for booleans).
  virtual HRESULT STDMETHODCALLTYPE setAttribute(BSTR strAttributeName, VARIANT AttributeValue,
                                                 LONG lFlags) = 0;
  // lFlags as setAttribute (2: the value as text). As the browser's legacy getAttribute does, a
  // name that is one of the element's properties answers the property, not the markup; of those
  // properties this platform serves the one the add-on reads: an input's "type" gives its type
  // (lower case, "text" when the attribute is missing or unknown, as IHTMLInputElement::get_type).
  // Every other name gives the attribute as stored ("style", "class" and "value" too, where the
  // browser would give a property): VT_NULL when missing, VT_BSTR when parsed from markup, what
  // setAttribute was given otherwise (an expando's VT_BOOL stays VT_BOOL).
  virtual HRESULT STDMETHODCALLTYPE getAttribute(BSTR strAttributeName, LONG lFlags,
                                                 VARIANT* AttributeValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE removeAttribute(BSTR strAttributeName, LONG lFlags,
                                                    VARIANT_BOOL* pfSuccess) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_className(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_className(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_id(BSTR v) = 0;
  // The id attribute, or an empty string.
  virtual HRESULT STDMETHODCALLTYPE get_id(BSTR* p) = 0;
  // Upper case for HTML elements ("DIV").
  virtual HRESULT STDMETHODCALLTYPE get_tagName(BSTR* p) = 0;
  // Null for the root element and for elements not in a tree.
  virtual HRESULT STDMETHODCALLTYPE get_parentElement(IHTMLElement** p) = 0;
  // Not supported: E_NOTIMPL, with *p null.
  virtual HRESULT STDMETHODCALLTYPE get_style(IHTMLStyle** p) = 0;
  // The document (IHTMLDocument2).
  virtual HRESULT STDMETHODCALLTYPE get_document(IDispatch** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_title(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_title(BSTR* p) = 0;
  // Whether pChild is this element or inside it.
  virtual HRESULT STDMETHODCALLTYPE contains(IHTMLElement* pChild, VARIANT_BOOL* pfResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_lang(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_lang(BSTR* p) = 0;
  // Replaces the children with the parsed markup (the element as context).
  virtual HRESULT STDMETHODCALLTYPE put_innerHTML(BSTR v) = 0;
  // The children as HTML (the HTML serialisation algorithm: lower-case names, quoted values).
  virtual HRESULT STDMETHODCALLTYPE get_innerHTML(BSTR* p) = 0;
  // Replaces the children with one text node.
  virtual HRESULT STDMETHODCALLTYPE put_innerText(BSTR v) = 0;
  // The rendered text: blanks collapsed, CRLF around blocks and for br, scripts, styles and
  // comments left out.
  virtual HRESULT STDMETHODCALLTYPE get_innerText(BSTR* p) = 0;
  // Replaces the element with the parsed markup (the parent element as context); an empty text
  // removes it. The element object stays usable, out of the tree. E_FAIL for an element without
  // a parent element.
  virtual HRESULT STDMETHODCALLTYPE put_outerHTML(BSTR v) = 0;
  // The element and its children as HTML.
  virtual HRESULT STDMETHODCALLTYPE get_outerHTML(BSTR* p) = 0;
  // where: "beforeBegin", "afterBegin", "beforeEnd" or "afterEnd" (any case; E_INVALIDARG
  // otherwise). The markup is parsed in the context of the element that receives it. Before or
  // after an element that has no parent element: E_FAIL.
  virtual HRESULT STDMETHODCALLTYPE insertAdjacentHTML(BSTR where, BSTR html) = 0;
  virtual HRESULT STDMETHODCALLTYPE insertAdjacentText(BSTR where, BSTR text) = 0;
  // Follows a link (a, area), submits a form (submit buttons and inputs), toggles check boxes
  // and radio buttons; does nothing on other elements.
  virtual HRESULT STDMETHODCALLTYPE click() = 0;
  virtual HRESULT STDMETHODCALLTYPE toString(BSTR* String) = 0;
  // The child elements (IHTMLElementCollection), live.
  virtual HRESULT STDMETHODCALLTYPE get_children(IDispatch** p) = 0;
  // Every element inside this one, in document order (IHTMLElementCollection), live.
  virtual HRESULT STDMETHODCALLTYPE get_all(IDispatch** p) = 0;
};
ZEL_DEFINE_UUID(IHTMLElement, 0x3050F1FF, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE,
                0x0B);
inline constexpr IID IID_IHTMLElement = __uuidof(IHTMLElement);

struct IHTMLElementCollection : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE toString(BSTR* String) = 0;
  // E_NOTIMPL: collections cannot be cut short.
  virtual HRESULT STDMETHODCALLTYPE put_length(LONG v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_length(LONG* p) = 0;
  // E_NOTIMPL.
  virtual HRESULT STDMETHODCALLTYPE get__newEnum(IUnknown** p) = 0;
  // name a number: the element at that index (index is ignored), null beyond the end.
  // name a text: the elements whose id or name attribute equals it; one match gives that
  // element, several give a collection of them, or with index a number the index-th of them;
  // none gives null.
  virtual HRESULT STDMETHODCALLTYPE item(VARIANT name, VARIANT index, IDispatch** pdisp) = 0;
  // The elements of the collection with that tag name (IHTMLElementCollection).
  virtual HRESULT STDMETHODCALLTYPE tags(VARIANT tagName, IDispatch** pdisp) = 0;
};
ZEL_DEFINE_UUID(IHTMLElementCollection, 0x3050F21F, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00,
                0xBD, 0xCE, 0x0B);
inline constexpr IID IID_IHTMLElementCollection = __uuidof(IHTMLElementCollection);

struct IHTMLAnchorElement : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE put_href(BSTR v) = 0;
  // The href attribute resolved against the document's base address (a base element's href,
  // else the document's address); the attribute as written when it cannot be resolved; empty
  // without one.
  virtual HRESULT STDMETHODCALLTYPE get_href(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_target(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_target(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_rel(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_rel(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_name(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_name(BSTR* p) = 0;
  // Parts of the resolved href: host "h:port" (port only when not the scheme's default),
  // hostname, pathname, port, protocol "http:", search "?q" and hash "#f" (empty when absent).
  virtual HRESULT STDMETHODCALLTYPE get_host(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_hostname(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_pathname(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_port(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_protocol(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_search(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_hash(BSTR* p) = 0;
};
ZEL_DEFINE_UUID(IHTMLAnchorElement, 0x3050F1DA, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD,
                0xCE, 0x0B);
inline constexpr IID IID_IHTMLAnchorElement = __uuidof(IHTMLAnchorElement);

struct IHTMLFormElement : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE put_action(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_action(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_method(BSTR v) = 0;
  // "get" or "post" (lower case; "get" when absent or unknown).
  virtual HRESULT STDMETHODCALLTYPE get_method(BSTR* p) = 0;
  // The form's controls (IHTMLElementCollection).
  virtual HRESULT STDMETHODCALLTYPE get_elements(IDispatch** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_target(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_target(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_name(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_name(BSTR* p) = 0;
  // Builds the form data set (successful controls in tree order, UTF-8,
  // application/x-www-form-urlencoded) and navigates the document's browser: method get puts it
  // in the action address's query, post sends it as the body. Without a browser: S_FALSE.
  virtual HRESULT STDMETHODCALLTYPE submit() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_length(LONG* p) = 0;
};
ZEL_DEFINE_UUID(IHTMLFormElement, 0x3050F1F7, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD,
                0xCE, 0x0B);
inline constexpr IID IID_IHTMLFormElement = __uuidof(IHTMLFormElement);

struct IHTMLInputElement : IDispatch {
  // Lower case; "text" when absent or unknown.
  virtual HRESULT STDMETHODCALLTYPE get_type(BSTR* p) = 0;
  // The current value: what was put (typed) last, else the value attribute.
  virtual HRESULT STDMETHODCALLTYPE put_value(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_value(BSTR* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_name(BSTR* p) = 0;
  // The form that owns the input, or null.
  virtual HRESULT STDMETHODCALLTYPE get_form(IHTMLFormElement** p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_checked(VARIANT_BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_checked(VARIANT_BOOL* p) = 0;
};
ZEL_DEFINE_UUID(IHTMLInputElement, 0x3050F5D2, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD,
                0xCE, 0x0B);
inline constexpr IID IID_IHTMLInputElement = __uuidof(IHTMLInputElement);

// ---- Style sheets ----
// A document's style sheets are its style elements and its link elements with rel
// "stylesheet", in document order; they are read from the tree each time, so the collection
// and each sheet follow the document. The sheet's text is the style element's content as
// written (this platform keeps no parsed form of CSS and does not reformat it, as MSHTML
// does); a linked sheet's text is empty (linked sheets are not fetched).
struct IHTMLStyleSheet : IDispatch {
  // The owning element's title attribute.
  virtual HRESULT STDMETHODCALLTYPE put_title(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_title(BSTR* p) = 0;
  // The style or link element (null once it has left the document's tree).
  virtual HRESULT STDMETHODCALLTYPE get_owningElement(IHTMLElement** p) = 0;
  // A link's href attribute resolved against the document; empty for a style element.
  virtual HRESULT STDMETHODCALLTYPE get_href(BSTR* p) = 0;
  // "text/css".
  virtual HRESULT STDMETHODCALLTYPE get_type(BSTR* p) = 0;
  // Replaces the style element's content with one text node (recorded by change logs as a
  // removal and an insertion). On a linked sheet: E_FAIL.
  virtual HRESULT STDMETHODCALLTYPE put_cssText(BSTR v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_cssText(BSTR* p) = 0;
};
ZEL_DEFINE_UUID(IHTMLStyleSheet, 0x3050F2E3, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD,
                0xCE, 0x0B);
inline constexpr IID IID_IHTMLStyleSheet = __uuidof(IHTMLStyleSheet);

struct IHTMLStyleSheetsCollection : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_length(LONG* p) = 0;
  // E_NOTIMPL.
  virtual HRESULT STDMETHODCALLTYPE get__newEnum(IUnknown** p) = 0;
  // pvarIndex a number (anything VariantChangeType turns into VT_I4): the sheet at that index
  // as VT_DISPATCH (IHTMLStyleSheet); E_INVALIDARG beyond the end or for an index that is no
  // number (MSHTML also looks sheets up by title; this platform does not).
  virtual HRESULT STDMETHODCALLTYPE item(VARIANT* pvarIndex, VARIANT* pvarResult) = 0;
};
ZEL_DEFINE_UUID(IHTMLStyleSheetsCollection, 0x3050F37E, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA,
                0x00, 0xBD, 0xCE, 0x0B);
inline constexpr IID IID_IHTMLStyleSheetsCollection = __uuidof(IHTMLStyleSheetsCollection);

// ---- Change logs ----
// A change sink registered with IMarkupContainer2::CreateChangeLog. Notify is called on the
// thread that created the change log, from its message loop, after a batch of changes (a
// posted message, never from inside the change itself): the first change recorded while no
// Notify is queued queues one; changes made while it waits join that batch, changes made
// during Notify start the next one. Notify's result is ignored.
struct IHTMLChangeSink : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Notify() = 0;
};
ZEL_DEFINE_UUID(IHTMLChangeSink, 0x3050F64A, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD,
                0xCE, 0x0B);
inline constexpr IID IID_IHTMLChangeSink = __uuidof(IHTMLChangeSink);

// The records of a document's changes since the log was made, oldest first.
//
// A record is UTF-16 text without a terminator (its length is in bytes, two per unit), in a
// form of this platform's own (MSHTML's records are binary):
//   insert PARENT INDEX: MARKUP     nodes were put into PARENT, the first at child INDEX;
//                                   MARKUP is all of them serialised
//   remove PARENT INDEX: MARKUP     nodes were taken out of PARENT, the first from INDEX
//   attribute ELEMENT NAME=VALUE    an attribute was set (VALUE as text)
//   attribute ELEMENT -NAME         an attribute was removed
//   change ELEMENT                  anything else changed inside ELEMENT
// PARENT and ELEMENT are the tag name in upper case, followed by "#" and the id when the
// element has one ("#document" for the document itself). Markup and values are written the
// way MSHTML serialises markup: upper-case tag names, attribute names as written, a value in
// double quotes only when it needs them (it is empty or has characters other than ASCII
// letters, digits, "-", "_" and "."), an empty value as the bare name: so an icon inserted as
// <span class="zel11"> is recorded as "insert P 3: <SPAN class=zel11>...".
// A log keeps at most 64 MiB of records; beyond that the oldest are dropped and the first
// record left is "overflow" (which tells that changes were lost).
struct IHTMLChangeLog : IUnknown {
  // Copies the oldest record into pbBuffer and removes it: S_OK with *pnRecordLength its size
  // in bytes. No record left: S_OK with *pnRecordLength 0. A buffer smaller than the record
  // (a null buffer of size 0 too): S_FALSE with *pnRecordLength the size needed, the record
  // kept. A null pnRecordLength, or a null buffer with a size: E_POINTER; a negative size:
  // E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE GetNextChange(BYTE* pbBuffer, LONG nBufferSize,
                                                  LONG* pnRecordLength) = 0;
};
ZEL_DEFINE_UUID(IHTMLChangeLog, 0x3050F649, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD,
                0xCE, 0x0B);
inline constexpr IID IID_IHTMLChangeLog = __uuidof(IHTMLChangeLog);

// A document's markup container, reached with QueryInterface from IHTMLDocument2 (a tear-off:
// its IUnknown is the document's).
struct IMarkupContainer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OwningDoc(IHTMLDocument2** ppDoc) = 0;
};
ZEL_DEFINE_UUID(IMarkupContainer, 0x3050F5F9, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD,
                0xCE, 0x0B);
inline constexpr IID IID_IMarkupContainer = __uuidof(IMarkupContainer);

struct IMarkupContainer2 : IMarkupContainer {
  // A new change log of the document that records every later change and tells pChangeSink of
  // them (see IHTMLChangeSink). The log holds a reference to the sink, and the sink hears no
  // more once the log is released. Call it on the document's thread. fForward must be TRUE:
  // logs of backward (undo) records are not supported (E_NOTIMPL), and a log of neither is
  // E_INVALIDARG, as is a null sink.
  virtual HRESULT STDMETHODCALLTYPE CreateChangeLog(IHTMLChangeSink* pChangeSink,
                                                    IHTMLChangeLog** ppChangeLog, BOOL fForward,
                                                    BOOL fBackward) = 0;
  // A number that grows with every change of the document.
  virtual LONG STDMETHODCALLTYPE GetVersionNumber() = 0;
  // Null: a document's container has no master element.
  virtual HRESULT STDMETHODCALLTYPE GetMasterElement(IHTMLElement** ppElementMaster) = 0;
};
ZEL_DEFINE_UUID(IMarkupContainer2, 0x3050F648, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD,
                0xCE, 0x0B);
inline constexpr IID IID_IMarkupContainer2 = __uuidof(IMarkupContainer2);

// ---- Windows, events, focus ----
// A document's window (get_parentWindow), the event being handled (get_event) and the focus of
// form controls. Handlers given as VARIANTs take VT_DISPATCH (called with IDispatch::Invoke,
// DISPID_VALUE, DISPATCH_METHOD, no arguments), VT_BSTR (script text, compiled as the page's
// inline handlers are) or VT_NULL (removes it). Events, their order and the script host's
// budgets are described in <zel/script.h>.
struct IHTMLEventObj;

struct IHTMLFramesCollection2 : IDispatch {
  // E_NOTIMPL: frames are reached as child browsers.
  virtual HRESULT STDMETHODCALLTYPE item(VARIANT* pvarIndex, VARIANT* pvarResult) = 0;
  // 0.
  virtual HRESULT STDMETHODCALLTYPE get_length(LONG* p) = 0;
};
ZEL_DEFINE_UUID(IHTMLFramesCollection2, 0x332C4426, 0x26CB, 0x11D0, 0xB4, 0x83, 0x00, 0xC0, 0x4F,
                0xD9, 0x01, 0x19);
inline constexpr IID IID_IHTMLFramesCollection2 = __uuidof(IHTMLFramesCollection2);

struct IHTMLWindow2 : IHTMLFramesCollection2 {
  // Runs expression (script text) once after msec on the document's thread; *timerID for
  // clearTimeout.
  virtual HRESULT STDMETHODCALLTYPE setTimeout(BSTR expression, LONG msec, VARIANT* language,
                                               LONG* timerID) = 0;
  virtual HRESULT STDMETHODCALLTYPE clearTimeout(LONG timerID) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_document(IHTMLDocument2** p) = 0;
  // The event being handled on the document's thread, or null between events.
  virtual HRESULT STDMETHODCALLTYPE get_event(IHTMLEventObj** p) = 0;
  // Runs code in the document's script context; *pvarRet gets its value (may be null).
  virtual HRESULT STDMETHODCALLTYPE execScript(BSTR code, BSTR language, VARIANT* pvarRet) = 0;
};
ZEL_DEFINE_UUID(IHTMLWindow2, 0x332C4427, 0x26CB, 0x11D0, 0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0x01,
                0x19);
inline constexpr IID IID_IHTMLWindow2 = __uuidof(IHTMLWindow2);

struct IHTMLEventObj : IDispatch {
  // The element the event was fired on (for blur: the element that lost the focus).
  virtual HRESULT STDMETHODCALLTYPE get_srcElement(IHTMLElement** p) = 0;
  // VT_BOOL VARIANT_FALSE cancels the default action (following a link, submitting a form).
  virtual HRESULT STDMETHODCALLTYPE put_returnValue(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_returnValue(VARIANT* p) = 0;
  // VARIANT_TRUE stops the event from going on to the enclosing elements.
  virtual HRESULT STDMETHODCALLTYPE put_cancelBubble(VARIANT_BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_cancelBubble(VARIANT_BOOL* p) = 0;
  // "click", "blur", "focus", "mouseover", "mouseout", "mousemove", "load".
  virtual HRESULT STDMETHODCALLTYPE get_type(BSTR* p) = 0;
  // The pointer's position in the view (0 for events without one).
  virtual HRESULT STDMETHODCALLTYPE get_clientX(LONG* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_clientY(LONG* p) = 0;
};
ZEL_DEFINE_UUID(IHTMLEventObj, 0x3050F32D, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE,
                0x0B);
inline constexpr IID IID_IHTMLEventObj = __uuidof(IHTMLEventObj);

// Every element answers it. One element of a document has the focus at a time: focusing another
// fires blur on the element that had it, then focus on the new one.
struct IHTMLControlElement : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE focus() = 0;
  // The element's blur handler: replaces the inline one (the onblur attribute) and the one a
  // script set.
  virtual HRESULT STDMETHODCALLTYPE put_onblur(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onblur(VARIANT* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_onfocus(VARIANT v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_onfocus(VARIANT* p) = 0;
  // Takes the focus away (blur fires) when the element has it.
  virtual HRESULT STDMETHODCALLTYPE blur() = 0;
  // The box of the element (the box model of <zel/script.h>).
  virtual HRESULT STDMETHODCALLTYPE get_clientHeight(LONG* p) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_clientWidth(LONG* p) = 0;
};
ZEL_DEFINE_UUID(IHTMLControlElement, 0x3050F4E9, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD,
                0xCE, 0x0B);
inline constexpr IID IID_IHTMLControlElement = __uuidof(IHTMLControlElement);

// Every element answers it.
struct IHTMLElement2 : IDispatch {
  // Adds pDisp as a listener of event ("onclick", "onblur", ...): called after the element's own
  // handler (inline, script-set or put_), in the order attached; once however often attached.
  virtual HRESULT STDMETHODCALLTYPE attachEvent(BSTR event, IDispatch* pDisp,
                                                VARIANT_BOOL* pfResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE detachEvent(BSTR event, IDispatch* pDisp) = 0;
};
ZEL_DEFINE_UUID(IHTMLElement2, 0x3050F434, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE,
                0x0B);
inline constexpr IID IID_IHTMLElement2 = __uuidof(IHTMLElement2);

class HTMLDocument;
ZEL_DEFINE_UUID(HTMLDocument, 0x25336920, 0x03F9, 0x11CF, 0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F,
                0x13);
inline constexpr CLSID CLSID_HTMLDocument = __uuidof(HTMLDocument);
