// A user's event on Windows: the browser's own word for it, the event object's isTrusted. Where
// the object cannot say (no IDOMEvent, as in a page of an older document mode), the answer is
// no, so that nothing is recorded on a page's say-so.
#include <atlbase.h>
#include <mshtml.h>
#include <windows.h>
#include <zel/userevent.h>

BOOL ZelIsUserEvent(IHTMLEventObj* event) {
  if (!event) return FALSE;
  CComQIPtr<IDOMEvent> domEvent(event);
  VARIANT_BOOL trusted = VARIANT_FALSE;
  if (!domEvent || FAILED(domEvent->get_isTrusted(&trusted))) return FALSE;
  return trusted == VARIANT_TRUE;
}
