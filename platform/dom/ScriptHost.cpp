// The document's script host: the heap and its budgets, running scripts, timers, get_Script.
#include "ScriptHost.h"

#include <duktape.h>
#include <zel/script.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "../user/MessageQueue.h"
#include "Document.h"
#include "DocumentParts.h"
#include "ScriptText.h"

namespace zel::dom {

using Clock = std::chrono::steady_clock;

// A pending timeout, owned by timers_ until it fires or is cleared. An empty code string passed to
// SetTimeout is what sets function.
struct ScriptHost::Timer {
  UINT_PTR threadTimer = 0;
  bool function = false;  // the function is in the stash under the timer's id; else code
  zel::OleString code;
};

namespace {

// Each block carries its size in front, so the budget knows what a free gives back.
constexpr size_t kHeader = 16;

// Charges only the requested size, not the header. used never exceeds the budget, so the
// subtraction cannot wrap. A null return makes Duktape collect garbage and try again before it
// raises an out-of-memory error.
void* Alloc(void* udata, duk_size_t size) {
  auto* heap = static_cast<ScriptHost::Heap*>(udata);
  if (size > kZelScriptMemoryBudget - heap->used) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  heap->used += size;
  return block + kHeader;
}

void Free(void* udata, void* ptr) {
  if (!ptr) return;
  auto* heap = static_cast<ScriptHost::Heap*>(udata);
  unsigned char* block = static_cast<unsigned char*>(ptr) - kHeader;
  size_t size;
  std::memcpy(&size, block, sizeof size);
  heap->used -= size;
  std::free(block);
}

// On failure the old block, its stored size and the count stay as they were, as realloc's contract
// demands. Only growth is tested against the budget: going from 100 to 300 bytes needs 200 free
// and raises used by 200, while shrinking always passes the test.
void* Realloc(void* udata, void* ptr, duk_size_t size) {
  if (!ptr) return size ? Alloc(udata, size) : nullptr;
  if (!size) {
    Free(udata, ptr);
    return nullptr;
  }
  auto* heap = static_cast<ScriptHost::Heap*>(udata);
  unsigned char* block = static_cast<unsigned char*>(ptr) - kHeader;
  size_t old;
  std::memcpy(&old, block, sizeof old);
  if (size > old && size - old > kZelScriptMemoryBudget - heap->used) return nullptr;
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
  if (!grown) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  heap->used = heap->used - old + size;
  return grown + kHeader;
}

void Fatal(void*, const char* message) {
  // Only a call outside a protected call ends here, which the host never makes.
  std::fprintf(stderr, "script host: fatal error: %s\n", message ? message : "");
  // Duktape does not allow its fatal handler to return, so the process ends here.
  std::abort();
}

// A run: the outermost sets the deadline that nested ones share, and the document is held for
// as long as the run lasts.
class RunScope {
 public:
  RunScope(ScriptHost::Heap* heap, CHtmlDocument* document) : heap_(heap), keep_(document) {
    // Only the step from 0 to 1 sets the deadline. A script that calls back into the host and
    // starts a nested run gets no fresh time.
    if (heap_->depth++ == 0)
      heap_->deadline = Clock::now() + std::chrono::milliseconds(kZelScriptRunBudgetMs);
  }
  // This body runs before keep_ is released. That release may destroy the document, and with it
  // the host and the heap, so depth has to be lowered first.
  ~RunScope() { --heap_->depth; }

