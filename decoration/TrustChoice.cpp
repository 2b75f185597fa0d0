#include "decoration/TrustChoice.h"

#include <atlbase.h>
#include <zel/userevent.h>
#include <zel/text.h>

#include <memory>

#include "core/Helpers.h"
#include "core/NoThrow.h"
#include "decoration/InputEventHandler.h"
#include "decoration/Overlays.h"
#include "decoration/TabPage.h"
#include "rating/RatingStorage.h"

namespace {

// The element of id in document, or null.
CComPtr<IHTMLElement> ElementById(IHTMLDocument2* document, const OLECHAR* id) {
  CComPtr<IHTMLElement> element;
  CComQIPtr<IHTMLDocument3> document3(document);
  if (document3) document3->getElementById(CComBSTR(id), &element);
  return element;
}

// The overlay's trust control: its first anchor, as the overlay's markup has it.
CComPtr<IHTMLElement> TrustControl(IHTMLElement* overlay) {
  CComPtr<IDispatch> allDispatch;
  if (FAILED(overlay->get_all(&allDispatch)) || !allDispatch) return nullptr;
  CComQIPtr<IHTMLElementCollection> all(allDispatch);
  CComPtr<IDispatch> anchorsDispatch;
  if (!all || FAILED(all->tags(CComVariant(ZT("a")), &anchorsDispatch)) || !anchorsDispatch)
    return nullptr;
  CComQIPtr<IHTMLElementCollection> anchors(anchorsDispatch);
  CComVariant first(0);
  CComPtr<IDispatch> anchor;
  if (!anchors || FAILED(anchors->item(first, first, &anchor)) || !anchor) return nullptr;
  return CComQIPtr<IHTMLElement>(anchor);
}

}  // namespace

void WatchTrustChoice(CTabPage& tab, const OLECHAR* overlayId) {
  CComPtr<IHTMLDocument2> document = CurrentDocument(tab);
  if (!document) return;
  CComPtr<IHTMLElement> overlay = ElementById(document, overlayId);
  if (!overlay) return;
  CComQIPtr<IHTMLElement2> control(TrustControl(overlay));
  if (!control) return;
  CComPtr<IDispatch> listener(new CInputEventHandler(OnTrustControlClick, &tab));
  VARIANT_BOOL attached = VARIANT_FALSE;
  control->attachEvent(CComBSTR(ZT("onclick")), listener, &attached);
}

void OnTrustControlClick(VARIANT*, void* userData) {
  CTabPage& tab = *static_cast<CTabPage*>(userData);
  CComPtr<IHTMLDocument2> document = CurrentDocument(tab);
  CComPtr<IHTMLWindow2> window;
  if (!document || FAILED(document->get_parentWindow(&window)) || !window) return;
  CComPtr<IHTMLEventObj> event;
  if (FAILED(window->get_event(&event)) || !event || !ZelIsUserEvent(event)) return;
  // Out of memory: no trusted domain this time.
  CallNoThrow([&] { ApplyTrustChoice(document); });
}

void ApplyTrustChoice(IHTMLDocument2* document) {
  if (!document) return;
  CComPtr<IHTMLElement> overlay = ElementById(document, ZT("zelphishingdiv"));
  if (!overlay) overlay = ElementById(document, ZT("zelccarddiv"));
  if (!overlay) return;
  CComVariant choice;
  if (FAILED(overlay->getAttribute(CComBSTR(ZT("bTrust")), 0, &choice))) return;
  if (choice.vt != VT_BOOL || choice.boolVal != VARIANT_TRUE) return;
  CComBSTR address;
  if (FAILED(document->get_URL(&address))) return;
  CComBSTR siteKey;
  if (FAILED(GetSiteKey(address, nullptr, &siteKey))) siteKey.Empty();
  CComBSTR trustKey(kDomainTrustKeyPrefix);
  trustKey += siteKey;
  CRatingStorage* storage = GetRatingStorage();
  storage->Remove(trustKey);
  storage->Insert(trustKey, std::make_unique<CSiteRating>());
}
