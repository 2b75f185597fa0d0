// Windows and window classes: records of state, procedures called on the owner thread.
#include "Window.h"

#include <libloaderapi.h>
#include <unistd.h>
#include <zel/ascii.h>
#include <zel/text.h>
#include <zel/windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MessageQueue.h"

namespace zel::user {
namespace {

// Keeps window classes and windows as plain records in one State behind one mutex, with no drawing
// and no frame around the client area. Calls look up or change a record under the lock, release
// it, and only then send messages, since window procedures call back into these functions.
// SendMessageW runs the procedure directly on the window's own thread and goes through
// SendToThread otherwise; queued messages arrive through the table given to SetWindowTable. A
// window lives from CreateWindowExW until FreeWindow, or until its thread ends, and since a
// handler may destroy it at any send, its record is looked up again afterwards.
struct WindowClass {
  zel::OleString name;
  // What lookups compare, which makes class names case-insensitive for ASCII letters.
  zel::OleString key;  // lower-case name
  bool system = false;
  WNDCLASSEXW wc{};
  ATOM atom = 0;
  // Number of live windows of this class. UnregisterClassW refuses while it is above zero, which
  // keeps Window::cls valid.
  int windows = 0;
};

// One window's record. It is reached through Find, and a pointer to it holds only while the lock
// is held, because another thread may destroy the window as soon as it is released.
struct Window {
  HWND hwnd = nullptr;
  WindowClass* cls = nullptr;
  DWORD thread = 0;
  HWND parent = nullptr;  // child windows only
  HWND owner = nullptr;   // top-level windows only
  DWORD style = 0;
  DWORD exStyle = 0;
  // In the parent's client coordinates for a child and in screen coordinates for a top-level
  // window. Under a right-to-left parent, x is measured from the parent's right edge.
  RECT rect{};
  // Starts as the class procedure; SetWindowLongPtrW replaces it for this window alone.
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  UINT_PTR id = 0;
  LONG_PTR userData = 0;
  // The cbWndExtra bytes of the class, addressed by non-negative indices in Get/SetWindowLongPtrW.
  std::vector<BYTE> extra;
  std::vector<HWND> children;  // creation order
  std::vector<std::pair<zel::OleString, HANDLE>> props;
  // Set once destruction has begun, so that a nested DestroyWindow returns without starting again.
  bool destroying = false;
};

// All of the module's shared state, guarded by m. The mutex is not recursive: helpers that take it
// themselves, such as OwnerThreadOf and CallProc, must not be called while it is held.
struct State {
  std::mutex m;
  std::vector<std::unique_ptr<WindowClass>> classes;
  // Atoms by lower-case name. Entries stay when a class is unregistered, so registering the name
  // again gives the same atom.
  std::unordered_map<zel::OleString, ATOM> atoms;
  std::unordered_map<HWND, std::unique_ptr<Window>> windows;
  std::vector<HWND> topLevel;              // creation order
  std::unordered_map<DWORD, HWND> active;  // per thread
  // Grows with each window and is not reset, so the handle of a destroyed window is not given to a
  // later one.
  uintptr_t nextHandle = 0x10000;
  int screenCx = 1920;
  int screenCy = 1080;
  RECT virtualScreen{0, 0, 1920, 1080};
  // While false, GetSystemMetrics reports the main screen as the virtual screen.
  bool virtualSet = false;
};

// Never freed: windows may be looked at while the process exits.
State& S() {
  static State* state = new State;
  return *state;
}

// The caller holds the lock.
Window* Find(HWND hwnd) {
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? nullptr : it->second.get();
}

// For functions that report a bad handle through the last error; the others use Find and leave the
// last error alone.
Window* FindOrFail(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

bool IsRtl(const Window* w) { return (w->exStyle & WS_EX_LAYOUTRTL) != 0; }

// The window's rectangle on the screen; its client area is the same rectangle.
RECT ScreenRectOf(const Window* w) {
  if (!w->parent) return w->rect;
  const Window* p = Find(w->parent);
  if (!p) return w->rect;
  RECT pr = ScreenRectOf(p);
  RECT r{};
  // In a mirrored parent x runs leftwards from the right edge, so left and right swap roles. With
  // a parent from 100 to 500 and a child from 10 to 60, the child lies at 440 to 490; in an
  // unmirrored parent it lies at 110 to 160.
  if (IsRtl(p)) {
    r.left = pr.right - w->rect.right;
    r.right = pr.right - w->rect.left;
  } else {
    r.left = pr.left + w->rect.left;
    r.right = pr.left + w->rect.right;
  }
  r.top = pr.top + w->rect.top;
  r.bottom = pr.top + w->rect.bottom;
  return r;
}

// Follows parents, not owners, up to the top-level window. The caller holds the lock.
HWND RootOf(HWND hwnd) {
  Window* w = Find(hwnd);
  while (w && w->parent) {
    hwnd = w->parent;
    w = Find(hwnd);
  }
  return w ? hwnd : nullptr;
}

// Takes the lock itself. The answer can be out of date on return if the window belongs to another
// thread.
DWORD OwnerThreadOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = Find(hwnd);
  return w ? w->thread : 0;
}

// The procedure is read at the moment of the call, so a replaced one takes effect with the next
// message. It is called without the lock because it may use any window function. A window that has
// gone gives 0.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().m);
    if (Window* w = Find(hwnd)) proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT Dispatch(const MSG* msg) {
  DWORD owner = OwnerThreadOf(msg->hwnd);
  // Also drops a posted message whose window was destroyed while it was queued, as its owner is
  // then 0.
  if (owner != GetCurrentThreadId()) return 0;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Has static storage because SetWindowTable keeps using the table after the call.
const WindowTable kTable{&OwnerThreadOf, &Dispatch};

// Called at the start of the class functions and CreateWindowExW, before they take the lock,
// because registering takes it too. The toolbar class goes through RegisterSystemClass, not
// RegisterClassExW, which would enter this call_once again from inside itself.
void RegisterSystemClassesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetWindowTable(&kTable);
    RegisterToolbarClass();
  });
}

