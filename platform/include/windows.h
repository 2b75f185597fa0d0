// The Windows header of this platform: the pieces the add-on uses.
#pragma once
#include <winnt.h>
#include <winerror.h>
#include <winbase.h>
#include <stringapiset.h>
#include <winreg.h>
#include <libloaderapi.h>
#if __has_include(<winuser.h>)
#include <winuser.h>
#endif
