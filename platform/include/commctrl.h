// Common controls: image lists and the toolbar control "ToolbarWindow32", with its tooltips.
// Headless, like the windows (winuser.h): nothing is drawn, the state is kept and reported.
#pragma once
#include <wingdi.h>
#include <winuser.h>

typedef DWORD COLORREF;
#ifndef RGB
#define RGB(r, g, b) \
  ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))
#endif
#define CLR_NONE 0xFFFFFFFFL
#define CLR_DEFAULT 0xFF000000L

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
#define ICC_BAR_CLASSES 0x00000004
// The controls are always there; TRUE.
WINBASEAPI BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

// ---- Image lists ----
// An image list holds images of one size, each with its mask (which pixels are transparent).
// Any thread may use one; a destroyed or unknown handle fails.
struct _IMAGELIST;
typedef _IMAGELIST* HIMAGELIST;

#define ILC_MASK 0x00000001
#define ILC_COLOR 0x00000000
#define ILC_COLORDDB 0x000000FE
#define ILC_COLOR4 0x00000004
#define ILC_COLOR8 0x00000008
#define ILC_COLOR16 0x00000010
#define ILC_COLOR24 0x00000018
#define ILC_COLOR32 0x00000020

// cx and cy above 0; cInitial and cGrow only reserve room. Null with ERROR_INVALID_PARAMETER.
WINBASEAPI HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow);
WINBASEAPI BOOL ImageList_Destroy(HIMAGELIST himl);
WINBASEAPI int ImageList_GetImageCount(HIMAGELIST himl);
WINBASEAPI BOOL ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy);
// Adds the images of a 24-bit bitmap, cut from left to right in pieces of the list's width (at
// least one whole piece; the top rows of the list's height are used). Pixels of colour crMask
// are transparent when the list has ILC_MASK, and are turned black in hbmImage, as on Windows.
// The bitmap stays the caller's. The index of the first new image, -1 on failure.
WINBASEAPI int ImageList_AddMasked(HIMAGELIST himl, HBITMAP hbmImage, COLORREF crMask);

// ---- The toolbar control ----
#define TOOLBARCLASSNAMEW u"ToolbarWindow32"

// Common control styles.
#define CCS_TOP 0x00000001L
#define CCS_NOMOVEY 0x00000002L
#define CCS_BOTTOM 0x00000003L
#define CCS_NORESIZE 0x00000004L
#define CCS_NOPARENTALIGN 0x00000008L
#define CCS_ADJUSTABLE 0x00000020L
#define CCS_NODIVIDER 0x00000040L

// Toolbar styles.
#define TBSTYLE_TOOLTIPS 0x0100
#define TBSTYLE_WRAPABLE 0x0200
#define TBSTYLE_ALTDRAG 0x0400
#define TBSTYLE_FLAT 0x0800
#define TBSTYLE_LIST 0x1000
#define TBSTYLE_CUSTOMERASE 0x2000
#define TBSTYLE_REGISTERDROP 0x4000
#define TBSTYLE_TRANSPARENT 0x8000

// Button styles and states.
#define BTNS_BUTTON 0x00
#define BTNS_SEP 0x01
#define BTNS_CHECK 0x02
#define BTNS_GROUP 0x04
#define BTNS_CHECKGROUP (BTNS_GROUP | BTNS_CHECK)
#define BTNS_DROPDOWN 0x08
#define BTNS_AUTOSIZE 0x10
#define BTNS_NOPREFIX 0x20
#define BTNS_SHOWTEXT 0x40
#define BTNS_WHOLEDROPDOWN 0x80
#define TBSTYLE_BUTTON BTNS_BUTTON
#define TBSTYLE_SEP BTNS_SEP
#define TBSTYLE_AUTOSIZE BTNS_AUTOSIZE

#define TBSTATE_CHECKED 0x01
#define TBSTATE_PRESSED 0x02
#define TBSTATE_ENABLED 0x04
#define TBSTATE_HIDDEN 0x08
#define TBSTATE_INDETERMINATE 0x10
#define TBSTATE_WRAP 0x20
#define TBSTATE_ELLIPSES 0x40
#define TBSTATE_MARKED 0x80

#define I_IMAGENONE (-2)

struct TBBUTTON {
  int iBitmap;
  int idCommand;
  BYTE fsState;
  BYTE fsStyle;
  BYTE bReserved[6];
  DWORD_PTR dwData;
  INT_PTR iString;
};
typedef TBBUTTON* LPTBBUTTON;
typedef const TBBUTTON* LPCTBBUTTON;

