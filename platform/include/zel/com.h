#pragma once
#include <objbase.h>

// Platform extension: classes the platform itself provides (such as the HTTP request object).
// The factory is kept for the life of the process.
WINOLEAPI ZelRegisterBuiltinClass(REFCLSID rclsid, LPCOLESTR progId, IClassFactory* factory);
