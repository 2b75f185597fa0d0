// Platform extension: what the request objects of the process are doing, for the tests and the
// browser.
#pragma once
#include <msxml2.h>

// Platform extension for tests: the number of request objects alive in this process.
WINBASEAPI LONG ZelLiveHttpRequestCount();

// Platform extension for the browser's idle test: the asynchronous requests sent on thread
// threadId whose readyState 4 has not yet been reported to their handler (a request whose object
// is released before that no longer counts).
WINBASEAPI LONG ZelPendingHttpRequests(DWORD threadId);

// Platform extension for the browser and for callers that must know which server answered (the
// add-on's login): the address of the final response (after redirects) of a completed request,
// as the request object normalised it. E_PENDING before readyState 4; E_INVALIDARG for an object
// of another kind.
WINBASEAPI HRESULT ZelGetXmlHttpResponseUrl(IXMLHTTPRequest* request, BSTR* url);