// The class a module sees under a name or atom: its own, else the platform's.
WindowClass* FindClass(LPCWSTR nameOrAtom, HINSTANCE instance, bool systemToo) {
  // A value that fits in 16 bits is an atom, not a pointer, and must not be read as text.
  const bool byAtom = IS_INTRESOURCE(nameOrAtom);
  zel::OleString key = byAtom ? zel::OleString() : zel::AsciiLower(nameOrAtom);
  auto matches = [&](const WindowClass& c) {
    return byAtom ? c.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(nameOrAtom))
                  : c.key == key;
  };
  // The module's own classes are searched first, so a program can register its own class under a
  // platform class's name and get that one.
  for (auto& c : S().classes) {
    if (!c->system && c->wc.hInstance == instance && matches(*c)) return c.get();
  }
  if (systemToo) {
    for (auto& c : S().classes) {
      if (c->system && matches(*c)) return c.get();
    }
  }
  return nullptr;
}

// Shared by program and platform classes. Returns the atom, or 0 with the last error set.
ATOM AddClass(const WNDCLASSEXW* wc, bool system) {
  // The name must be real, non-empty text, as an atom cannot name a new class. Extra bytes are
  // limited to 0 to 40 for class and window alike.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpfnWndProc || !wc->lpszClassName ||
      IS_INTRESOURCE(wc->lpszClassName) || !*wc->lpszClassName || wc->cbWndExtra < 0 ||
      wc->cbClsExtra < 0 || wc->cbWndExtra > 40 || wc->cbClsExtra > 40) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(S().m);
  zel::OleString key = zel::AsciiLower(wc->lpszClassName);
  for (auto& c : S().classes) {
    // A duplicate is the same name in the same module, or among the platform's classes. Two
    // modules may each have a class of the same name.
    if (c->key == key && c->system == system && (system || c->wc.hInstance == wc->hInstance)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto c = std::make_unique<WindowClass>();
  c->name = wc->lpszClassName;
  c->key = key;
  c->system = system;
  c->wc = *wc;
  // The caller's strings may not outlive the call, so neither pointer is kept; the name lives on
  // in c->name.
  c->wc.lpszClassName = nullptr;  // set from the caller's text when handed out
  c->wc.lpszMenuName = nullptr;
  if (system) c->wc.hInstance = nullptr;
  auto [it, added] = S().atoms.emplace(key, 0);
  // The size already counts the new entry, hence the minus 1: the first name gets 0xC000, the
  // second 0xC001. A name known before keeps its atom, which modules using the same name share.
  if (added) it->second = static_cast<ATOM>(0xC000 + S().atoms.size() - 1);
  c->atom = it->second;
  S().classes.push_back(std::move(c));
  return it->second;
}

// Windows that a thread leaves behind when it ends are dropped without messages.
void DropThreadWindows(DWORD thread);
// Its destructor is the hook that runs when a thread ends.
struct ThreadWindows {
  ~ThreadWindows() { DropThreadWindows(GetCurrentThreadId()); }
};
// CreateWindowExW touches this so that the object exists on threads that create windows and its
// destructor runs there.
thread_local ThreadWindows threadWindows;

// Takes a window out of everything that refers to it: its sibling list, the active entries, the
// owner links and the class count. The lock is held and the parent must still be in the table, so
// children go before their parents.
void Unlink(Window* w) {
  auto& siblings = w->parent ? Find(w->parent)->children : S().topLevel;
  std::erase(siblings, w->hwnd);
  for (auto& [thread, active] : S().active) {
    if (active == w->hwnd) active = nullptr;
  }
  for (auto& [h, other] : S().windows) {
    // Owned windows that outlive their owner stay as unowned windows instead of keeping a dead
    // handle.
    if (other->owner == w->hwnd) other->owner = nullptr;
  }
  w->cls->windows--;
}

// Removes a window and its descendants from the table (lock held); their handles end.
void DropLocked(HWND hwnd, std::vector<HWND>* dropped) {
  Window* w = Find(hwnd);
  // Reached normally when DropThreadWindows lists both a parent and its child and the parent's
  // turn comes first.
  if (!w) return;
  // Iterates over a copy, because each call removes the child from this very list. Children go
  // whichever thread owns them.
  for (HWND child : std::vector<HWND>(w->children)) DropLocked(child, dropped);
  Unlink(w);
  dropped->push_back(hwnd);
  S().windows.erase(hwnd);
}

void DropThreadWindows(DWORD thread) {
  std::vector<HWND> dropped;
  {
    std::lock_guard<std::mutex> lock(S().m);
    // Collected first, since DropLocked erases from the map being walked.
    std::vector<HWND> mine;
    for (auto& [h, w] : S().windows) {
      if (w->thread == thread) mine.push_back(h);
    }
    for (HWND h : mine) DropLocked(h, &dropped);
    S().active.erase(thread);
  }
  // After the lock is released: toolbar code takes its own mutex first and the window lock second,
  // so taking them the other way round here could deadlock.
  for (HWND h : dropped) DropToolbarState(h);
}

// Every window of the tree, parents before children (preorder) and after them (postorder).
void CollectTree(HWND hwnd, std::vector<HWND>* preorder, std::vector<HWND>* postorder) {
  // For a window A with children B and C, and D inside B, preorder is A, B, D, C and postorder is
  // D, B, C, A. The lock is taken per window and not held across the recursion, which would lock
  // it twice.
  preorder->push_back(hwnd);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(S().m);
    if (Window* w = Find(hwnd)) children = w->children;
  }
  for (HWND c : children) CollectTree(c, preorder, postorder);
  postorder->push_back(hwnd);
}

