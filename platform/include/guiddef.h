// GUIDs and the __uuidof stand-in. An interface names its IID once with ZEL_DEFINE_UUID;
// __uuidof(T) then yields it (types only, not expressions).
#pragma once
#include <cstring>
#include <type_traits>
#include <winnt.h>

// Compares 16-byte identifiers as raw memory, which works because the fields leave no padding, and
// maps types to identifiers at compile time through template specialisations.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
// Orders by bytes in memory, not by field value: on a little-endian machine a Data1 of 256 sorts
// before 1.
inline bool operator<(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// Left undefined, so __uuidof on a type without an identifier fails to compile.
template <class T>
struct ZelUuidOf;  // specialised once per interface or class

// T may be merely forward-declared; the caller supplies the closing semicolon.
#define ZEL_DEFINE_UUID(T, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)           \
  template <>                                                                   \
  struct ZelUuidOf<T> {                                                         \
    static constexpr GUID value = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}; \
  }
// The pointer goes first, then const, so const T* also reaches T's specialisation.
#define __uuidof(T) (ZelUuidOf<std::remove_cv_t<std::remove_pointer_t<T>>>::value)
