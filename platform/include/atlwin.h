// Small ATL stand-ins for windows: CWindow, CWindowImpl with message maps, and the window class
// declarations DECLARE_WND_CLASS, DECLARE_WND_CLASS_EX and DECLARE_WND_SUPERCLASS.
//
// A CWindowImpl object is bound to its window from the window's first message on (window
// property "ZelAtlWindow") until WM_NCDESTROY, after which m_hWnd is null again and
// OnFinalMessage runs. Messages that the message map does not handle go to the class's original
// procedure (superclasses) or to DefWindowProcW. Window classes are registered on the first
// Create, for the module whose code includes this header. Classes without a name get an
// automatic one, "ATL:" and the hexadecimal address of their class information.
#pragma once
#include <atlbase.h>
#include <windows.h>
#include <zel/locks.h>
#include <zel/text.h>

#if defined(_WIN32)
#define ZEL_ATL_HIDDEN  // a DLL's globals are its own
#else
#define ZEL_ATL_HIDDEN __attribute__((visibility("hidden")))
#endif

namespace zel::atl {
// One per module (hidden), so that its address tells which module the code belongs to.
inline char moduleAnchor ZEL_ATL_HIDDEN;
// The window object being created on this thread, until its window's first message.
inline thread_local void* creatingWindow ZEL_ATL_HIDDEN = nullptr;
inline zel::Mutex registerLock ZEL_ATL_HIDDEN;  // over every class of the module
inline constexpr const WCHAR* kWindowProperty = ZT("ZelAtlWindow");

// Looks up the module that contains moduleAnchor. The result goes into both class registration and
// window creation, and these must agree because a class without CS_GLOBALCLASS is found by its
// module.
inline HINSTANCE ModuleInstance() {
  HMODULE module = nullptr;
  // With the FROM_ADDRESS flag the name argument is read as an address, hence the cast.
  // UNCHANGED_REFCOUNT leaves the module's load count alone, so no FreeLibrary has to follow.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&moduleAnchor), &module);
  return module;
}
}  // namespace zel::atl

// A rectangle given by reference or pointer (null: the default position and size).
class _U_RECT {
 public:
  // The constructors are implicit so that Create accepts nullptr, a RECT pointer or a RECT. Only
  // the pointer is kept, so the rectangle must live until the call that uses it ends.
  _U_RECT(LPRECT lpRect) : m_lpRect(lpRect) {}
  _U_RECT(RECT& rc) : m_lpRect(&rc) {}
  LPRECT m_lpRect;
};

// Where CreateWindowExW puts a window: the rectangle's, or the default without one.
namespace zel::atl {
// Turns edges into the position and size that CreateWindowExW expects. For left 10, top 20, right
// 110 and bottom 70 it gives x 10, y 20, cx 100 and cy 50.
struct Placement {
  explicit Placement(const _U_RECT& rect) {
    // Without a rectangle all four values keep CW_USEDEFAULT from their initialisers.
    if (!rect.m_lpRect) return;
    x = rect.m_lpRect->left;
    y = rect.m_lpRect->top;
    cx = rect.m_lpRect->right - rect.m_lpRect->left;
    cy = rect.m_lpRect->bottom - rect.m_lpRect->top;
  }
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT, cx = CW_USEDEFAULT, cy = CW_USEDEFAULT;
};
}  // namespace zel::atl

// A child window identifier or a menu.
class _U_MENUorID {
 public:
  _U_MENUorID(HMENU hMenu) : m_hMenu(hMenu) {}
  // CreateWindowExW takes a child's identifier in its menu argument, so the number is widened to
  // pointer size and stored as a handle: 100 becomes the handle value 0x64. The default arguments
  // below are written 0U because a plain 0 would fit both constructors equally well and not
  // compile.
  _U_MENUorID(UINT nID) : m_hMenu(reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID))) {}
  HMENU m_hMenu;
};

// A window handle with the usual calls; it owns nothing.
class CWindow {
 public:
  HWND m_hWnd = nullptr;

