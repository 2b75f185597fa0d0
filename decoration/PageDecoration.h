// Decoration of a tab's documents: the add-on's style sheet, the annotation of search-result
// pages and their change sinks.
//
// The beginning of this code: the entry points that the tab wrapper calls, so far doing
// nothing. The page decoration fills them.
#pragma once
#include <oaidl.h>

class CDocumentWrapper;
class CTabPage;

// Decorates the document that browser (top-level or frame) shows at address; keeps its wrapper
// in tab.documents and sets tab.documentProcessed. True when the document was reached and its
// markup container found. Called on the tab's thread at every DocumentComplete and at every
// DownloadComplete after the page's first one.
bool ProcessDocument(CTabPage& tab, IDispatch* browser, BSTR address);

// Lets the wrapper's change log go, if it has one: the tab is about to drop the wrapper.
void ReleaseChangeLog(CDocumentWrapper& wrapper);
