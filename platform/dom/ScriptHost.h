// The script host of one document (<zel/script.h> says what pages see): its Duktape heap, the
// page's element objects, timers, events, focus and the handlers the DOM was given. Internal to
// the platform. Owned by its document and used only on the document's thread.
#pragma once
#include <mshtml.h>
#include <zel/text.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Node.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace zel::dom {

class CHtmlDocument;

// The event being handled; the window's event object and window.event show it.
struct EventState {
  zel::OleString type;  // "click", "blur", ...
  std::shared_ptr<Node> source;
  LONG clientX = 0;
  LONG clientY = 0;
  bool user = false;
  bool cancelBubble = false;
  bool cancelled = false;  // a handler returned false or set returnValue false
};

class ScriptHost {
 public:
  // document owns the host and outlives it.
  explicit ScriptHost(CHtmlDocument* document);
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  CHtmlDocument* document() const { return document_; }

  // Runs the document's script elements in document order; only the first call does anything.
  void RunDocumentScripts();
  // document.close() made new content: its scripts run in document order, then the body's load.
  void OnWritten();
  // Nodes were put into the document: their defer scripts are queued.
  void OnInserted(const std::vector<Node*>& roots);
  // A page written with document.write was closed (its nodes are roots, already inserted): its
  // script elements without defer run now, in document order, then the body's load fires.
  void OnWritten(const std::vector<Node*>& roots);
  // The document leaves its browser: timers end, queued scripts are dropped, nothing runs again.
  void Close();
  bool closed() const { return closed_; }
  // The document is a frame's: top and parent are not its window. Before the first script.
  void SetFrame(bool frame) { frame_ = frame; }
  bool frame() const { return frame_; }

  // Runs text as a script (execScript, setTimeout with text); result may be null.
  HRESULT Execute(zel::OleStringView code, zel::OleStringView name, VARIANT* result);

  // ---- Events ----
  // Fires type at target (going up to the document for click and the mouse events); false
  // when a handler cancelled the default action.
  bool Fire(Node* target, zel::OleStringView type, bool user, LONG x = 0, LONG y = 0);
  // Moves the focus (null: away from every element), firing blur and focus.
  void Focus(Node* node, bool user);
  Node* focused() const { return focused_.get(); }
  void SetHovered(std::shared_ptr<Node> node) { hovered_ = std::move(node); }
  Node* hovered() const { return hovered_.get(); }
  const EventState* CurrentEvent() const {
    return events_.empty() ? nullptr : events_.back().get();
  }
  std::shared_ptr<EventState> CurrentEventShared() const {
    return events_.empty() ? nullptr : events_.back();
  }

  // put_onblur and friends: the element's own handler of type ("blur").
  HRESULT PutHandler(Node* node, zel::OleStringView type, const VARIANT& handler);
  HRESULT GetHandler(Node* node, zel::OleStringView type, VARIANT* handler);
  HRESULT Attach(Node* node, zel::OleStringView type, IDispatch* listener);
  HRESULT Detach(Node* node, zel::OleStringView type, IDispatch* listener);

  // ---- Timers ----
  // A timer that calls the function at the top of the heap's stack (popped), or runs code.
  LONG SetTimeout(LONG ms, zel::OleString code);
  void ClearTimeout(LONG id);

  // ---- get_Script ----
  HRESULT GetIdOfName(zel::OleStringView name, DISPID* id);
  HRESULT InvokeGlobal(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);

  // ---- Errors ----
  LONG errorCount() const { return errorCount_; }
  const zel::OleString& lastError() const { return lastError_; }