  CWindow(HWND hWnd = nullptr) : m_hWnd(hWnd) {}
  // Lets the object be passed directly to Win32 functions that take an HWND.
  operator HWND() const { return m_hWnd; }
  // Replaces the stored handle without destroying or otherwise touching the window held before.
  void Attach(HWND hWnd) { m_hWnd = hWnd; }
  // Gives up the handle and leaves null behind; the window itself goes on existing.
  HWND Detach() { return std::exchange(m_hWnd, nullptr); }

  // Creates a window of an already registered class, given by name. The result overwrites m_hWnd
  // even on failure, when it becomes null. CWindowImpl has a different Create that hides this one
  // and binds the object as well.
  HWND Create(LPCWSTR lpstrWndClass, HWND hWndParent, _U_RECT rect = nullptr,
              LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0, DWORD dwExStyle = 0,
              _U_MENUorID MenuOrID = 0U, LPVOID lpCreateParam = nullptr) {
    zel::atl::Placement at(rect);
    m_hWnd =
        ::CreateWindowExW(dwExStyle, lpstrWndClass, szWindowName, dwStyle, at.x, at.y, at.cx, at.cy,
                          hWndParent, MenuOrID.m_hMenu, zel::atl::ModuleInstance(), lpCreateParam);
    return m_hWnd;
  }
  BOOL DestroyWindow() {
    // On failure the handle is kept, since the window still exists or was not this thread's to
    // destroy.
    if (!::DestroyWindow(m_hWnd)) return FALSE;
    m_hWnd = nullptr;
    return TRUE;
  }

  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  // Returns only after the window's procedure has dealt with the message, so pointers to local
  // data may be passed.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  // Only queues the message and returns at once. Data that the parameters point to must stay alive
  // until the message is processed.
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }
  // As in Win32, the result tells whether the window was visible before, not whether the call
  // succeeded. EnableWindow likewise returns whether the window was disabled before.
  BOOL ShowWindow(int nCmdShow) const { return ::ShowWindow(m_hWnd, nCmdShow); }
  BOOL EnableWindow(BOOL bEnable = TRUE) const { return ::EnableWindow(m_hWnd, bEnable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE) const {
    return ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
  }
  // Converts edges to a size: left 5 and right 25 give a width of 20. The pointer is read without
  // a check and must not be null.
  BOOL MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE) const {
    return ::MoveWindow(m_hWnd, lpRect->left, lpRect->top, lpRect->right - lpRect->left,
                        lpRect->bottom - lpRect->top, bRepaint);
  }
  BOOL SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) const {
    return ::SetWindowPos(m_hWnd, hWndInsertAfter, x, y, cx, cy, nFlags);
  }
  // The client rectangle starts at 0,0, whereas GetWindowRect gives screen coordinates.
  // ClientToScreen and ScreenToClient convert a point in place between the two systems.
  BOOL GetClientRect(LPRECT lpRect) const { return ::GetClientRect(m_hWnd, lpRect); }
  BOOL GetWindowRect(LPRECT lpRect) const { return ::GetWindowRect(m_hWnd, lpRect); }
  BOOL ClientToScreen(LPPOINT lpPoint) const { return ::ClientToScreen(m_hWnd, lpPoint); }
  BOOL ScreenToClient(LPPOINT lpPoint) const { return ::ScreenToClient(m_hWnd, lpPoint); }
  HWND GetParent() const { return ::GetParent(m_hWnd); }
  HWND GetDlgItem(int nID) const { return ::GetDlgItem(m_hWnd, nID); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  // Styles are 32-bit values, so narrowing the pointer-sized result to DWORD loses nothing on
  // 64-bit systems.
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)); }
  LONG_PTR GetWindowLongPtr(int nIndex) const { return ::GetWindowLongPtrW(m_hWnd, nIndex); }
  // A procedure installed through GWLP_WNDPROC on a CWindowImpl window has to pass messages on to
  // the previous one. Otherwise the message map is bypassed and WM_NCDESTROY no longer unbinds the
  // object.
  LONG_PTR SetWindowLongPtr(int nIndex, LONG_PTR dwNewLong) const {
    return ::SetWindowLongPtrW(m_hWnd, nIndex, dwNewLong);
  }
};

