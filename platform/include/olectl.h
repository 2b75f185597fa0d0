// OLE controls: the connectable-object interfaces and their result codes.
#pragma once
#include <ocidl.h>