// Ends a window after its last message. Descendants still in the table go with it, and a handle
// already gone is ignored.
void FreeWindow(HWND hwnd) {
  KillWindowTimers(hwnd);
  std::vector<HWND> dropped;
  {
    std::lock_guard<std::mutex> lock(S().m);
    DropLocked(hwnd, &dropped);
  }
  for (HWND h : dropped) DropToolbarState(h);
}

// Makes a window the active one of its own thread and tells both windows. Callers pass top-level
// windows.
void Activate(HWND hwnd) {
  HWND old = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().m);
    Window* w = Find(hwnd);
    if (!w) return;
    HWND& active = S().active[w->thread];
    if (active == hwnd) return;
    // Recorded before the messages go out, so a handler that asks GetActiveWindow already sees the
    // new window, and activating it again from a handler ends at the check above.
    old = std::exchange(active, hwnd);
  }
  if (old)
    SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(hwnd));
  SendMessageW(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(old));
}

// Leaves the thread with no active window; no other one is chosen in its place. Does nothing
// unless hwnd is the active window.
void Deactivate(HWND hwnd) {
  {
    std::lock_guard<std::mutex> lock(S().m);
    Window* w = Find(hwnd);
    if (!w) return;
    auto it = S().active.find(w->thread);
    if (it == S().active.end() || it->second != hwnd) return;
    it->second = nullptr;
  }
  SendMessageW(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
}

// A whole LONG_PTR must fit. With 16 extra bytes and an 8-byte LONG_PTR, index 8 passes (8 + 8 =
// 16) and index 9 fails.
bool CheckExtraIndex(const Window* w, int index) {
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return false;
  }
  return true;
}

}  // namespace

ATOM RegisterSystemClass(const WNDCLASSEXW& wc) { return AddClass(&wc, true); }

// The window can be destroyed between the lookup and the run, so call must look it up again by
// itself. False means it did not run.
bool RunOnWindowThread(HWND hwnd, const std::function<void()>& call) {
  DWORD owner = OwnerThreadOf(hwnd);
  if (!owner) return false;
  return SendToThread(owner, call);
}

}  // namespace zel::user

using namespace zel::user;

ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  RegisterSystemClassesOnce();
  return AddClass(lpwcx, false);
}

BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) {
  RegisterSystemClassesOnce();
  if (!lpClassName) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(S().m);
  // Platform classes are left out of the search, so a program cannot unregister them.
  WindowClass* c = FindClass(lpClassName, hInstance, false);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  // The record is freed here and c dangles afterwards. The atom entry remains.
  std::erase_if(S().classes, [&](const auto& p) { return p.get() == c; });
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx) {
  RegisterSystemClassesOnce();
  if (!lpszClass || !lpwcx) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(S().m);
  WindowClass* c = FindClass(lpszClass, hInstance, true);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // The caller's cbSize is kept across the copy, and the name returned is the caller's own pointer
  // or atom, as the stored one is null.
  UINT size = lpwcx->cbSize;
  *lpwcx = c->wc;
  lpwcx->cbSize = size;
  lpwcx->lpszClassName = lpszClass;
  return c->atom;
}