// The default styles of a window class's windows, used when Create is given none.
template <DWORD t_dwStyle = 0, DWORD t_dwExStyle = 0>
class CWinTraits {
 public:
  // A given style replaces the default completely; the two are not combined. Since 0 stands for
  // "none given", a caller cannot ask for a style of 0 when the default is something else.
  static DWORD GetWndStyle(DWORD dwStyle) { return dwStyle == 0 ? t_dwStyle : dwStyle; }
  static DWORD GetWndExStyle(DWORD dwExStyle) { return dwExStyle == 0 ? t_dwExStyle : dwExStyle; }
};
typedef CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0> CControlWinTraits;
typedef CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0> CFrameWinTraits;
// With both defaults 0, the caller's styles pass through unchanged, including 0.
typedef CWinTraits<0, 0> CNullTraits;

// What a window class is registered with; a superclass names the class it copies.
struct CWndClassInfo {
  WNDCLASSEXW m_wc;
  LPCWSTR m_lpszOrigName;
  // The original class's procedure, for a superclass.
  WNDPROC pWndProc ZEL_GUARDED_BY(zel::atl::registerLock);
  LPCWSTR m_lpszCursorID;
  BOOL m_bSystemCursor;
  ATOM m_atom ZEL_GUARDED_BY(zel::atl::registerLock);
  WCHAR m_szAutoName[5 + sizeof(void*) * 2 + 1];

  // Registers the class once; for a superclass, *pProc becomes the original procedure.
  ATOM Register(WNDPROC* pProc) {
    zel::MutexLock lock(zel::atl::registerLock);
    if (m_atom) {
      if (m_lpszOrigName) *pProc = pWndProc;
      return m_atom;
    }
    HINSTANCE module = zel::atl::ModuleInstance();
    WNDCLASSEXW wc = m_wc;
    if (!wc.lpszClassName) wc.lpszClassName = AutoName();
    if (m_lpszOrigName) {
      WNDCLASSEXW orig{};
      orig.cbSize = sizeof(orig);
      if (!::GetClassInfoExW(nullptr, m_lpszOrigName, &orig) &&
          !::GetClassInfoExW(module, m_lpszOrigName, &orig)) {
        return 0;
      }
      pWndProc = orig.lpfnWndProc;
      orig.lpszClassName = wc.lpszClassName;
      orig.lpfnWndProc = wc.lpfnWndProc;
      orig.style &= ~CS_GLOBALCLASS;
      wc = orig;
    } else if (m_lpszCursorID) {
      wc.hCursor = ::LoadCursorW(m_bSystemCursor ? nullptr : module, m_lpszCursorID);
    }
    wc.hInstance = module;
    m_atom = ::RegisterClassExW(&wc);
    if (!m_atom && ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
      WNDCLASSEXW existing{};
      existing.cbSize = sizeof(existing);
      m_atom = static_cast<ATOM>(::GetClassInfoExW(module, wc.lpszClassName, &existing));
    }
    if (m_atom && m_lpszOrigName) *pProc = pWndProc;
    return m_atom;
  }

 private:
  // Writes the address with leading zeros, highest digit first: 0x1A2B gives
  // "ATL:0000000000001A2B" with 8-byte pointers. Class information objects that exist together
  // have different addresses, so their names differ too. Register calls this with the lock held.
  LPCWSTR AutoName() {
    static constexpr char digits[] = "0123456789ABCDEF";
    auto address = reinterpret_cast<uintptr_t>(this);
    WCHAR* out = m_szAutoName;
    for (const char* p = "ATL:"; *p; ++p) *out++ = static_cast<WCHAR>(*p);
    // Starts at the topmost group of four bits, a shift of 60 for 8-byte pointers, and steps down
    // to 0.
    for (int shift = static_cast<int>(sizeof(void*) * 8) - 4; shift >= 0; shift -= 4) {
      *out++ = static_cast<WCHAR>(digits[(address >> shift) & 0xF]);
    }
    *out = 0;
    return m_szAutoName;
  }
};