 private:
  ScriptHost::Heap* heap_;
  CComPtr<CHtmlDocument> keep_;
};

// Thread timers of the script hosts on this thread.
struct TimerRef {
  // Expires when the host closes. Test it before using host, which is a plain pointer and does not
  // keep the host alive.
  std::weak_ptr<int> alive;
  ScriptHost* host;
  LONG id;
};
thread_local std::unordered_map<UINT_PTR, TimerRef> threadTimers;

// Scripts with a src attribute are refused. Both type and language must pass when present: type
// has to match exactly, while language may carry a version, so "JavaScript1.2" is accepted.
bool IsJavaScript(const Node& script) {
  if (script.HasAttribute(ZT("src"))) return false;
  zel::OleString type = AsciiLower(script.AttributeText(ZT("type")));
  if (!type.empty() && type != ZT("text/javascript") && type != ZT("application/javascript") &&
      type != ZT("text/jscript") && type != ZT("text/ecmascript"))
    return false;
  zel::OleString language = AsciiLower(script.AttributeText(ZT("language")));
  return language.empty() || language.starts_with(ZT("javascript")) || language == ZT("jscript") ||
         language == ZT("ecmascript");
}

}  // namespace

ScriptHost::ScriptHost(CHtmlDocument* document) : document_(document) {}

ScriptHost::~ScriptHost() {
  // Timers go first so that none can reach a dead host. The heap is destroyed while heap_ still
  // exists, because Free reads the budget through it.
  Close();
  if (heap_ && heap_->ctx) duk_destroy_heap(heap_->ctx);
}

bool ScriptHost::Start() {
  // A heap that already exists is returned even after Close; closed_ only prevents making the
  // first one. Callers that must not run after closing test closed_ themselves.
  if (heap_) return heap_->ctx != nullptr;
  if (failed_ || closed_) return false;
  heap_ = std::make_unique<Heap>();
  heap_->host = this;
  heap_->ctx = duk_create_heap(Alloc, Realloc, Free, heap_.get(), Fatal);
  if (!heap_->ctx) {
    failed_ = true;
    std::fprintf(stderr, "script host: cannot make a script context for %s\n",
                 Utf8(document_->url()).c_str());
    return false;
  }
  // Puts the binding's setup under the run deadline too, since the timeout check ignores work done
  // at depth 0.
  RunScope run(heap_.get(), document_);
  InstallBinding(this, heap_->ctx);
  return true;
}

duk_context* ScriptHost::context() { return Start() ? heap_->ctx : nullptr; }

// Stops timers and expires alive_, which disarms tasks already posted. The script heap stays until
// the destructor, so a script that is running while this is called still has its context.
void ScriptHost::Close() {
  closed_ = true;
  for (auto& [id, timer] : timers_) {
    KillTimer(nullptr, timer->threadTimer);
    threadTimers.erase(timer->threadTimer);
  }
  timers_.clear();
  alive_.reset();
}

void ScriptHost::RunDocumentScripts() {
  if (ranDocumentScripts_ || closed_) return;
  // Set before anything runs, so a script that leads back here does not start the list again.
  ranDocumentScripts_ = true;
  // Gathered before running because scripts may change the tree during the walk. The shared
  // pointers keep each node alive even if an earlier script removes it.
  std::vector<std::shared_ptr<Node>> scripts;
  Walk(document_->root(), [&](Node* n) {
    if (n->IsHtml(ZT("script")) && IsJavaScript(*n)) scripts.push_back(n->shared_from_this());
    return true;
  });
  CComPtr<CHtmlDocument> keep(document_);
  for (auto& s : scripts) {
    if (closed_) return;
    // An earlier script may have detached this one; it is then skipped and not marked as run.
    if (s->Root() == document_->root()) RunScriptElement(s.get());
  }
}

// Handles only scripts with defer, and posts them as tasks so that they run after the inserting
// code has returned to the message loop.
void ScriptHost::OnInserted(const std::vector<Node*>& roots) {
  if (closed_) return;
  std::vector<std::shared_ptr<Node>> scripts;
  for (Node* root : roots) {
    Walk(root, [&](Node* n) {
      if (n->IsHtml(ZT("script")) && n->HasAttribute(ZT("defer")) && IsJavaScript(*n))
        scripts.push_back(n->shared_from_this());
      return true;
    });
  }
  if (!scripts.empty()) user::EnsureQueue();
  for (auto& s : scripts) {
    user::PostTask(GetCurrentThreadId(), [this, alive = std::weak_ptr<int>(alive_), s] {
      // The order matters: this may be dangling when the task runs, so alive is tested before any
      // member is read.
      if (alive.expired() || closed_ || s->Root() != document_->root()) return;
      CComPtr<CHtmlDocument> keep(document_);
      RunScriptElement(s.get());
    });
  }
}

// The counterpart of OnInserted: takes the scripts without defer and runs them before returning,
// then fires load on the body, even when no script was found.
void ScriptHost::OnWritten(const std::vector<Node*>& roots) {
  if (closed_) return;
  std::vector<std::shared_ptr<Node>> scripts;
  for (Node* root : roots) {
    Walk(root, [&](Node* n) {
      if (n->IsHtml(ZT("script")) && !n->HasAttribute(ZT("defer")) && IsJavaScript(*n))
        scripts.push_back(n->shared_from_this());
      return true;
    });
  }
  CComPtr<CHtmlDocument> keep(document_);
  for (auto& s : scripts) {
    if (closed_) return;
    if (s->Root() == document_->root()) RunScriptElement(s.get());
  }
  if (closed_) return;
  if (Node* body = document_->Body()) Fire(body, ZT("load"), false);
}

void ScriptHost::RunScriptElement(Node* script) {
  // A script element runs once, however often it is inserted or written.
  if (!ran_.insert(script).second) return;
  // ran_ is keyed by address. Keeping the node alive stops a later script element from getting the
  // same address and being taken for one that has run.
  ranNodes_.push_back(script->shared_from_this());
  Execute(TextContent(*script), ZT("script"), nullptr);
}

void ScriptHost::OnWritten() {
  if (closed_) return;
  // Lets the whole tree be walked again; ran_ still holds back the elements that have already run.
  ranDocumentScripts_ = false;
  RunDocumentScripts();
  if (closed_) return;
  if (Node* body = document_->Body()) Fire(body, ZT("load"), false);
}

// Runs code as an eval, so result receives the value of its last expression. A compile error and a
// thrown error both give DISP_E_EXCEPTION, and no context gives E_FAIL.
HRESULT ScriptHost::Execute(zel::OleStringView code, zel::OleStringView name, VARIANT* result) {
  if (result) VariantInit(result);
  duk_context* ctx = context();
  if (!ctx) return E_FAIL;
  RunScope run(heap_.get(), document_);
  std::string source = ToScriptText(code);
  std::string file = Utf8(name);
  duk_push_string(ctx, file.c_str());
  // Compiling takes the file name off the stack and leaves a function or an error; the call
  // replaces the function with its value or an error. Either way one value remains, so a single
  // pop balances each path.
  if (duk_pcompile_lstring_filename(ctx, DUK_COMPILE_EVAL, source.data(), source.size()) != 0 ||
      duk_pcall(ctx, 0) != 0) {
    ReportError(name);
    duk_pop(ctx);
    return DISP_E_EXCEPTION;
  }
  if (result) ToVariant(-1, result);
  duk_pop(ctx);
  return S_OK;
}

// Expects the function, its this value and nargs arguments on the stack, and a heap already
// started. It leaves exactly one value, undefined after an error, so callers pop once whatever the
// outcome.
bool ScriptHost::CallProtected(int nargs) {
  duk_context* ctx = heap_->ctx;
  RunScope run(heap_.get(), document_);
  if (duk_pcall_method(ctx, nargs) != 0) {
    ReportError(ZT("handler"));
    duk_pop(ctx);
    duk_push_undefined(ctx);
    return false;
  }
  return true;
}

// Runs work so that an error thrown by a Duktape call inside it is caught here instead of reaching
// Fatal. Values that work had pushed are dropped on an error.
bool ScriptHost::Protect(zel::OleStringView where, void (*work)(void* data), void* data) {
  duk_context* ctx = heap_->ctx;
  // Room for the one result slot that duk_safe_call fills below.
  if (!duk_check_stack(ctx, 1)) return false;
  struct Call {
    void (*work)(void*);
    void* data;
  } call{work, data};
  const duk_int_t done = duk_safe_call(
      ctx,
      [](duk_context*, void* udata) -> duk_ret_t {
        auto* c = static_cast<Call*>(udata);
        c->work(c->data);
        return 0;
      },
      &call, 0, 1);
  if (done != DUK_EXEC_SUCCESS) ReportError(where);
  duk_pop(ctx);  // the error, or the call's undefined
  return done == DUK_EXEC_SUCCESS;
}

void ScriptHost::ReportError(zel::OleStringView where) {
  duk_context* ctx = heap_->ctx;
  // Converts the error in place without throwing and leaves it on the stack; the caller pops it.
  zel::OleString message = FromScriptText(duk_safe_to_string(ctx, -1));
  ++errorCount_;
  lastError_ = message;
  std::fprintf(stderr, "script error: %s: %s\n", Utf8(document_->url()).c_str(),
               Utf8(message).c_str());
}

void ScriptHost::Navigate(const zel::OleString& url) {
  std::optional<zel::OleString> resolved = document_->Resolve(url);
  if (!resolved) return;
  // As in the browser, the page goes on running and the navigation starts afterwards.
  CComPtr<CHtmlDocument> keep(document_);
  user::EnsureQueue();
  user::PostTask(GetCurrentThreadId(), [keep, to = *resolved] {
    // Looked up when the task runs, as the document may have lost its host since the script asked.
    if (DocumentHost* host = keep->host())
      host->NavigateFromDocument(to, ZT(""), nullptr, {}, false);
  });
}

// Empty code means that the function to call is on top of the stack. It is consumed on success and
// on failure alike. Returns 0 when no timer could be made.
LONG ScriptHost::SetTimeout(LONG ms, zel::OleString code) {
  duk_context* ctx = context();
  if (closed_ || !ctx) {
    if (ctx && code.empty()) duk_pop(ctx);
    return 0;
  }
  const LONG id = nextTimer_++;
  auto timer = std::make_unique<Timer>();
  // Must be read before code is moved from on the next line.
  timer->function = code.empty();
  timer->code = std::move(code);
  if (timer->function) {
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "timers");
    // The stack is function, stash, timers, so -3 is the function. The put consumes the copy, and
    // the pop of three clears the rest.
    duk_dup(ctx, -3);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(id));
    duk_pop_3(ctx);
  }
  timer->threadTimer = SetTimer(nullptr, 0, static_cast<UINT>(ms < 0 ? 0 : ms), &OnTimer);
  if (!timer->threadTimer) {
    // timers_ has no entry yet, but the call still deletes the function stored in the stash.
    ClearTimeout(id);
    return 0;
  }
  threadTimers[timer->threadTimer] = TimerRef{alive_, this, id};
  timers_[id] = std::move(timer);
  return id;
}