int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hWnd);
  if (!w || !lpClassName || nMaxCount <= 0) return 0;
  // Leaves room for the null and returns the length without it: "ToolbarWindow32" into a buffer of
  // 8 gives "Toolbar" and 7.
  size_t n = std::min<size_t>(w->cls->name.size(), static_cast<size_t>(nMaxCount - 1));
  std::copy_n(w->cls->name.data(), n, lpClassName);
  lpClassName[n] = 0;
  return static_cast<int>(n);
}

// Enters the window in the table first and then sends WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE,
// plus WM_SHOWWINDOW and activation if visible. It must be in the table first because SendMessageW
// finds it there. The window name is only passed on in the CREATESTRUCTW; it is not stored.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam) {
  RegisterSystemClassesOnce();
  if (!lpClassName) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  const bool child = (dwStyle & WS_CHILD) != 0;
  HWND hwnd = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowClass* cls = FindClass(lpClassName, hInstance, true);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    Window* parent = hWndParent ? Find(hWndParent) : nullptr;
    if (hWndParent && !parent) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // A child needs a parent, while a top-level window may do without and then has no owner.
    if (child && !parent) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    auto w = std::make_unique<Window>();
    hwnd = reinterpret_cast<HWND>(S().nextHandle);
    S().nextHandle += 2;
    w->hwnd = hwnd;
    w->cls = cls;
    w->thread = GetCurrentThreadId();
    w->style = dwStyle;
    w->exStyle = dwExStyle;
    if (child) {
      w->parent = hWndParent;
      w->id = reinterpret_cast<UINT_PTR>(hMenu);
      // Children of a right-to-left parent become right-to-left too, unless the parent blocks it
      // with WS_EX_NOINHERITLAYOUT.
      if (IsRtl(parent) && !(parent->exStyle & WS_EX_NOINHERITLAYOUT)) {
        w->exStyle |= WS_EX_LAYOUTRTL;
      }
    } else if (parent) {
      // An owner is a top-level window, so when a child window is passed, its root is taken.
      w->owner = RootOf(hWndParent);
    }
    // Default size is three quarters of the screen, 1440 by 810 on 1920 by 1080; a child gets 0 by
    // 0.
    int defaultCx = child ? 0 : S().screenCx * 3 / 4;
    int defaultCy = child ? 0 : S().screenCy * 3 / 4;
    int x = X == CW_USEDEFAULT ? 0 : X;
    // CW_USEDEFAULT in X decides for both coordinates and Y is then ignored; nWidth does the same
    // for nHeight.
    int y = X == CW_USEDEFAULT ? 0 : Y;
    int cx = nWidth == CW_USEDEFAULT ? defaultCx : std::max(nWidth, 0);
    int cy = nWidth == CW_USEDEFAULT ? defaultCy : std::max(nHeight, 0);
    w->rect = RECT{x, y, x + cx, y + cy};
    w->proc = cls->wc.lpfnWndProc;
    w->instance = hInstance;
    w->extra.assign(static_cast<size_t>(cls->wc.cbWndExtra), 0);
    cls->windows++;
    (child ? parent->children : S().topLevel).push_back(hwnd);
    S().windows.emplace(hwnd, std::move(w));
  }
  // Without a queue on this thread, SendToThread from other threads would fail for the new window.
  EnsureQueue();
  (void)&threadWindows;  // the thread drops what it leaves behind
  // Installed again with every window, in case something else took the seam in between.
  SetWindowTable(&kTable);

  // Carries the arguments as the caller gave them, so CW_USEDEFAULT appears here unresolved; the
  // real rectangle comes from GetClientRect and the later messages.
  CREATESTRUCTW cs{lpParam,
                   hInstance,
                   hMenu,
                   hWndParent,
                   nHeight,
                   nWidth,
                   Y,
                   X,
                   static_cast<LONG>(dwStyle),
                   lpWindowName,
                   lpClassName,
                   dwExStyle};
  // A refusal at this stage ends the window with WM_NCDESTROY alone, without WM_DESTROY. The
  // IsWindow check covers a handler that has already destroyed it.
  if (!SendMessageW(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    if (IsWindow(hwnd)) {
      SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
      FreeWindow(hwnd);
    }
    return nullptr;
  }
  // From here on a failure takes the full DestroyWindow path, so WM_DESTROY is sent as well.
  if (SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;
  // Read now and not taken from the arguments, because a WM_CREATE handler may have resized the
  // window.
  RECT client;
  GetClientRect(hwnd, &client);
  SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  {
    std::unique_lock<std::mutex> lock(S().m);
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    LONG mx = w->rect.left, my = w->rect.top;
    // The handler of WM_MOVE may call functions that take this lock, so the position is copied out
    // and the lock released first.
    lock.unlock();
    SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(mx, my));
  }
  if (dwStyle & WS_VISIBLE) {
    SendMessageW(hwnd, WM_SHOWWINDOW, TRUE, 0);
    if (!child) Activate(hwnd);
  }
  return IsWindow(hwnd) ? hwnd : nullptr;
}