// Anything with a message map.
class CMessageMap {
 public:
  virtual ~CMessageMap() = default;
  // Returns TRUE when the message is finished and lResult holds the answer. FALSE makes WindowProc
  // ask the default procedure, whose result then replaces lResult.
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                    LRESULT& lResult, DWORD dwMsgMapID) = 0;
};

// Connects a window to the C++ object that serves it. Create leaves the object in creatingWindow,
// StartWindowProc picks it up and stores it with the window, and WindowProc sends each message to
// the message map and then, if needed, to DefWindowProc. TBase has to supply m_hWnd.
template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public TBase, public CMessageMap {
 public:
  // Holds DefWindowProcW for ordinary classes; for superclasses, Register replaces it with the
  // original procedure.
  WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;

  // Forwarded so that Create can call it through the derived class, which may declare its own
  // version to adjust the styles.
  static DWORD GetWndStyle(DWORD dwStyle) { return TWinTraits::GetWndStyle(dwStyle); }
  static DWORD GetWndExStyle(DWORD dwExStyle) { return TWinTraits::GetWndExStyle(dwExStyle); }

  // The procedure of the class: binds the object being created to its window, then serves it.
  static LRESULT CALLBACK StartWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // The pointer is taken and cleared in one step, so a handler may create further windows on
    // this thread while this one is still being created. The cast is exact because Create stored a
    // pointer of this same type.
    auto* self = static_cast<CWindowImplBaseT*>(std::exchange(zel::atl::creatingWindow, nullptr));
    // A window of this class that was not made through Create has no object and gets default
    // handling.
    if (!self) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    self->m_hWnd = hWnd;
    ::SetPropW(hWnd, zel::atl::kWindowProperty, self);
    ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
    // The first message is passed on as well, so the message map sees it too.
    return WindowProc(hWnd, uMsg, wParam, lParam);
  }

  static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CWindowImplBaseT*>(::GetPropW(hWnd, zel::atl::kWindowProperty));
    // Messages that arrive after WM_NCDESTROY has removed the property end here.
    if (!self) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    LRESULT result = 0;
    BOOL handled = self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, 0);
    // This runs before the unbinding below because DefWindowProc uses m_hWnd, which must still be
    // valid for WM_NCDESTROY.
    if (!handled) result = self->DefWindowProc(uMsg, wParam, lParam);
    if (uMsg == WM_NCDESTROY) {
      ::RemovePropW(hWnd, zel::atl::kWindowProperty);
      self->m_hWnd = nullptr;
      // Comes last because the object may be gone afterwards; only the local result is used from
      // here on.
      self->OnFinalMessage(hWnd);
    }
    return result;
  }

  // Handlers can call this themselves to run the default processing before or after their own
  // work. For a superclass that is the original control's behaviour.
  LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::CallWindowProcW(m_pfnSuperWindowProc, this->m_hWnd, uMsg, wParam, lParam);
  }

  // After the window's last message; the object may delete itself here.
  virtual void OnFinalMessage(HWND) {}

  HWND Create(HWND hWndParent, _U_RECT rect, LPCWSTR szWindowName, DWORD dwStyle, DWORD dwExStyle,
              _U_MENUorID MenuOrID, ATOM atom, LPVOID lpCreateParam) {
    // An object serves one window at a time, so a second Create fails while the first window
    // exists. It can be used again once WM_NCDESTROY has cleared m_hWnd. A zero atom means
    // registration failed.
    if (this->m_hWnd || !atom) return nullptr;
    zel::atl::Placement at(rect);
    // Must be set before CreateWindowExW, which sends the first messages before it returns. m_hWnd
    // is therefore already set when the creation handlers run.
    zel::atl::creatingWindow = this;
    HWND hWnd = ::CreateWindowExW(dwExStyle, MAKEINTATOM(atom), szWindowName, dwStyle, at.x, at.y,
                                  at.cx, at.cy, hWndParent, MenuOrID.m_hMenu,
                                  zel::atl::ModuleInstance(), lpCreateParam);
    // If creation fails before any message arrives, the pointer is still set and would bind this
    // object to the next window created on the thread. The comparison does not access the object,
    // which may have deleted itself if creation failed later.
    if (zel::atl::creatingWindow == this) zel::atl::creatingWindow = nullptr;
    return hWnd;
  }
};

