// The COM side of the script host: get_Script, the window, the event object, the focus and
// event interfaces of elements, and the extension calls of <zel/script.h>.
#include <zel/script.h>
#include <zel/text.h>

#include "ComObject.h"
#include "Document.h"
#include "DocumentParts.h"
#include "Element.h"
#include "ScriptHost.h"
#include "ScriptLayout.h"

namespace zel::dom {
namespace {

// get_Script: the page's globals by name.
class CScriptDispatch final : public IDispatch, public RefCounted<CScriptDispatch> {
 public:
  // The document is held in a CComPtr, so globals handed out through get_Script keep the page
  // alive for as long as a caller holds them.
  explicit CScriptDispatch(CHtmlDocument* document) : document_(document) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ZEL_REFCOUNTED_IUNKNOWN
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  // Each id starts as DISPID_UNKNOWN and one failure makes the whole result DISP_E_UNKNOWNNAME,
  // yet the ids that were found stay filled in. With two names, the first known, ids[0] is usable,
  // ids[1] is DISPID_UNKNOWN and the call still reports the error.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids) return E_POINTER;
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      // Only the first name is a member; the others would be argument names.
      if (i > 0 || !names[i] || FAILED(document_->Scripts().GetIdOfName(names[i], &ids[i])))
        result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }
  // The ids are those GetIdOfName gave out, so lookup and call must go to the same document's
  // ScriptHost. Named arguments are refused here, before the host sees the call.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (params && params->cNamedArgs) return DISP_E_NONAMEDARGS;
    return document_->Scripts().InvokeGlobal(id, flags, params, result);
  }

 private:
  ~CScriptDispatch() = default;
  friend class RefCounted<CScriptDispatch>;
  CComPtr<CHtmlDocument> document_;
};

// get_event makes a new one of these on each call, so nothing about the event may be kept in the
// object itself. Cancelling or stopping the bubble is written to the shared EventState, where the
// other holders of that state see it. The shared_ptr also lets a script keep the object after the
// event has ended.
class CHtmlEventObj final : public IHTMLEventObj, public RefCounted<CHtmlEventObj> {
 public:
  static constexpr GUID kImplIid = {
      0x7a3c1d10, 0x5e2b, 0x4c8e, {0x9a, 0x41, 0x2d, 0x6f, 0x80, 0x13, 0xc4, 0x21}};

  CHtmlEventObj(CHtmlDocument* document, std::shared_ptr<EventState> event)
      : document_(document), event_(std::move(event)) {}

  bool user() const { return event_->user; }

  // kImplIid yields the class pointer itself and not an interface, so whoever asks for it must
  // read the result back as a CHtmlEventObj*. ZelIsUserEvent depends on this class being
  // recoverable from a plain IHTMLEventObj.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IHTMLEventObj)
      *ppv = static_cast<IHTMLEventObj*>(this);
    else if (riid == kImplIid)
      *ppv = this;
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ZEL_REFCOUNTED_IUNKNOWN
  ZEL_NO_DISPATCH_NAMES

