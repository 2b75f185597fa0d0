// Windows user interface: message boxes, message queues, windows. Headless on this platform.
#pragma once
#include <winbase.h>

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION 0x00000040L
#define IDOK 1
#define IDCANCEL 2

// Headless: the box is recorded (and its caption and text printed on stderr); the answer is
// IDOK.
WINBASEAPI int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

// ---- Message queues and timers ----
// Every thread gets its own queue the first time it calls one of these functions (or a window
// is made on it); a thread's queue ends with the thread, dropping what is still in it.
// Retrieval order, as on Windows: calls sent from other threads are run first, then posted
// messages in the order they were posted, then WM_QUIT once PostQuitMessage was called and no
// posted message matches, then WM_TIMER of a due timer. WM_QUIT is retrieved whatever the filter.
// Timers run on the platform clock (GetTickCount64, which ZelAdvanceClock moves); a WM_TIMER is
// made when the queue is read, never more than one per timer and read.

struct POINT {
  LONG x;
  LONG y;
};
typedef POINT* PPOINT;
typedef POINT* LPPOINT;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG* PMSG;
typedef MSG* LPMSG;

#define WM_NULL 0x0000
#define WM_QUIT 0x0012
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

#define USER_TIMER_MINIMUM 0x0000000A
#define USER_TIMER_MAXIMUM 0x7FFFFFFF

#ifndef ERROR_INVALID_THREAD_ID
#define ERROR_INVALID_THREAD_ID 1444L
#endif
#ifndef ERROR_INVALID_MSG
#define ERROR_INVALID_MSG 1002L
#endif

typedef void(CALLBACK* TIMERPROC)(HWND hwnd, UINT message, UINT_PTR idTimer, DWORD time);

// hWnd null: a thread message to the calling thread. Otherwise the message goes to the queue of
// the window's owner thread; FALSE with ERROR_INVALID_WINDOW_HANDLE when it is no window.
WINBASEAPI BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// FALSE with ERROR_INVALID_THREAD_ID when that thread has no queue (yet, or any more).
WINBASEAPI BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// hWnd null: any message of the thread; (HWND)-1: thread messages only; otherwise that window's.
// Both filter bounds 0: every message. Blocks until a message arrives; 0 for WM_QUIT, -1 (with
// ERROR_INVALID_WINDOW_HANDLE or ERROR_INVALID_PARAMETER) on a bad argument, else nonzero.
WINBASEAPI BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// Never blocks. PM_REMOVE takes the message out of the queue; PM_NOREMOVE leaves it there.
WINBASEAPI BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                             UINT wRemoveMsg);
// Headless: there is no keyboard input to translate; always FALSE.
WINBASEAPI BOOL TranslateMessage(const MSG* lpMsg);
// Calls the window procedure of lpMsg->hwnd, or the TIMERPROC of a WM_TIMER whose timer is still
// set on this thread (lParam alone calls nothing). Thread messages go nowhere (0).
WINBASEAPI LRESULT DispatchMessageW(const MSG* lpMsg);
WINBASEAPI void PostQuitMessage(int nExitCode);
// Blocks until the calling thread's queue holds something to retrieve.
WINBASEAPI BOOL WaitMessage();
// hWnd null: a thread timer of the calling thread; nIDEvent names an existing thread timer to
// reset, otherwise a new id is chosen and returned. With a window: the timer (hWnd, nIDEvent)
// is set or reset on the window's owner thread and the result is nonzero. uElapse is clamped
// to USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM. Returns 0 on failure.
WINBASEAPI UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
WINBASEAPI BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
// Process-wide ids from 0xC000 up, one per name (names compared without regard to ASCII case).
WINBASEAPI UINT RegisterWindowMessageW(LPCWSTR lpString);

#define PostMessage PostMessageW
#define PostThreadMessage PostThreadMessageW
#define GetMessage GetMessageW
#define PeekMessage PeekMessageW
#define DispatchMessage DispatchMessageW
#define RegisterWindowMessage RegisterWindowMessageW

// ---- Windows, window classes and system metrics ----
// Headless: a window is a record of its class, procedure, rectangle, styles, parent, owner and
// owner thread (the thread that created it); nothing is drawn. Any thread may read a window's
// state; DestroyWindow must run on the owner thread. A window procedure always runs on the owner
// thread: SendMessageW from another thread waits until that thread reads its queue (meanwhile
// the waiting thread runs the calls sent to its own windows, so two threads that send to each
// other do not deadlock). A window's rectangle is in its parent's client coordinates for a
// child window (WS_CHILD) and in screen coordinates otherwise. Windows have no frame here: the
// client area is the whole window. Under a parent with WS_EX_LAYOUTRTL, x runs from the
// parent's right edge to the left, as on Windows; a child window inherits WS_EX_LAYOUTRTL
// unless the parent has WS_EX_NOINHERITLAYOUT. The z-order is not kept. When a thread ends, its
// remaining windows are dropped without further messages.

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef RECT* PRECT;
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;

