// Shell band interfaces: IDockingWindow and IDeskBand with DESKBANDINFO.
#pragma once
#include <oleidl.h>

// Lets a host show, close and resize a docked window and ask a band how it wants to be laid out. A
// band implements IDeskBand, which inherits the docking and window methods, so one vtable serves
// all three interfaces. The host passes GetBandInfo a DESKBANDINFO with dwMask set, and the band
// answers in that same structure.
struct RECT;  // defined with the windows (winuser.h)
typedef const RECT* LPCRECT;
typedef DWORD COLORREF;

struct POINTL {
  LONG x;
  LONG y;
};

struct IDockingWindow : IOleWindow {
  virtual HRESULT STDMETHODCALLTYPE ShowDW(BOOL fShow) = 0;
  virtual HRESULT STDMETHODCALLTYPE CloseDW(DWORD dwReserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeBorderDW(LPCRECT prcBorder, IUnknown* punkToolbarSite,
                                                   BOOL fReserved) = 0;
};
ZEL_DEFINE_UUID(IDockingWindow, 0x012DD920, 0x7B26, 0x11D0, 0x8C, 0xA9, 0x00, 0xA0, 0xC9, 0x2D,
                0xBF, 0xE8);
inline constexpr IID IID_IDockingWindow = __uuidof(IDockingWindow);

// Members of DESKBANDINFO that GetBandInfo is asked to fill (dwMask).
#define DBIM_MINSIZE 0x0001
#define DBIM_MAXSIZE 0x0002
#define DBIM_INTEGRAL 0x0004
#define DBIM_ACTUAL 0x0008
#define DBIM_TITLE 0x0010
#define DBIM_MODEFLAGS 0x0020
#define DBIM_BKCOLOR 0x0040

// Bits for dwModeFlags, combined with |: fixed with its own background is 0x0001 | 0x0040 =
// 0x0041. NORMAL is zero, so & cannot test for it.
#define DBIMF_NORMAL 0x0000
#define DBIMF_FIXED 0x0001
#define DBIMF_FIXEDBMP 0x0004
#define DBIMF_VARIABLEHEIGHT 0x0008
#define DBIMF_UNDELETEABLE 0x0010
#define DBIMF_DEBOSSED 0x0020
#define DBIMF_BKCOLOR 0x0040

#define DBIF_VIEWMODE_NORMAL 0x0000
#define DBIF_VIEWMODE_VERTICAL 0x0001
#define DBIF_VIEWMODE_FLOATING 0x0002
#define DBIF_VIEWMODE_TRANSPARENT 0x0004

struct DESKBANDINFO {
  DWORD dwMask;
  POINTL ptMinSize;
  POINTL ptMaxSize;
  POINTL ptIntegral;
  POINTL ptActual;
  // Stored inside the structure, so a title has room for 255 characters and the terminating null.
  WCHAR wszTitle[256];
  DWORD dwModeFlags;
  COLORREF crBkgnd;
};

struct IDeskBand : IDockingWindow {
  virtual HRESULT STDMETHODCALLTYPE GetBandInfo(DWORD dwBandID, DWORD dwViewMode,
                                                DESKBANDINFO* pdbi) = 0;
};
ZEL_DEFINE_UUID(IDeskBand, 0xEB0FE172, 0x1A3A, 0x11D0, 0x89, 0xB3, 0x00, 0xA0, 0xC9, 0x0A, 0x90,
                0xAC);
inline constexpr IID IID_IDeskBand = __uuidof(IDeskBand);
