#include <msxml2.h>
#include <zel/http.h>

LONG ZelLiveHttpRequestCount() { return 0; }

// Msxml2.XMLHTTP.3.0, {F5078F35-C551-11D3-89B9-0000F81FE221}, which mingw-w64's libuuid lacks.
EXTERN_C const CLSID CLSID_XMLHTTP30 = {
    0xF5078F35, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
