// What the platform's browser asks of the request object beyond what the object offers to
// everybody. Internal to the platform.
#pragma once
#include <msxml2.h>

namespace zel::http {

// The object follows redirects to any origin from its next open on, as a browser's navigation
// does (credentials and the caller's Host still stay with the first origin). Without it a
// redirect to another origin fails the request (msxml2.h). E_INVALIDARG for an object of
// another kind.
HRESULT FollowRedirectsToAnyOrigin(IXMLHTTPRequest* request);

}  // namespace zel::http
