// IServiceProvider: an object hands out services of its container by service id.
#pragma once
#include <objbase.h>

struct IServiceProvider : IUnknown {
  // The interface riid of service guidService in *ppvObject; E_NOINTERFACE (and null) when the
  // service is unknown or does not answer riid.
  virtual HRESULT STDMETHODCALLTYPE QueryService(REFGUID guidService, REFIID riid,
                                                 void** ppvObject) = 0;

  template <class Q>
  HRESULT QueryService(REFGUID guidService, Q** pp) {
    return QueryService(guidService, __uuidof(Q), reinterpret_cast<void**>(pp));
  }
};
ZEL_DEFINE_UUID(IServiceProvider, 0x6D5140C1, 0x7436, 0x11CE, 0x80, 0x34, 0x00, 0xAA, 0x00, 0x60,
                0x09, 0xFA);
inline constexpr IID IID_IServiceProvider = __uuidof(IServiceProvider);