struct SIZE {
  LONG cx;
  LONG cy;
};
typedef SIZE* LPSIZE;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};
typedef WNDCLASSEXW* LPWNDCLASSEXW;

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};
typedef CREATESTRUCTW* LPCREATESTRUCTW;

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
typedef NMHDR* LPNMHDR;

#define MAKEINTATOM(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

#ifndef ERROR_TLW_WITH_WSCHILD
#define ERROR_TLW_WITH_WSCHILD 1406L
#endif
#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#endif
#ifndef ERROR_WINDOW_OF_OTHER_THREAD
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#endif
#ifndef ERROR_CLASS_HAS_WINDOWS
#define ERROR_CLASS_HAS_WINDOWS 1412L
#endif
#ifndef ERROR_INVALID_INDEX
#define ERROR_INVALID_INDEX 1413L
#endif

// Window messages.
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_ENABLE 0x000A
#define WM_CLOSE 0x0010
#define WM_SHOWWINDOW 0x0018
#define WM_NOTIFY 0x004E
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_COMMAND 0x0111
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define SIZE_RESTORED 0
#define MK_LBUTTON 0x0001
#define BN_CLICKED 0

// Keyboard and context-menu messages, and the virtual keys the platform's controls act on.
#ifndef WM_KEYDOWN
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#endif
#ifndef WM_CONTEXTMENU
#define WM_CONTEXTMENU 0x007B
#endif
#ifndef VK_CONTROL
#define VK_BACK 0x08
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_LEFT 0x25
#define VK_RIGHT 0x27
#define VK_F5 0x74
#endif

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_TABSTOP 0x00010000L
#define WS_GROUP 0x00020000L
#define WS_THICKFRAME 0x00040000L
#define WS_SYSMENU 0x00080000L
#define WS_HSCROLL 0x00100000L
#define WS_VSCROLL 0x00200000L
#define WS_DLGFRAME 0x00400000L
#define WS_BORDER 0x00800000L
#define WS_CAPTION 0x00C00000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_DISABLED 0x08000000L
#define WS_VISIBLE 0x10000000L
#define WS_MINIMIZE 0x20000000L
#define WS_CHILD 0x40000000L
#define WS_POPUP 0x80000000L
#define WS_OVERLAPPEDWINDOW 0x00CF0000L

#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_NOINHERITLAYOUT 0x00100000L
#define WS_EX_LAYOUTRTL 0x00400000L

// Class styles.
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_GLOBALCLASS 0x4000

#define COLOR_WINDOW 5
#define COLOR_BTNFACE 15

#define CW_USEDEFAULT ((int)0x80000000)

#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOOWNERZORDER 0x0200
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)-1)
#define HWND_NOTOPMOST ((HWND)-2)

#define GW_HWNDNEXT 2
#define GW_OWNER 4
#define GW_CHILD 5
#define GA_PARENT 1
#define GA_ROOT 2

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80

#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_HAND MAKEINTRESOURCEW(32649)

// LoadImageW flags (libloaderapi.h). LR_LOADTRANSPARENT changes a colour table entry and
// LR_DEFAULTSIZE the size of icons and cursors, so neither changes a 24-bit bitmap.
#define LR_LOADTRANSPARENT 0x00000020
#define LR_DEFAULTSIZE 0x00000040

// Class names compare without regard to ASCII case. A class belongs to the module given as
// hInstance; CreateWindowExW and GetClassInfoExW look for the class of that module first, then
// for the platform's own classes ("ToolbarWindow32"), which any module may superclass. The result
// is the class atom (0xC000 and up), 0 on failure (ERROR_CLASS_ALREADY_EXISTS when the module has
// that class already, ERROR_INVALID_PARAMETER for a bad cbSize, no procedure or no name).
WINBASEAPI ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx);
// FALSE with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
WINBASEAPI BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
// Fills lpwcx (the caller sets cbSize) and returns the atom; lpszClassName is the caller's text.
// FALSE with ERROR_CLASS_DOES_NOT_EXIST.
WINBASEAPI BOOL GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx);
WINBASEAPI int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);

// Creates the window on the calling thread and sends it WM_NCCREATE (FALSE fails the creation),
// WM_CREATE (-1 fails it; the window then gets WM_DESTROY and WM_NCDESTROY), WM_SIZE and
// WM_MOVE, and WM_SHOWWINDOW when created visible. A child window (WS_CHILD) needs a parent
// window (else ERROR_TLW_WITH_WSCHILD); hMenu is its identifier. For other windows hWndParent
// names the owner: the top-level window of the one given, as on Windows. CW_USEDEFAULT gives
// 0 for a position and 3/4 of the primary screen for a size (0 for child windows).
WINBASEAPI HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                                DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                                HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
// Destroys the windows it owns, then sends WM_DESTROY to the window and then to its children
// (parents before children), then WM_NCDESTROY to the children and at last to the window
// (children before parents); the handles are invalid afterwards. FALSE with
// ERROR_ACCESS_DENIED on another thread than the owner's.
WINBASEAPI BOOL DestroyWindow(HWND hWnd);
WINBASEAPI BOOL IsWindow(HWND hWnd);