// Only the owning thread may destroy a window. Owned windows go first, then this window and its
// descendants.
BOOL DestroyWindow(HWND hWnd) {
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> lock(S().m);
    Window* w = FindOrFail(hWnd);
    if (!w) return FALSE;
    if (w->thread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A handler that calls DestroyWindow for a window already on its way out gets success, and no
    // message is sent twice.
    if (w->destroying) return TRUE;
    w->destroying = true;
    for (auto& [h, other] : S().windows) {
      // Only owned windows of the same thread, as others could not be destroyed from here; those
      // lose their owner in Unlink.
      if (other->owner == hWnd && other->thread == w->thread && !other->destroying) {
        owned.push_back(h);
      }
    }
  }
  // Done from a list without the lock, since each call sends messages and changes the table.
  for (HWND h : owned) DestroyWindow(h);
  Deactivate(hWnd);

  std::vector<HWND> tree, childrenFirst;
  CollectTree(hWnd, &tree, &childrenFirst);
  {
    std::lock_guard<std::mutex> lock(S().m);
    for (HWND h : tree) {
      if (Window* w = Find(h)) {
        // Marks the descendants before any WM_DESTROY goes out, so a parent's handler that
        // destroys its children itself does not send them the message early and again later.
        w->destroying = true;
        // Clearing the top of the tree is enough, as IsWindowVisible also looks at the ancestors.
        if (h == hWnd) w->style &= ~WS_VISIBLE;
      }
    }
  }
  // WM_DESTROY goes to parents first, while the whole tree still exists. WM_NCDESTROY then goes to
  // children first, each window being freed right after it, so a parent outlives its children.
  for (HWND h : tree) SendMessageW(h, WM_DESTROY, 0, 0);
  for (HWND h : childrenFirst) {
    SendMessageW(h, WM_NCDESTROY, 0, 0);
    FreeWindow(h);
  }
  return TRUE;
}

// Stays TRUE during destruction until FreeWindow has run, so handlers of WM_DESTROY and
// WM_NCDESTROY can still use the handle.
BOOL IsWindow(HWND hWnd) {
  std::lock_guard<std::mutex> lock(S().m);
  return Find(hWnd) ? TRUE : FALSE;
}

// Must be called without the lock. A result of 0 can be the procedure's own answer or a failure;
// in the failure cases here the last error is set.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  DWORD owner = OwnerThreadOf(hWnd);
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (owner == GetCurrentThreadId()) return CallProc(hWnd, Msg, wParam, lParam);
  LRESULT result = 0;
  // Capturing by reference works because SendToThread returns only after the call has run or will
  // not run. CallProc looks the window up again on the other thread and gives 0 if it has gone
  // meanwhile.
  if (!SendToThread(owner, [&] { result = CallProc(hWnd, Msg, wParam, lParam); })) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return result;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    // Anything but a nonzero answer here makes CreateWindowExW give up, so procedures that do not
    // handle the message depend on this.
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    default:
      return 0;
  }
}

// Calls straight through on the current thread, without checking the window or switching to its
// owner.
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hWnd);
  if (!w) return 0;
  switch (nIndex) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      // One index serves both relations: the parent of a child, else the owner, which may be null.
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
      return static_cast<LONG_PTR>(w->id);
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA:
      return w->userData;
    default: {
      if (!CheckExtraIndex(w, nIndex)) return 0;
      LONG_PTR v;
      // Copied bytewise because an index need not be aligned for a LONG_PTR.
      std::copy_n(&w->extra[static_cast<size_t>(nIndex)], sizeof(v), reinterpret_cast<BYTE*>(&v));
      return v;
    }
  }
}