  // ---- For the binding (ScriptBinding.cpp) ----
  duk_context* context();  // the heap, made on first use; null when it cannot be made
  // Pushes the element object of node (null for nullptr or a node that is no element).
  void PushNode(Node* node);
  // The node of the element object at idx, or null.
  Node* NodeAt(duk_context* ctx, int idx);
  // Pushes a JS value for v / reads the value at idx as a VARIANT.
  void PushVariant(const VARIANT& v);
  void ToVariant(int idx, VARIANT* out);
  // Calls the function at the top of the stack with this (at thisIdx, or undefined for 0) and
  // nargs arguments above it, as one run; leaves the result on the stack. False after a
  // reported error (undefined is left then).
  bool CallProtected(int nargs);
  // Runs work, which uses the heap and leaves its stack as it found it, as one protected call:
  // a script error raised inside (a page's getter that throws, a full heap) is reported as the
  // page's, from `where`, and gives false, rather than leaving the host, which outside any script
  // would end the browser. Needs the heap.
  template <class Work>
  bool Protect(zel::OleStringView where, Work& work) {
    return Protect(
        where, [](void* w) { (*static_cast<Work*>(w))(); }, &work);
  }
  bool Protect(zel::OleStringView where, void (*work)(void* data), void* data);
  void ReportError(zel::OleStringView where);
  // The page asks to go to url.
  void Navigate(const zel::OleString& url);
  // The depth of events being dispatched.
  int eventDepth() const { return static_cast<int>(events_.size()); }
  void PushEvent(std::shared_ptr<EventState> e) { events_.push_back(std::move(e)); }
  void PopEvent() { events_.pop_back(); }
  // The handlers put through the DOM, per node and event type.
  struct Handlers {
    CComVariant own;  // put_onX (VT_DISPATCH or VT_BSTR), or VT_EMPTY
    std::vector<CComPtr<IDispatch>> listeners;
  };
  Handlers* FindHandlers(Node* node, zel::OleStringView type);
  // The last collection the binding listed, valid while the document's version stays.
  struct CollectionCache {
    Node* root = nullptr;
    zel::OleString tag;
    uint64_t version = 0;
    std::vector<std::shared_ptr<Node>> items;
  };
  CollectionCache& collectionCache() { return collectionCache_; }

  // The heap and its budget's bookkeeping.
  struct Heap {
    ScriptHost* host = nullptr;
    duk_context* ctx = nullptr;
    size_t used = 0;
    std::chrono::steady_clock::time_point deadline;
    int depth = 0;  // runs in progress
  };

 private:
  struct Timer;
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD);
  void RunScriptElement(Node* script);
  bool Start();
  void RunTimer(LONG id);

  CHtmlDocument* document_;
  std::unique_ptr<Heap> heap_;
  bool ranDocumentScripts_ = false;
  bool closed_ = false;
  bool failed_ = false;  // the heap could not be made
  bool frame_ = false;
  std::unordered_set<const Node*> ran_;          // script elements that ran
  std::vector<std::shared_ptr<Node>> ranNodes_;  // keeps them, so that ran_ stays true
  std::unordered_map<Node*, uint32_t> ids_;
  std::vector<std::shared_ptr<Node>> nodes_;  // by id, held while the heap lives
  std::vector<std::shared_ptr<EventState>> events_;
  std::shared_ptr<Node> focused_;
  std::shared_ptr<Node> hovered_;
  std::map<std::pair<Node*, zel::OleString>, Handlers> handlers_;
  std::vector<std::shared_ptr<Node>> handlerNodes_;  // keeps the nodes of handlers_ alive
  std::map<LONG, std::unique_ptr<Timer>> timers_;
  LONG nextTimer_ = 1;
  std::vector<zel::OleString> names_;  // DISPID - 1 is the index
  CollectionCache collectionCache_;
  LONG errorCount_ = 0;
  zel::OleString lastError_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted tasks hold it weakly
};

// IHTMLControlElement and IHTMLElement2 of an element (ScriptObjects.cpp): tear-offs whose
// identity (IUnknown) is the element's.
HRESULT MakeElementTearOff(IHTMLElement* element, REFIID riid, void** out);

// The binding: fills the global object of a new heap (window, document, the element
// prototype, timers). Defined in ScriptBinding.cpp.
void InstallBinding(ScriptHost* host, duk_context* ctx);
// Calls the handlers of type on node; eventObject is the stack index of the event's script
// object (-1 without a heap). What they did to the event lands in event. In ScriptBinding.cpp.
void CallHandlers(ScriptHost* host, Node* node, const zel::OleString& type,
                  const std::shared_ptr<EventState>& event, int eventObject);

}  // namespace zel::dom
