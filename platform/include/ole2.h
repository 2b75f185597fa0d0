// OLE: containers and their embedded objects (oleidl.h).
#pragma once
#include <objbase.h>
#include <oleidl.h>

// Tells an embedded object whether it is embedded in a container (fContained TRUE) or runs on
// its own. On this platform the WebBrowser control (exdisp.h) records it; other objects are
// left as they are. S_OK, or E_INVALIDARG for a null object.
WINOLEAPI OleSetContainedObject(LPUNKNOWN pUnknown, BOOL fContained);
