// Decoration of a tab's documents: the add-on's style sheet in every web document and, on pages
// that match a search rule, rating icons beside the result links, the hover card in the
// top-level page and a change sink that repeats the work when the page changes itself.
//
// Threads: the tab's user-interface thread.
#pragma once
#include <atlbase.h>
#include <mshtml.h>
#include <oaidl.h>
#include <zel/text.h>

#include <string_view>

class CDocumentWrapper;
class CTabPage;

// A browser is top-level when it answers IWebBrowser2 and its parent is missing or no HTML
// document (a frame's parent is the document that holds it).
bool IsTopLevelBrowser(IDispatch* browser);

// Decorates the document that browser (top-level or frame) shows at address; keeps its wrapper
// in tab.documents and sets tab.documentProcessed. True when the document was reached and its
// markup container found. Called at every DocumentComplete and at every DownloadComplete after
// the page's first one.
bool ProcessDocument(CTabPage& tab, IDispatch* browser, BSTR address);

// Lets the wrapper's change log go, if it has one: the tab is about to drop the wrapper.
void ReleaseChangeLog(CDocumentWrapper& wrapper);

// Adds the hover card and its script to a web document unless the card is there; true when it
// is there afterwards. wrapper is the document's (unused beyond that it exists).
bool InjectHoverCard(IHTMLDocument2* document, CDocumentWrapper* wrapper);

// Inserts html after the last child element of the body ("afterEnd"); nothing when the body or
// its children cannot be reached or it has no child element. The warnings insert this way too.
// Returns the first element that went in (null when none did), taken before any script of the
// page can run.
CComPtr<IHTMLElement> AppendToBody(IHTMLDocument2* document, zel::OleStringView html);
