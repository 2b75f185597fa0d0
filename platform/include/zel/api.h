// How the platform's extensions that the add-on calls are declared: here the platform's library
// exports them; in the Windows build a small library of that build's own (platform/win32)
// defines them and is linked into the module.
#pragma once
#if defined(_WIN32)
#define ZELAPI EXTERN_C
#else
#include <winnt.h>
#define ZELAPI WINBASEAPI
#endif
