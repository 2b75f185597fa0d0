// Platform extension: ZEL_DEFINE_UUID(T, ...) names the GUID that __uuidof(T) gives for a type
// of the add-on's own, at namespace scope after T is declared. On Windows it is mingw-w64's
// __CRT_UUID_DECL.
#pragma once
#include <guiddef.h>
#if defined(_WIN32)
#define ZEL_DEFINE_UUID(T, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  __CRT_UUID_DECL(T, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
#endif