// Returns the previous value, where 0 may also mean failure. It only stores: no message is sent,
// and changing WS_CHILD or WS_VISIBLE here neither moves the window between lists nor activates
// it.
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hWnd);
  if (!w) return 0;
  switch (nIndex) {
    case GWLP_WNDPROC:
      // A null procedure is refused, as CallProc would then silently drop the window's messages.
      if (!dwNewLong) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      return reinterpret_cast<LONG_PTR>(
          std::exchange(w->proc, reinterpret_cast<WNDPROC>(dwNewLong)));
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(
          std::exchange(w->instance, reinterpret_cast<HINSTANCE>(dwNewLong)));
    case GWLP_HWNDPARENT: {
      // Sets the owner of a top-level window, as on Windows.
      if (w->parent) return reinterpret_cast<LONG_PTR>(w->parent);
      HWND owner = reinterpret_cast<HWND>(dwNewLong);
      // The owner is again raised to its top-level window, as in CreateWindowExW; null removes it.
      return reinterpret_cast<LONG_PTR>(std::exchange(w->owner, owner ? RootOf(owner) : nullptr));
    }
    case GWLP_ID:
      return static_cast<LONG_PTR>(std::exchange(w->id, static_cast<UINT_PTR>(dwNewLong)));
    case GWL_STYLE:
      return static_cast<LONG_PTR>(std::exchange(w->style, static_cast<DWORD>(dwNewLong)));
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(std::exchange(w->exStyle, static_cast<DWORD>(dwNewLong)));
    case GWLP_USERDATA:
      return std::exchange(w->userData, dwNewLong);
    default: {
      if (!CheckExtraIndex(w, nIndex)) return 0;
      LONG_PTR old;
      BYTE* at = &w->extra[static_cast<size_t>(nIndex)];
      std::copy_n(at, sizeof(old), reinterpret_cast<BYTE*>(&old));
      std::copy_n(reinterpret_cast<const BYTE*>(&dwNewLong), sizeof(dwNewLong), at);
      return old;
    }
  }
}

namespace {
// An atom names a property as "#" and its number.
zel::OleString PropKey(LPCWSTR name) {
  // Names are case-insensitive for ASCII letters. Atom 5 becomes "#5" and so means the same
  // property as the text "#5".
  if (!IS_INTRESOURCE(name)) return zel::AsciiLower(name);
  std::string number = std::to_string(reinterpret_cast<ULONG_PTR>(name));
  return ZT("#") + zel::OleString(number.begin(), number.end());
}
}  // namespace

BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData) {
  if (!lpString) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  zel::OleString key = PropKey(lpString);
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hWnd);
  if (!w) return FALSE;
  for (auto& [k, v] : w->props) {
    // Setting an existing name replaces its value, so a key occurs once per window. The replaced
    // handle is neither returned nor freed.
    if (k == key) {
      v = hData;
      return TRUE;
    }
  }
  w->props.emplace_back(std::move(key), hData);
  return TRUE;
}

// Null means no such window, no such property, or a property whose value is null.
HANDLE GetPropW(HWND hWnd, LPCWSTR lpString) {
  if (!lpString) return nullptr;
  zel::OleString key = PropKey(lpString);
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = Find(hWnd);
  if (!w) return nullptr;
  for (auto& [k, v] : w->props) {
    if (k == key) return v;
  }
  return nullptr;
}

// Hands the value back; freeing whatever it refers to is left to the caller.
HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString) {
  if (!lpString) return nullptr;
  zel::OleString key = PropKey(lpString);
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = Find(hWnd);
  if (!w) return nullptr;
  for (auto it = w->props.begin(); it != w->props.end(); ++it) {
    if (it->first == key) {
      HANDLE v = it->second;
      w->props.erase(it);
      return v;
    }
  }
  return nullptr;
}