  HRESULT STDMETHODCALLTYPE get_srcElement(IHTMLElement** p) override {
    if (!p) return E_POINTER;
    *p = document_->ElementFor(event_->source).Detach();
    return S_OK;
  }
  // Only a value that converts to false has an effect: the number 0 cancels the event, while 1
  // leaves it as it was and does not undo an earlier cancel. A value that cannot be converted is
  // ignored and still gives S_OK.
  HRESULT STDMETHODCALLTYPE put_returnValue(VARIANT v) override {
    CComVariant b;
    if (SUCCEEDED(VariantChangeType(&b, &v, 0, VT_BOOL)) && b.boolVal == VARIANT_FALSE)
      event_->cancelled = true;
    return S_OK;
  }
  // The result is VT_EMPTY until the event is cancelled and false afterwards; true is never
  // reported, even if a script assigned it.
  HRESULT STDMETHODCALLTYPE get_returnValue(VARIANT* p) override {
    if (!p) return E_POINTER;
    VariantInit(p);
    if (event_->cancelled) {
      p->vt = VT_BOOL;
      p->boolVal = VARIANT_FALSE;
    }
    return S_OK;
  }
  // Unlike returnValue this can be switched both ways, so a later false lets the event bubble
  // again if it is still on its way.
  HRESULT STDMETHODCALLTYPE put_cancelBubble(VARIANT_BOOL v) override {
    event_->cancelBubble = v != VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_cancelBubble(VARIANT_BOOL* p) override {
    if (!p) return E_POINTER;
    *p = event_->cancelBubble ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_type(BSTR* p) override { return ReturnBstr(event_->type, p); }
  HRESULT STDMETHODCALLTYPE get_clientX(LONG* p) override {
    if (!p) return E_POINTER;
    *p = event_->clientX;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_clientY(LONG* p) override {
    if (!p) return E_POINTER;
    *p = event_->clientY;
    return S_OK;
  }

 private:
  ~CHtmlEventObj() = default;
  friend class RefCounted<CHtmlEventObj>;
  CComPtr<CHtmlDocument> document_;
  std::shared_ptr<EventState> event_;
};

class CHtmlWindow final : public IHTMLWindow2, public RefCounted<CHtmlWindow> {
 public:
  explicit CHtmlWindow(CHtmlDocument* document) : document_(document) {}

  // One pointer serves all four interfaces, because IHTMLWindow2 derives from
  // IHTMLFramesCollection2, which derives from IDispatch.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IHTMLFramesCollection2 &&
        riid != IID_IHTMLWindow2)
      return E_NOINTERFACE;
    *ppv = static_cast<IHTMLWindow2*>(this);
    AddRef();
    return S_OK;
  }
  ZEL_REFCOUNTED_IUNKNOWN
  ZEL_NO_DISPATCH_NAMES

  HRESULT STDMETHODCALLTYPE item(VARIANT*, VARIANT* pvarResult) override {
    if (pvarResult) VariantInit(pvarResult);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_length(LONG* p) override {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE setTimeout(BSTR expression, LONG msec, VARIANT*,
                                       LONG* timerID) override {
    LONG id = document_->Scripts().SetTimeout(
        msec, zel::OleString(View(expression).empty() ? ZT(";") : View(expression)));
    if (timerID) *timerID = id;
    return id ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE clearTimeout(LONG timerID) override {
    document_->Scripts().ClearTimeout(timerID);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_document(IHTMLDocument2** p) override {
    return ReturnInterface(static_cast<IHTMLDocument2*>(document_.p), p);
  }
  HRESULT STDMETHODCALLTYPE get_event(IHTMLEventObj** p) override {
    if (!p) return E_POINTER;
    *p = nullptr;
    ScriptHost* host = document_->scriptsIfAny();
    if (host && host->CurrentEvent())
      *p =
          CComPtr<IHTMLEventObj>(new CHtmlEventObj(document_, host->CurrentEventShared())).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE execScript(BSTR code, BSTR, VARIANT* pvarRet) override {
    return document_->Scripts().Execute(View(code), ZT("execScript"), pvarRet);
  }

 private:
  ~CHtmlWindow() = default;
  friend class RefCounted<CHtmlWindow>;
  CComPtr<CHtmlDocument> document_;
};

// IHTMLControlElement and IHTMLElement2 beside an element; IUnknown is the element's.
class CElementTearOff final : public IHTMLControlElement,
                              public IHTMLElement2,
                              public RefCounted<CElementTearOff> {
 public:
  explicit CElementTearOff(CHtmlElement* element) : element_(element) {}

  // The tear-off answers for its two interfaces only. IUnknown, IDispatch and the rest go to the
  // element, so comparing IUnknown pointers shows both as one COM object. That branch returns
  // before AddRef because the element's QueryInterface counts its own reference.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IHTMLControlElement)
      *ppv = static_cast<IHTMLControlElement*>(this);
    else if (riid == IID_IHTMLElement2)
      *ppv = static_cast<IHTMLElement2*>(this);
    else
      return element_->QueryInterface(riid, ppv);
    AddRef();
    return S_OK;
  }
  ZEL_REFCOUNTED_IUNKNOWN
  ZEL_NO_DISPATCH_NAMES

  // IHTMLControlElement
  HRESULT STDMETHODCALLTYPE focus() override {
    Host().Focus(node(), false);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_onblur(VARIANT v) override {
    return Host().PutHandler(node(), ZT("blur"), v);
  }
  HRESULT STDMETHODCALLTYPE get_onblur(VARIANT* p) override {
    return Host().GetHandler(node(), ZT("blur"), p);
  }
  HRESULT STDMETHODCALLTYPE put_onfocus(VARIANT v) override {
    return Host().PutHandler(node(), ZT("focus"), v);
  }
  HRESULT STDMETHODCALLTYPE get_onfocus(VARIANT* p) override {
    return Host().GetHandler(node(), ZT("focus"), p);
  }
  HRESULT STDMETHODCALLTYPE blur() override {
    if (Host().focused() == node()) Host().Focus(nullptr, false);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_clientHeight(LONG* p) override {
    if (!p) return E_POINTER;
    *p = element_->document()->BoxOf(node()).height;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_clientWidth(LONG* p) override {
    if (!p) return E_POINTER;
    *p = element_->document()->BoxOf(node()).width;
    return S_OK;
  }

  // IHTMLElement2
  HRESULT STDMETHODCALLTYPE attachEvent(BSTR event, IDispatch* pDisp,
                                        VARIANT_BOOL* pfResult) override {
    zel::OleStringView name = View(event);
    if (pfResult) *pfResult = VARIANT_FALSE;
    if (!name.starts_with(ZT("on")) || !pDisp) return E_INVALIDARG;
    HRESULT hr = Host().Attach(node(), AsciiLower(name.substr(2)), pDisp);
    if (pfResult && SUCCEEDED(hr)) *pfResult = VARIANT_TRUE;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE detachEvent(BSTR event, IDispatch* pDisp) override {
    zel::OleStringView name = View(event);
    if (!name.starts_with(ZT("on"))) return E_INVALIDARG;
    return Host().Detach(node(), AsciiLower(name.substr(2)), pDisp);
  }

 private:
  ~CElementTearOff() = default;
  friend class RefCounted<CElementTearOff>;
  Node* node() const { return element_->node().get(); }
  ScriptHost& Host() const { return element_->document()->Scripts(); }

  // A client may hold nothing but the tear-off, and both node() and Host() go through the element,
  // so this reference has to be a strong one.
  CComPtr<CHtmlElement> element_;
};

// The pointer is borrowed, with no reference for the caller. The functions below test it for null
// and then take a reference of their own before calling into the host.
CHtmlElement* ElementImpl(IHTMLElement* element) { return ImplOf<CHtmlElement>(element); }

bool IsFocusable(const Node& n) {
  return n.IsHtml(ZT("a")) || n.IsHtml(ZT("button")) || n.IsHtml(ZT("input")) ||
         n.IsHtml(ZT("select")) || n.IsHtml(ZT("textarea"));
}

}  // namespace

HRESULT MakeScriptDispatch(CHtmlDocument* document, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = CComPtr<IDispatch>(new CScriptDispatch(document)).Detach();
  return S_OK;
}

HRESULT MakeWindow(CHtmlDocument* document, IHTMLWindow2** out) {
  if (!out) return E_POINTER;
  *out = CComPtr<IHTMLWindow2>(new CHtmlWindow(document)).Detach();
  return S_OK;
}

HRESULT MakeElementTearOff(IHTMLElement* element, REFIID riid, void** out) {
  // The reference is held across the construction (ImplOf lets it go at once, which the
  // optimiser takes for a use after free).
  CComPtr<CHtmlElement> impl;
  // impl is still empty here, so QueryInterface can write its counted reference straight into
  // impl.p.
  if (element) element->QueryInterface(CHtmlElement::kImplIid, reinterpret_cast<void**>(&impl.p));
  CComPtr<CElementTearOff> t(new CElementTearOff(impl));
  // The caller's reference comes from this QueryInterface, while t drops its own on return. If
  // riid is refused or answered by the element, the tear-off is destroyed at that point.
  return t->QueryInterface(riid, out);
}

}  // namespace zel::dom

using zel::dom::CHtmlDocument;
using zel::dom::CHtmlElement;

HRESULT ZelUserClick(IHTMLElement* element) {
  CHtmlElement* e = zel::dom::ElementImpl(element);
  if (!e) return E_INVALIDARG;
  CComPtr<IHTMLElement> keep(element);
  zel::dom::Node* n = e->node().get();
  // Focus moves before the element is activated. A click on an input focuses it; a click on a div
  // passes null and so takes the focus from whatever had it.
  e->document()->Scripts().Focus(zel::dom::IsFocusable(*n) ? n : nullptr, true);
  return e->Activate(true);
}

// Any element is accepted here, without the IsFocusable test that ZelUserClick makes.
HRESULT ZelUserFocus(IHTMLElement* element) {
  CHtmlElement* e = zel::dom::ElementImpl(element);
  if (!e) return E_INVALIDARG;
  CComPtr<IHTMLElement> keep(element);
  e->document()->Scripts().Focus(e->node().get(), true);
  return S_OK;
}

HRESULT ZelUserType(IHTMLElement* element, LPCWSTR text) {
  CHtmlElement* e = zel::dom::ElementImpl(element);
  if (!e) return E_INVALIDARG;
  CComPtr<IHTMLElement> keep(element);
  e->document()->Scripts().Focus(e->node().get(), true);
  CComQIPtr<IHTMLInputElement> input(element);
  if (input) return input->put_value(CComBSTR(text ? text : ZT("")));
  // A text area (or any other element) keeps what was typed as its current value.
  zel::dom::Node* n = e->node().get();
  if (!n->control) n->control = std::make_unique<zel::dom::ControlState>();
  n->control->value = text ? text : ZT("");
  n->control->valueDirty = true;
  return S_OK;
}

HRESULT ZelUserHover(IHTMLElement* element) {
  CHtmlElement* e = zel::dom::ElementImpl(element);
  if (!e) return E_INVALIDARG;
  CComPtr<IHTMLElement> keep(element);
  zel::dom::ScriptHost& host = e->document()->Scripts();
  zel::dom::Node* n = e->node().get();
  zel::dom::Box box = e->document()->BoxOf(n);
  const LONG x = box.x + box.width / 2, y = box.y + box.height / 2;
  if (host.hovered() && host.hovered() != n) {
    std::shared_ptr<zel::dom::Node> before(host.hovered()->shared_from_this());
    host.Fire(before.get(), ZT("mouseout"), true, x, y);
  }
  host.SetHovered(e->node());
  host.Fire(n, ZT("mousemove"), true, x, y);
  host.Fire(n, ZT("mouseover"), true, x, y);
  return S_OK;
}

BOOL ZelIsUserEvent(IHTMLEventObj* event) {
  auto* e = zel::dom::ImplOf<zel::dom::CHtmlEventObj>(event);
  return e && e->user() ? TRUE : FALSE;
}

// S_OK says only that the document was recognised; errors in the scripts are read with
// ZelGetScriptErrors.
HRESULT ZelRunDocumentScripts(IHTMLDocument2* document) {
  CHtmlDocument* doc = zel::dom::ImplOf<CHtmlDocument>(document);
  if (!doc) return E_INVALIDARG;
  doc->Scripts().RunDocumentScripts();
  return S_OK;
}

// Returns 0 with a null message for a document that has no script host yet, and does not create
// one just to count. A message is given only when the count is not 0, and the caller frees it with
// SysFreeString.
LONG ZelGetScriptErrors(IHTMLDocument2* document, BSTR* lastMessage) {
  if (lastMessage) *lastMessage = nullptr;
  CHtmlDocument* doc = zel::dom::ImplOf<CHtmlDocument>(document);
  zel::dom::ScriptHost* host = doc ? doc->scriptsIfAny() : nullptr;
  if (!host) return 0;
  if (lastMessage && host->errorCount())
    *lastMessage =
        SysAllocStringLen(host->lastError().data(), static_cast<UINT>(host->lastError().size()));
  return host->errorCount();
}
