// Platform extension for the host and the tests: documents made from markup outside a browser,
// and a document's whole markup.
#pragma once
#include <mshtml.h>

// A document parsed from UTF-8 (or UTF-16 with a byte-order mark) markup, with url as its
// address (null: "about:blank"), belonging to the calling thread and to no browser. S_OK, or
// E_OUTOFMEMORY, or E_FAIL when the markup is refused (the limits above); *ppDocument is null
// then.
WINBASEAPI HRESULT ZelCreateHtmlDocument(const char* markup, size_t length, LPCWSTR url,
                                         IHTMLDocument2** ppDocument);
// The whole document as HTML (doctype, comments and the root element, serialised as outerHTML
// does), for the host's and tests' inspection.
WINBASEAPI HRESULT ZelGetDocumentHtml(IHTMLDocument2* document, BSTR* html);