// Returns whether the window was visible before, not whether the call worked.
BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  bool wasVisible = false, topLevel = false;
  {
    std::lock_guard<std::mutex> lock(S().m);
    Window* w = FindOrFail(hWnd);
    if (!w) return FALSE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    topLevel = !w->parent;
  }
  const bool show = nCmdShow != SW_HIDE;
  if (show != wasVisible) {
    // Sent before the style bit changes, so a handler still sees the old state. It may also
    // destroy the window, hence the new lookup below.
    SendMessageW(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    std::lock_guard<std::mutex> lock(S().m);
    if (Window* w = Find(hWnd)) {
      if (show) {
        w->style |= WS_VISIBLE;
      } else {
        w->style &= ~WS_VISIBLE;
      }
    }
  }
  // Runs even when the window was already hidden; Deactivate does nothing if it is not the active
  // one.
  if (!show) {
    Deactivate(hWnd);
  } else if (topLevel && nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE &&
             nCmdShow != SW_SHOWMINNOACTIVE && nCmdShow != SW_MINIMIZE) {
    Activate(hWnd);
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  bool wasDisabled = false;
  {
    std::lock_guard<std::mutex> lock(S().m);
    Window* w = FindOrFail(hWnd);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (bEnable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
    }
  }
  // True when nothing changed: a disabled window disabled again compares true with true, and no
  // WM_ENABLE is sent.
  if (wasDisabled == !bEnable) return wasDisabled ? TRUE : FALSE;
  SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

// Looks at the window's own style only; a disabled parent does not count.
BOOL IsWindowEnabled(HWND hWnd) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = Find(hWnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// The window and all its ancestors must have WS_VISIBLE; a child of a hidden parent is not
// visible.
BOOL IsWindowVisible(HWND hWnd) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = Find(hWnd);
  while (w) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) return TRUE;
    w = Find(w->parent);
  }
  return FALSE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

// There is no stacking order here, so the insert-after window is ignored.
BOOL SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags) {
  bool moved = false, sized = false;
  RECT now{};
  {
    std::lock_guard<std::mutex> lock(S().m);
    Window* w = FindOrFail(hWnd);
    if (!w) return FALSE;
    RECT r = w->rect;
    LONG width = r.right - r.left, height = r.bottom - r.top;
    if (!(uFlags & SWP_NOMOVE)) {
      moved = r.left != X || r.top != Y;
      r.left = X;
      r.top = Y;
    }
    if (!(uFlags & SWP_NOSIZE)) {
      // Negative sizes become 0 before comparing, so a window already empty gets no WM_SIZE for
      // them.
      sized = width != std::max(cx, 0) || height != std::max(cy, 0);
      width = std::max(cx, 0);
      height = std::max(cy, 0);
    }
    // The edges are rebuilt from position and size, so a move alone keeps the size: (10, 20, 110,
    // 70) moved to (30, 40) becomes (30, 40, 130, 90).
    r.right = r.left + width;
    r.bottom = r.top + height;
    w->rect = now = r;
  }
  // The new rectangle is stored before these messages, and they carry the values set by this call
  // even if a handler moves the window again.
  if (sized) {
    SendMessageW(hWnd, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(now.right - now.left, now.bottom - now.top));
  }
  if (moved) SendMessageW(hWnd, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
  if (uFlags & SWP_SHOWWINDOW) ShowWindow(hWnd, (uFlags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (uFlags & SWP_HIDEWINDOW) ShowWindow(hWnd, SW_HIDE);
  return TRUE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hWnd);
  if (!w || !lpRect) return FALSE;
  *lpRect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hWnd);
  if (!w || !lpRect) return FALSE;
  *lpRect = ScreenRectOf(w);
  return TRUE;
}

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hWnd);
  if (!w || !lpPoint) return FALSE;
  RECT r = ScreenRectOf(w);
  // Mirrored windows count x from their right edge: for a window from 100 to 500, client x 10 is
  // screen x 490.
  lpPoint->x = IsRtl(w) ? r.right - lpPoint->x : r.left + lpPoint->x;
  lpPoint->y = r.top + lpPoint->y;
  return TRUE;
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hWnd);
  if (!w || !lpPoint) return FALSE;
  RECT r = ScreenRectOf(w);
  // The inverse of ClientToScreen: in the same mirrored window, screen x 490 gives 500 - 490 = 10.
  lpPoint->x = IsRtl(w) ? r.right - lpPoint->x : lpPoint->x - r.left;
  lpPoint->y = lpPoint->y - r.top;
  return TRUE;
}

HWND GetParent(HWND hWnd) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hWnd);
  if (!w) return nullptr;
  if (w->parent) return w->parent;
  // An owner is reported only for WS_POPUP windows; GetWindow with GW_OWNER gives it regardless of
  // style.
  return (w->style & WS_POPUP) ? w->owner : nullptr;
}

// Returns the previous parent. Null can also mean the window was top-level before, so only the
// last error shows a failure. The rectangle keeps its numbers, which now count from the new
// parent, and the style is left alone.
HWND SetParent(HWND hWndChild, HWND hWndNewParent) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hWndChild);
  if (!w) return nullptr;
  Window* parent = hWndNewParent ? FindOrFail(hWndNewParent) : nullptr;
  if (hWndNewParent && !parent) return nullptr;
  // Walks up from the new parent, itself included, and refuses to put a window under itself or its
  // own descendant; such a loop would never end in RootOf or ScreenRectOf.
  for (HWND up = hWndNewParent; up; up = Find(up)->parent) {
    if (up == hWndChild) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  HWND previous = w->parent;
  std::erase(previous ? Find(previous)->children : S().topLevel, hWndChild);
  (parent ? parent->children : S().topLevel).push_back(hWndChild);
  w->parent = hWndNewParent;
  // A child has a parent and no owner, the same rule CreateWindowExW keeps.
  if (parent) w->owner = nullptr;
  return previous;
}

HWND GetWindow(HWND hWnd, UINT uCmd) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hWnd);
  if (!w) return nullptr;
  switch (uCmd) {
    case GW_OWNER:
      return w->owner;
    case GW_CHILD:
      return w->children.empty() ? nullptr : w->children.front();
    // Next in list order, which is creation order except that SetParent adds a window at the end.
    case GW_HWNDNEXT: {
      const auto& siblings = w->parent ? Find(w->parent)->children : S().topLevel;
      auto it = std::find(siblings.begin(), siblings.end(), hWnd);
      return it != siblings.end() && it + 1 != siblings.end() ? *(it + 1) : nullptr;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

HWND GetAncestor(HWND hwnd, UINT gaFlags) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  if (gaFlags == GA_PARENT) return w->parent;
  if (gaFlags == GA_ROOT) return RootOf(hwnd);
  return nullptr;
}

int GetDlgCtrlID(HWND hWnd) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hWnd);
  // The id has meaning for children only; a top-level window gives 0 even if GWLP_ID was set.
  return w && w->parent ? static_cast<int>(w->id) : 0;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hDlg);
  if (!w) return nullptr;
  // Searches direct children only, and the oldest in the list wins when ids repeat.
  for (HWND c : w->children) {
    if (Find(c)->id == static_cast<UINT_PTR>(nIDDlgItem)) return c;
  }
  return nullptr;
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hWnd);
  if (!w) return 0;
  if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(getpid());
  return w->thread;
}