// T is the deriving class itself. It supplies GetWndClassInfo, usually through one of the
// DECLARE_WND macros, and Create calls it and the style functions through T without virtual calls.
template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {
 public:
  using Base = CWindowImplBaseT<TBase, TWinTraits>;

  HWND Create(HWND hWndParent, _U_RECT rect = nullptr, LPCWSTR szWindowName = nullptr,
              DWORD dwStyle = 0, DWORD dwExStyle = 0, _U_MENUorID MenuOrID = 0U,
              LPVOID lpCreateParam = nullptr) {
    // Registration comes first because it also sets the procedure that unhandled messages need
    // during creation. On failure the atom is 0 and Base::Create returns null.
    ATOM atom = T::GetWndClassInfo().Register(&this->m_pfnSuperWindowProc);
    return Base::Create(hWndParent, rect, szWindowName, T::GetWndStyle(dwStyle),
                        T::GetWndExStyle(dwExStyle), MenuOrID, atom, lpCreateParam);
  }
};

// The static object gives each class one record, which holds the atom between calls and whose
// address supplies the automatic name when WndClassName is null. Win32 expects a system colour
// plus one as a brush: COLOR_WINDOW, 5, is stored as 6, and a bkgnd of -1 gives a null brush, so
// the background is not erased.
#define DECLARE_WND_CLASS_EX(WndClassName, style, bkgnd)                                     \
  static CWndClassInfo& GetWndClassInfo() {                                                  \
    static CWndClassInfo wc = {                                                              \
        {sizeof(WNDCLASSEXW), style, StartWindowProc, 0, 0, nullptr, nullptr, nullptr,       \
         reinterpret_cast<HBRUSH>(static_cast<INT_PTR>((bkgnd) + 1)), nullptr, WndClassName, \
         nullptr},                                                                           \
        nullptr,                                                                             \
        nullptr,                                                                             \
        IDC_ARROW,                                                                           \
        TRUE,                                                                                \
        0,                                                                                   \
        {}};                                                                                 \
    return wc;                                                                               \
  }
// The styles redraw the whole window when its width or height changes, and CS_DBLCLKS is needed to
// receive double-click messages.
#define DECLARE_WND_CLASS(WndClassName) \
  DECLARE_WND_CLASS_EX(WndClassName, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)
// Only the name and StartWindowProc of this structure are used; Register takes the rest from the
// original class, so the zero style and null brush have no effect.
#define DECLARE_WND_SUPERCLASS(WndClassName, OrigWndClassName)                                   \
  static CWndClassInfo& GetWndClassInfo() {                                                      \
    static CWndClassInfo wc = {{sizeof(WNDCLASSEXW), 0, StartWindowProc, 0, 0, nullptr, nullptr, \
                                nullptr, nullptr, nullptr, WndClassName, nullptr},               \
                               OrigWndClassName,                                                 \
                               nullptr,                                                          \
                               nullptr,                                                          \
                               TRUE,                                                             \
                               0,                                                                \
                               {}};                                                              \
    return wc;                                                                                   \
  }

