// The identities of the add-on object: its interface, its class, the module's type library and
// its registry script.
#pragma once
#include <oaidl.h>
#include <zel/uuid.h>

// The add-on's own dual interface; it adds nothing to IDispatch.
struct IZelBar : IDispatch {};
ZEL_DEFINE_UUID(IZelBar, 0x5C81F2A7, 0x3D94, 0x4B6E, 0xA0, 0x1F, 0x92, 0x6D, 0x4E, 0x7B, 0x38,
                0xC5);
inline constexpr IID IID_IZelBar = __uuidof(IZelBar);

// The band's class.
class ZelBar;
ZEL_DEFINE_UUID(ZelBar, 0x5C81F2A6, 0x3D94, 0x4B6E, 0xA0, 0x1F, 0x92, 0x6D, 0x4E, 0x7B, 0x38, 0xC5);
inline constexpr CLSID CLSID_ZelBar = __uuidof(ZelBar);

// The module's type library, which describes IZelBar.
struct qndLumvexIELib;
ZEL_DEFINE_UUID(qndLumvexIELib, 0x5C81F2A8, 0x3D94, 0x4B6E, 0xA0, 0x1F, 0x92, 0x6D, 0x4E, 0x7B,
                0x38, 0xC5);
inline constexpr GUID LIBID_qndLumvexIELib = __uuidof(qndLumvexIELib);

// The module's registry script (resource "REGISTRY" 101).
constexpr UINT IDR_ZELBAR = 101;
