// Type libraries: ITypeLib, LoadTypeLib, RegisterTypeLib, UnRegisterTypeLib. (Windows declares
// these in oaidl.h and oleauto.h; here they have a header of their own.)
//
// A type library of this platform is a text resource of type "TYPELIB", identifier 1, in a
// module (UTF-8, one declaration per line, '#' starts a comment line):
//
//   library {LIBID} 1.0 qndLumvexIELib 'qndLumvexIE 1.0 Type Library'
//   interface {IID} IZelBar dual           dual or oleautomation: registered under Interface
//   dispinterface {IID} DZelEvents         registered under Interface as well
//   coclass {CLSID} ZelBar
//
// It names the library and its types but describes no members: GetTypeInfo and
// GetTypeInfoOfGuid give TYPE_E_ELEMENTNOTFOUND, and dual interfaces are dispatched without type
// information (IDispatchImpl, atlcom.h).
#pragma once
#include <oleauto.h>

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };
enum TYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};
typedef TLIBATTR* LPTLIBATTR;

struct ITypeComp;

struct ITypeLib : IUnknown {
  virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
  // Freed with ReleaseTLibAttr.
  virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
  // index -1 is the library itself; any out pointer may be null.
  virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName,
                                                     BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                                     BSTR* pBstrHelpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal,
                                             ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                                             USHORT* pcFound) = 0;
  virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
};
typedef ITypeLib* LPTYPELIB;
ZEL_DEFINE_UUID(ITypeLib, 0x00020402, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x46);
inline constexpr IID IID_ITypeLib = __uuidof(ITypeLib);

#ifndef TYPE_E_REGISTRYACCESS
#define TYPE_E_REGISTRYACCESS ((HRESULT)0x8002801CL)
#define TYPE_E_LIBNOTREGISTERED ((HRESULT)0x8002801DL)
#define TYPE_E_INVDATAREAD ((HRESULT)0x80028018L)
#define TYPE_E_CANTLOADLIBRARY ((HRESULT)0x80029C4AL)
#endif

// The type library of the module at szFile (loaded for the call if it is not already).
// TYPE_E_CANTLOADLIBRARY when the module cannot be loaded or has no "TYPELIB" 1 resource,
// TYPE_E_INVDATAREAD when the resource does not parse.
WINOLEAPI LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);

// Writes HKCR\TypeLib\{LIBID}\<major>.<minor> (default: the doc string, else the name) with
// "<lcid>\win32" = szFullPath, FLAGS and HELPDIR (szHelpDir, else szFullPath's folder), and
// HKCR\Interface\{IID} for every dual, oleautomation or dispatch interface (its name,
// ProxyStubClsid32, and TypeLib with Version). ptlib must come from LoadTypeLib.
WINOLEAPI RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);

// Removes that version of the library and the Interface keys that point to it (the interfaces
// of the library file registered for it); the library's key goes when no version is left.
// TYPE_E_REGISTRYACCESS when the version is not registered.
WINOLEAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                            SYSKIND syskind);