// ---- Message maps ----
// Handlers: MESSAGE_HANDLER  LRESULT f(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
//           COMMAND_*        LRESULT f(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled)
//           NOTIFY_*         LRESULT f(int idCtrl, LPNMHDR pnmh, BOOL& bHandled)
// bHandled is TRUE on entry; a handler that sets it to FALSE lets the map go on.
#define BEGIN_MSG_MAP(theClass)                                                                   \
 public:                                                                                          \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, \
                            DWORD dwMsgMapID = 0) {                                               \
    BOOL bHandled = TRUE;                                                                         \
    (void)hWnd;                                                                                   \
    (void)uMsg;                                                                                   \
    (void)wParam;                                                                                 \
    (void)lParam;                                                                                 \
    (void)lResult;                                                                                \
    (void)bHandled;                                                                               \
    switch (dwMsgMapID) {                                                                         \
      case 0:

// Entries are tried in order. bHandled is set again each time because an earlier handler may have
// left it FALSE. A handler that declines has already written lResult, but a later handler or the
// default procedure overwrites it.
#define ZEL_ATL_HANDLE(condition, call) \
  if (condition) {                      \
    bHandled = TRUE;                    \
    lResult = call;                     \
    if (bHandled) return TRUE;          \
  }

#define MESSAGE_HANDLER(msg, func) \
  ZEL_ATL_HANDLE(uMsg == (msg), func(uMsg, wParam, lParam, bHandled))
// Both ends belong to the range: 0x201 to 0x203 matches three messages.
#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func) \
  ZEL_ATL_HANDLE(uMsg >= (msgFirst) && uMsg <= (msgLast), func(uMsg, wParam, lParam, bHandled))
// The low word of wParam is the identifier and the high word the notification code, so 0x00010064
// matches id 100 with code 1. For menus and accelerators lParam is 0 and the handler gets a null
// hWndCtl.
#define COMMAND_HANDLER(id, code, func)                                                    \
  ZEL_ATL_HANDLE(uMsg == WM_COMMAND && (id) == LOWORD(wParam) && (code) == HIWORD(wParam), \
                 func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled))
// Matches whatever the notification code, so a more specific COMMAND_HANDLER for the same id has
// to stand before it.
#define COMMAND_ID_HANDLER(id, func)                           \
  ZEL_ATL_HANDLE(uMsg == WM_COMMAND && (id) == LOWORD(wParam), \
                 func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled))
// Matches the code from any control; the handler tells them apart by wID or hWndCtl.
#define COMMAND_CODE_HANDLER(code, func)                         \
  ZEL_ATL_HANDLE(uMsg == WM_COMMAND && (code) == HIWORD(wParam), \
                 func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled))
// The message is tested first because lParam points to an NMHDR only for WM_NOTIFY. The match uses
// idFrom from that header, while the handler's idCtrl comes from wParam.
#define NOTIFY_HANDLER(id, cd, func)                                                       \
  ZEL_ATL_HANDLE(uMsg == WM_NOTIFY && (id) == reinterpret_cast<LPNMHDR>(lParam)->idFrom && \
                     (cd) == reinterpret_cast<LPNMHDR>(lParam)->code,                      \
                 func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled))
#define NOTIFY_ID_HANDLER(id, func)                                                      \
  ZEL_ATL_HANDLE(uMsg == WM_NOTIFY && (id) == reinterpret_cast<LPNMHDR>(lParam)->idFrom, \
                 func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled))
#define NOTIFY_CODE_HANDLER(cd, func)                                                  \
  ZEL_ATL_HANDLE(uMsg == WM_NOTIFY && (cd) == reinterpret_cast<LPNMHDR>(lParam)->code, \
                 func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled))
// Naming the class makes this a non-virtual call, so the base class's own map runs instead of the
// overriding one, which would call itself without end. If that map does not finish the message,
// the next entry is tried.
#define CHAIN_MSG_MAP(theChainClass)                                                              \
  {                                                                                               \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0)) return TRUE; \
  }
// Offers the message to another object's map, with the handle of this window rather than one of
// the member's own.
#define CHAIN_MSG_MAP_MEMBER(theChainMember)                                           \
  {                                                                                    \
    if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0)) \
      return TRUE;                                                                     \
  }
// Closes the switch and the function opened by BEGIN_MSG_MAP. A message that no entry finished, or
// a map number other than 0, gives FALSE.
#define END_MSG_MAP() \
  break;              \
  default:            \
    break;            \
    }                 \
    return FALSE;     \
    }