// An unknown or already fired id does no harm: the lookup finds nothing, and deleting an absent
// property has no effect.
void ScriptHost::ClearTimeout(LONG id) {
  auto it = timers_.find(id);
  if (it != timers_.end()) {
    KillTimer(nullptr, it->second->threadTimer);
    threadTimers.erase(it->second->threadTimer);
    timers_.erase(it);
  }
  if (heap_ && heap_->ctx) {
    duk_context* ctx = heap_->ctx;
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, "timers");
    duk_del_prop_index(ctx, -1, static_cast<duk_uarridx_t>(id));
    duk_pop_2(ctx);
  }
}

void CALLBACK ScriptHost::OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);  // thread timers repeat; ours fire once
  auto it = threadTimers.find(id);
  if (it == threadTimers.end()) return;
  // Copied because the erase destroys the entry, and the host may add timers to the map while it
  // runs this one.
  TimerRef ref = it->second;
  threadTimers.erase(it);
  if (ref.alive.expired()) return;
  ref.host->RunTimer(ref.id);
}

void ScriptHost::RunTimer(LONG id) {
  auto it = timers_.find(id);
  if (it == timers_.end() || closed_) return;
  // Taken out of the map before running, so a script that clears its own timer cannot free the
  // code being executed.
  std::unique_ptr<Timer> timer = std::move(it->second);
  timers_.erase(it);
  CComPtr<CHtmlDocument> keep(document_);
  if (!timer->function) {
    Execute(timer->code, ZT("timer"), nullptr);
    return;
  }
  duk_context* ctx = heap_->ctx;
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, "timers");
  duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(id));
  // Removed from the stash before the call; from here the stack alone keeps the function alive.
  // The two removes then drop timers and the stash from beneath it.
  duk_del_prop_index(ctx, -2, static_cast<duk_uarridx_t>(id));
  duk_remove(ctx, -2);
  duk_remove(ctx, -2);
  if (!duk_is_function(ctx, -1)) {
    duk_pop(ctx);
    return;
  }
  // The this value that CallProtected expects under the arguments.
  duk_push_undefined(ctx);
  CallProtected(0);
  duk_pop(ctx);
}

