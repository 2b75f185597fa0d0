// Platform extension: what the request objects of the process are doing, for the tests and the
// browser.
#pragma once
#include <msxml2.h>
#include <zel/responseurl.h>

// Platform extension for tests: the number of request objects alive in this process.
WINBASEAPI LONG ZelLiveHttpRequestCount();

// Platform extension for the browser's idle test: the asynchronous requests sent on thread
// threadId whose readyState 4 has not yet been reported to their handler (a request whose object
// is released before that no longer counts).
WINBASEAPI LONG ZelPendingHttpRequests(DWORD threadId);

// ZelGetXmlHttpResponseUrl, which the add-on calls too, is in zel/responseurl.h.