// Toolbar messages. Buttons are addressed by command identifier or by index, as on Windows.
// Separators are 8 pixels wide (or iBitmap pixels when that is positive); other buttons are the
// button size wide, which is the image list's image size plus 7 x 6 until TB_SETBUTTONSIZE sets
// one. Buttons are laid out left to right from the indent, and wrap to a new row with
// TBSTYLE_WRAPABLE when they would pass the toolbar's right edge.
#define TB_ENABLEBUTTON (WM_USER + 1)       // id, LOWORD(lParam) enable; TRUE when found
#define TB_CHECKBUTTON (WM_USER + 2)        // id, LOWORD(lParam) check
#define TB_PRESSBUTTON (WM_USER + 3)        // id, LOWORD(lParam) press
#define TB_HIDEBUTTON (WM_USER + 4)         // id, LOWORD(lParam) hide
#define TB_ISBUTTONENABLED (WM_USER + 9)    // id; nonzero when enabled
#define TB_ISBUTTONCHECKED (WM_USER + 10)   // id
#define TB_ISBUTTONPRESSED (WM_USER + 11)   // id
#define TB_ISBUTTONHIDDEN (WM_USER + 12)    // id
#define TB_SETSTATE (WM_USER + 17)          // id, LOWORD(lParam) state
#define TB_GETSTATE (WM_USER + 18)          // id; the state, -1 when not found
#define TB_DELETEBUTTON (WM_USER + 22)      // index
#define TB_GETBUTTON (WM_USER + 23)         // index, TBBUTTON*
#define TB_BUTTONCOUNT (WM_USER + 24)       // the number of buttons
#define TB_COMMANDTOINDEX (WM_USER + 25)    // id; the index, -1 when not found
#define TB_GETITEMRECT (WM_USER + 29)       // index, RECT* in client coordinates
#define TB_BUTTONSTRUCTSIZE (WM_USER + 30)  // sizeof(TBBUTTON)
#define TB_SETBUTTONSIZE (WM_USER + 31)     // 0, MAKELONG(cx, cy)
#define TB_AUTOSIZE (WM_USER + 33)          // fit the toolbar to its buttons (below)
#define TB_SETPARENT (WM_USER + 37)         // the window that gets WM_COMMAND and WM_NOTIFY
#define TB_CHANGEBITMAP (WM_USER + 43)      // id, LOWORD(lParam) image index
#define TB_GETBITMAP (WM_USER + 44)         // id; the image index, -1 when not found
#define TB_SETINDENT (WM_USER + 47)         // indent in pixels
#define TB_SETIMAGELIST (WM_USER + 48)      // 0, HIMAGELIST (stays the caller's); the previous
#define TB_GETIMAGELIST (WM_USER + 49)
#define TB_GETRECT (WM_USER + 51)  // id, RECT*
#define TB_SETSTYLE (WM_USER + 56)
#define TB_GETSTYLE (WM_USER + 57)
#define TB_GETBUTTONSIZE (WM_USER + 58)  // MAKELONG(cx, cy)
#define TB_SETMAXTEXTROWS (WM_USER + 60)
#define TB_GETTEXTROWS (WM_USER + 61)
#define TB_INSERTBUTTONW (WM_USER + 67)  // index (past the end: append), TBBUTTON*
#define TB_ADDBUTTONSW (WM_USER + 68)    // count, TBBUTTON array
#define TB_SETEXTENDEDSTYLE (WM_USER + 84)
#define TB_GETEXTENDEDSTYLE (WM_USER + 85)
#define TB_INSERTBUTTON TB_INSERTBUTTONW
#define TB_ADDBUTTONS TB_ADDBUTTONSW
// TB_AUTOSIZE: without CCS_NORESIZE the toolbar takes the height of its rows of buttons, and
// without CCS_NOPARENTALIGN also the width of its parent's client area, at the top (CCS_TOP) or
// bottom (CCS_BOTTOM) of it. With both styles it stays as it is.

// A click on an enabled button (a press and release of the left button over it, zel/windows.h)
// sends WM_COMMAND with MAKEWPARAM(id, BN_CLICKED) and the toolbar's handle to the toolbar's
// parent. With TBSTYLE_TOOLTIPS, the tooltip of a button comes from the parent: WM_NOTIFY with
// TTN_GETDISPINFOW, idFrom the button's id and hwndFrom the toolbar (there is no separate
// tooltip window headless). The parent answers in lpszText (a text that stays valid until the
// next request, or MAKEINTRESOURCEW(id) of a string of the module in hinst) or in szText.

// ---- Tooltips ----
#define TTN_FIRST (0U - 520U)
#define TTN_GETDISPINFOW (TTN_FIRST - 10)
#define TTN_NEEDTEXTW TTN_GETDISPINFOW
#define TTF_IDISHWND 0x0001
#define LPSTR_TEXTCALLBACKW ((LPWSTR)-1L)

struct NMTTDISPINFOW {
  NMHDR hdr;
  LPWSTR lpszText;
  WCHAR szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
};
typedef NMTTDISPINFOW* LPNMTTDISPINFOW;
typedef NMTTDISPINFOW TOOLTIPTEXTW;
typedef NMTTDISPINFOW* LPTOOLTIPTEXTW;