// Gives any name an id, whether or not the page defines it; InvokeGlobal finds that out. Ids are
// positions plus one, so the first name gets 1, and a repeated name gets its earlier id.
HRESULT ScriptHost::GetIdOfName(zel::OleStringView name, DISPID* id) {
  if (closed_ || !context()) return DISP_E_UNKNOWNNAME;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) {
      *id = static_cast<DISPID>(i + 1);
      return S_OK;
    }
  }
  names_.emplace_back(name);
  *id = static_cast<DISPID>(names_.size());
  return S_OK;
}

HRESULT ScriptHost::InvokeGlobal(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (result) VariantInit(result);
  if (id < 1 || static_cast<size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
  duk_context* ctx = closed_ ? nullptr : context();
  if (!ctx) return E_FAIL;
  CComPtr<CHtmlDocument> keep(document_);
  const std::string name = ToScriptText(names_[id - 1]);
  // The page's getter of the name runs here too, within the run's budget.
  RunScope run(heap_.get(), document_);
  HRESULT hr = S_OK;
  // Getters, argument conversion and result conversion can all throw, so the whole exchange runs
  // under Protect. Every early return first pops what it pushed and leaves its reason in hr.
  auto invoke = [&] {
    duk_push_global_object(ctx);
    if (!duk_get_prop_lstring(ctx, -1, name.data(), name.size()) && !(flags & DISPATCH_METHOD)) {
      duk_pop_2(ctx);
      hr = DISP_E_MEMBERNOTFOUND;
      return;
    }
    duk_remove(ctx, -2);
    // Wins when the caller sets both the method and property-get flags, so the value is called and
    // not read.
    if (flags & DISPATCH_METHOD) {
      if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        hr = DISP_E_MEMBERNOTFOUND;
        return;
      }
      const UINT count = params ? params->cArgs : 0;
      if (count > 64) {
        duk_pop(ctx);
        hr = DISP_E_BADPARAMCOUNT;
        return;
      }
      // Reserves slots for the arguments, this and some working room, since pushing beyond the
      // reserved stack is an error in Duktape.
      if (!duk_check_stack(ctx, static_cast<duk_idx_t>(count) + 4)) {
        duk_pop(ctx);
        hr = E_OUTOFMEMORY;
        return;
      }
      duk_push_global_object(ctx);  // this
      // IDispatch passes the arguments last first.
      for (UINT i = count; i-- > 0;) PushVariant(params->rgvarg[i]);
      if (!CallProtected(static_cast<int>(count))) {
        duk_pop(ctx);
        hr = DISP_E_EXCEPTION;
        return;
      }
    } else if (!(flags & DISPATCH_PROPERTYGET)) {
      duk_pop(ctx);
      hr = DISP_E_MEMBERNOTFOUND;
      return;
    }
    if (result) ToVariant(-1, result);
    duk_pop(ctx);
  };
  if (!Protect(ZT("get_Script"), invoke)) {
    // An error may have come after result was filled, so it is cleared before failure is returned.
    if (result) VariantClear(result);
    return DISP_E_EXCEPTION;
  }
  return hr;
}

void ScriptHostDeleter::operator()(ScriptHost* host) const {
  std::default_delete<ScriptHost>()(host);
}

ScriptHost& CHtmlDocument::Scripts() {
  // Creates only the host object; the script heap waits until a context is first needed. release()
  // hands the pointer over to a smart pointer with a different deleter.
  if (!scripts_) scripts_.reset(std::make_unique<ScriptHost>(this).release());
  return *scripts_;
}

void RunWrittenScripts(CHtmlDocument* document) { document->Scripts().OnWritten(); }

void QueueInsertedScripts(ScriptHost& scripts, const std::vector<Node*>& roots) {
  scripts.OnInserted(roots);
}

}  // namespace zel::dom

extern "C" int zel_duk_exec_timeout(void* udata) {
  auto* heap = static_cast<zel::dom::ScriptHost::Heap*>(udata);
  // Nonzero tells Duktape to stop the running script with an error. Depth is tested because the
  // deadline left by a finished run means nothing outside one.
  return heap && heap->depth > 0 && zel::dom::Clock::now() >= heap->deadline;
}
