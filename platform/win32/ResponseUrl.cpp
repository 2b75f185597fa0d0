// Windows' request object does not say where its redirects led.
#include <msxml2.h>
#include <windows.h>
#include <zel/responseurl.h>

HRESULT ZelGetXmlHttpResponseUrl(IXMLHTTPRequest* request, BSTR* url) {
  if (!url) return E_POINTER;
  *url = nullptr;
  return request ? E_NOTIMPL : E_INVALIDARG;
}