HWND SetActiveWindow(HWND hWnd) {
  // Read before the change so that it can be returned afterwards.
  HWND previous = GetActiveWindow();
  if (!hWnd) {
    if (previous) Deactivate(previous);
    return previous;
  }
  // Naming a child activates its top-level window, which must belong to the calling thread.
  HWND root = GetAncestor(hWnd, GA_ROOT);
  if (!root || OwnerThreadOf(root) != GetCurrentThreadId()) {
    SetLastError(root ? ERROR_WINDOW_OF_OTHER_THREAD : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  Activate(root);
  return previous;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> lock(S().m);
  auto it = S().active.find(GetCurrentThreadId());
  return it == S().active.end() ? nullptr : it->second;
}

int GetSystemMetrics(int nIndex) {
  std::lock_guard<std::mutex> lock(S().m);
  const State& s = S();
  // A virtual screen from -1920 to 1920 gives x -1920 and width 3840; without one set, it starts
  // at 0, 0 with the main screen's size.
  RECT v = s.virtualSet ? s.virtualScreen : RECT{0, 0, s.screenCx, s.screenCy};
  switch (nIndex) {
    case SM_CXSCREEN:
      return s.screenCx;
    case SM_CYSCREEN:
      return s.screenCy;
    case SM_XVIRTUALSCREEN:
      return v.left;
    case SM_YVIRTUALSCREEN:
      return v.top;
    case SM_CXVIRTUALSCREEN:
      return v.right - v.left;
    case SM_CYVIRTUALSCREEN:
      return v.bottom - v.top;
    case SM_CMONITORS:
      return 1;
    default:
      return 0;
  }
}

HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
  auto id = reinterpret_cast<ULONG_PTR>(lpCursorName);
  // Only the predefined cursors exist. The handle is the id itself, so nothing is loaded and
  // nothing has to be freed.
  if (hInstance || !IS_INTRESOURCE(lpCursorName) || id < 32512 || id > 32651) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HCURSOR>(id);
}

// ---- Platform extension ----

BOOL ZelGetWindowState(HWND hWnd, ZEL_WINDOW_STATE* state) {
  if (!state) return FALSE;
  // Asked before taking the lock, because IsWindowVisible takes it too. This value covers the
  // ancestors, whereas s.visible is the window's own style bit.
  BOOL shown = IsWindowVisible(hWnd);
  std::lock_guard<std::mutex> lock(S().m);
  Window* w = FindOrFail(hWnd);
  if (!w) return FALSE;
  ZEL_WINDOW_STATE s{};
  s.parent = w->parent;
  s.owner = w->owner;
  s.threadId = w->thread;
  s.style = w->style;
  s.exStyle = w->exStyle;
  s.rect = w->rect;
  s.screenRect = ScreenRectOf(w);
  s.visible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
  s.shown = shown;
  s.enabled = (w->style & WS_DISABLED) ? FALSE : TRUE;
  s.id = w->id;
  // One place is left free; s was zeroed, so a name that is cut still ends in a null.
  size_t n = std::min<size_t>(w->cls->name.size(), std::size(s.className) - 1);
  std::copy_n(w->cls->name.data(), n, s.className);
  *state = s;
  return TRUE;
}

UINT ZelListWindows(HWND hWndParent, HWND* windows, UINT max) {
  std::lock_guard<std::mutex> lock(S().m);
  const std::vector<HWND>* list = &S().topLevel;
  if (hWndParent) {
    Window* p = FindOrFail(hWndParent);
    if (!p) return 0;
    list = &p->children;
  }
  // Writes at most max handles but returns the full count: with 5 windows and max 3 it writes 3
  // and returns 5. Passing a null array just counts.
  for (UINT i = 0; windows && i < max && i < list->size(); ++i) windows[i] = (*list)[i];
  return static_cast<UINT>(list->size());
}

// Affects later queries and default window sizes; existing windows are neither moved nor told. A
// null virtualScreen goes back to using the main screen.
void ZelSetScreens(int cx, int cy, const RECT* virtualScreen) {
  std::lock_guard<std::mutex> lock(S().m);
  S().screenCx = std::max(cx, 0);
  S().screenCy = std::max(cy, 0);
  S().virtualSet = virtualScreen != nullptr;
  if (virtualScreen) S().virtualScreen = *virtualScreen;
}
