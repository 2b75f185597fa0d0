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

// Platform extension for tests and the host: the boxes shown so far in this process.
WINBASEAPI UINT ZelMessageBoxCount();
// Copies of caption and text of box `index` (0-based), valid until ZelClearMessageBoxes.
WINBASEAPI BOOL ZelGetMessageBox(UINT index, LPCWSTR* caption, LPCWSTR* text);
WINBASEAPI void ZelClearMessageBoxes();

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
