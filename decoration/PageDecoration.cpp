#include "decoration/PageDecoration.h"

#include "browser/TabWrapper.h"
#include "decoration/DocumentWrapper.h"

bool ProcessDocument(CTabWrapper&, IDispatch*, BSTR) { return false; }

void ReleaseChangeLog(CDocumentWrapper&) {}
