// The shell's service identifiers.
#pragma once
#include <exdisp.h>

// The service under which a browser's sites hand out the browser (IServiceProvider).
inline constexpr GUID SID_SWebBrowserApp = IID_IWebBrowserApp;
inline constexpr GUID SID_SInternetExplorer = IID_IWebBrowserApp;
