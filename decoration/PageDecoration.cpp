#include "decoration/PageDecoration.h"

#include "decoration/DocumentWrapper.h"
#include "decoration/TabPage.h"

bool ProcessDocument(CTabPage&, IDispatch*, BSTR) { return false; }

void ReleaseChangeLog(CDocumentWrapper&) {}
