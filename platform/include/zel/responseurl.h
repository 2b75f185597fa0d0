// Platform extension for the browser and for callers that must know which server answered (the
// add-on's login): the address of the final response (after redirects) of a completed request,
// as the request object normalised it. E_PENDING before readyState 4; E_INVALIDARG for an object
// of another kind. Windows' request object cannot tell: there it gives E_NOTIMPL, and the
// object's own redirect policy (its zone's access across domains) is all there is.
#pragma once
#include <msxml2.h>
#include <zel/api.h>

ZELAPI HRESULT ZelGetXmlHttpResponseUrl(IXMLHTTPRequest* request, BSTR* url);