// 0 with ERROR_INVALID_WINDOW_HANDLE for no window, or when the owner thread ends before it
// processed the message.
WINBASEAPI LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// WM_NCCREATE gives TRUE, WM_CLOSE destroys the window; everything else gives 0.
WINBASEAPI LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
WINBASEAPI LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                                   LPARAM lParam);

// GWLP_USERDATA, GWLP_WNDPROC, GWLP_ID, GWLP_HINSTANCE, GWL_STYLE, GWL_EXSTYLE, and
// non-negative byte offsets into the class's cbWndExtra bytes. The result is the previous value
// (0 on failure: ERROR_INVALID_WINDOW_HANDLE, ERROR_INVALID_INDEX). Setting GWL_STYLE changes
// visibility and enabled state with it, without messages, as on Windows.
WINBASEAPI LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
WINBASEAPI LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);

// Named properties of a window (names compare without regard to ASCII case).
WINBASEAPI BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData);
WINBASEAPI HANDLE GetPropW(HWND hWnd, LPCWSTR lpString);
WINBASEAPI HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString);

// Nonzero when the window was visible before. Sends WM_SHOWWINDOW when visibility changes;
// showing a top-level window other than with SW_SHOWNA or SW_SHOWNOACTIVATE activates it.
WINBASEAPI BOOL ShowWindow(HWND hWnd, int nCmdShow);
// Nonzero when the window was disabled before. Sends WM_ENABLE when the state changes.
WINBASEAPI BOOL EnableWindow(HWND hWnd, BOOL bEnable);
WINBASEAPI BOOL IsWindowEnabled(HWND hWnd);
// The window and every parent up to its top-level window have WS_VISIBLE.
WINBASEAPI BOOL IsWindowVisible(HWND hWnd);
// Moves and sizes the window (child: parent client coordinates; else screen); WM_MOVE and
// WM_SIZE are sent when position or size change. bRepaint has no effect headless.
WINBASEAPI BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
// SWP_NOMOVE, SWP_NOSIZE, SWP_SHOWWINDOW, SWP_HIDEWINDOW and SWP_NOACTIVATE count;
// hWndInsertAfter and the other flags are accepted and have no effect.
WINBASEAPI BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy,
                             UINT uFlags);
// (0, 0, width, height).
WINBASEAPI BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
// In screen coordinates.
WINBASEAPI BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
WINBASEAPI BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
WINBASEAPI BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
// The parent of a child window, the owner of a pop-up window (WS_POPUP), else null.
WINBASEAPI HWND GetParent(HWND hWnd);
// Moves a window under another parent (null: it becomes a top-level window), keeping its
// rectangle as it is, now in the new parent's coordinates; the styles do not change. A band
// site does this with a band's window. The previous parent; null for a window that was
// top-level, and on failure (a window cannot go under itself or one of its own descendants:
// ERROR_INVALID_PARAMETER).
WINBASEAPI HWND SetParent(HWND hWndChild, HWND hWndNewParent);
// GW_OWNER, GW_CHILD (the first child) and GW_HWNDNEXT (the next sibling in creation order).
WINBASEAPI HWND GetWindow(HWND hWnd, UINT uCmd);
// GA_PARENT and GA_ROOT.
WINBASEAPI HWND GetAncestor(HWND hwnd, UINT gaFlags);
WINBASEAPI int GetDlgCtrlID(HWND hWnd);
WINBASEAPI HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
WINBASEAPI DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);

// The active window is per thread: the top-level window shown or activated last. Activating
// sends WM_ACTIVATE with WA_INACTIVE to the window that was active and WA_ACTIVE to the new one.
// Hiding or destroying the active window leaves the thread with none.
WINBASEAPI HWND SetActiveWindow(HWND hWnd);
WINBASEAPI HWND GetActiveWindow();

// The screens of this platform: one monitor, 1920 x 1080 at (0, 0) unless the host sets another
// size (zel/windows.h); the virtual screen is that monitor's rectangle.
WINBASEAPI int GetSystemMetrics(int nIndex);

// The standard cursors only (hInstance null); nothing is drawn.
WINBASEAPI HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);

#define RegisterClassEx RegisterClassExW
#define UnregisterClass UnregisterClassW
#define GetClassInfoEx GetClassInfoExW
#define CreateWindowEx CreateWindowExW
#define SendMessage SendMessageW
#define DefWindowProc DefWindowProcW
#define CallWindowProc CallWindowProcW
#define GetWindowLongPtr GetWindowLongPtrW
#define SetWindowLongPtr SetWindowLongPtrW
#define LoadCursor LoadCursorW
#define WNDCLASSEX WNDCLASSEXW
#define CREATESTRUCT CREATESTRUCTW
