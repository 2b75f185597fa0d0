// Document objects: IOleCommandTarget and the standard command ids.
#pragma once
#include <oleidl.h>

enum OLECMDF {
  OLECMDF_SUPPORTED = 0x1,
  OLECMDF_ENABLED = 0x2,
  OLECMDF_LATCHED = 0x4,
  OLECMDF_NINCHED = 0x8,
  OLECMDF_INVISIBLE = 0x10,
  OLECMDF_DEFHIDEONCTXTMENU = 0x20,
};

enum OLECMDTEXTF {
  OLECMDTEXTF_NONE = 0,
  OLECMDTEXTF_NAME = 1,
  OLECMDTEXTF_STATUS = 2,
};

enum OLECMDEXECOPT {
  OLECMDEXECOPT_DODEFAULT = 0,
  OLECMDEXECOPT_PROMPTUSER = 1,
  OLECMDEXECOPT_DONTPROMPTUSER = 2,
  OLECMDEXECOPT_SHOWHELP = 3,
};

// The standard commands this platform knows by number; others may be passed through as numbers.
enum OLECMDID {
  OLECMDID_OPEN = 1,
  OLECMDID_NEW = 2,
  OLECMDID_SAVE = 3,
  OLECMDID_PRINT = 6,
  OLECMDID_COPY = 12,
  OLECMDID_PASTE = 13,
  OLECMDID_REFRESH = 22,
  OLECMDID_STOP = 23,
  OLECMDID_SETPROGRESSTEXT = 27,
  OLECMDID_SETTITLE = 28,
  OLECMDID_ZOOM = 19,
  OLECMDID_GETZOOMRANGE = 20,
  OLECMDID_OPTICAL_ZOOM = 63,
  OLECMDID_OPTICAL_GETZOOMRANGE = 64,
};

// Window-state bits of DWebBrowserEvents2::WindowStateChanged.
enum OLECMDID_WINDOWSTATE_FLAG {
  OLECMDIDF_WINDOWSTATE_USERVISIBLE = 0x1,
  OLECMDIDF_WINDOWSTATE_ENABLED = 0x2,
  OLECMDIDF_WINDOWSTATE_USERVISIBLE_VALID = 0x10000,
  OLECMDIDF_WINDOWSTATE_ENABLED_VALID = 0x20000,
};

struct OLECMD {
  ULONG cmdID;
  DWORD cmdf;
};

struct OLECMDTEXT {
  DWORD cmdtextf;
  ULONG cwActual;
  ULONG cwBuf;
  WCHAR rgwz[1];
};

struct IOleCommandTarget : IUnknown {
  // pguidCmdGroup null is the standard group (OLECMDID); an unknown group gives
  // OLECMDERR_E_UNKNOWNGROUP, an unknown command OLECMDERR_E_NOTSUPPORTED.
  virtual HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* pguidCmdGroup, ULONG cCmds,
                                                OLECMD prgCmds[], OLECMDTEXT* pCmdText) = 0;
  virtual HRESULT STDMETHODCALLTYPE Exec(const GUID* pguidCmdGroup, DWORD nCmdID, DWORD nCmdexecopt,
                                         VARIANT* pvaIn, VARIANT* pvaOut) = 0;
};
ZEL_DEFINE_UUID(IOleCommandTarget, 0xB722BCCB, 0x4E68, 0x101B, 0xA2, 0xBC, 0x00, 0xAA, 0x00, 0x40,
                0x47, 0x70);
inline constexpr IID IID_IOleCommandTarget = __uuidof(IOleCommandTarget);
