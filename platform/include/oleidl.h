// OLE window interfaces: IOleWindow, the base of every interface that hands out a window.
#pragma once
#include <objbase.h>

struct IOleWindow : IUnknown {
  // The window of the object; E_INVALIDARG (or E_POINTER) when phwnd is null.
  virtual HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL fEnterMode) = 0;
};
typedef IOleWindow* LPOLEWINDOW;
ZEL_DEFINE_UUID(IOleWindow, 0x00000114, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x46);
inline constexpr IID IID_IOleWindow = __uuidof(IOleWindow);
