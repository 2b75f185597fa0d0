#include "decoration/TrustChoice.h"

#include <atlbase.h>
#include <mshtml.h>
#include <zel/text.h>
#include <zel/userevent.h>

#include <memory>
#include <utility>

#include "core/Helpers.h"
#include "core/NoThrow.h"
#include "decoration/InputEventHandler.h"
#include "decoration/TabPage.h"
#include "rating/RatingStorage.h"

namespace {

// The overlay's trust link: its first anchor, as the overlay's markup has it.
CComPtr<IHTMLElement> FirstAnchor(IHTMLElement* overlay) {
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

// COM identity: both are the same object.
bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return false;
  CComPtr<IUnknown> ua, ub;
  return SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua))) &&
         SUCCEEDED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub))) && ua == ub;
}

// The click being handled is a user's on link (not on the link of an overlay that has gone,
// which the page may have kept and put back), and link is inside overlay with the content it
// went in with.
bool UsersClickOnIntactLink(IHTMLDocument2* document, IHTMLElement* overlay, IHTMLElement* link,
                            const CComBSTR& label) {
  CComPtr<IHTMLWindow2> window;
  CComPtr<IHTMLEventObj> event;
  CComPtr<IHTMLElement> source;
  if (FAILED(document->get_parentWindow(&window)) || !window || FAILED(window->get_event(&event)) ||
      !event || !ZelIsUserEvent(event) || FAILED(event->get_srcElement(&source)) ||
      !SameObject(source, link))
    return false;
  VARIANT_BOOL inside = VARIANT_FALSE;
  CComBSTR content;
  return SUCCEEDED(overlay->contains(link, &inside)) && inside == VARIANT_TRUE &&
         SUCCEEDED(link->get_innerHTML(&content)) && content.View() == label.View();
}

// The document's site becomes a trusted domain.
void RecordTrustedDomain(IHTMLDocument2* document) {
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

}  // namespace

void WatchTrustChoice(CTabPage& tab) {
  PageWarning& warning = tab.warning;
  if (!warning.overlay) return;
  CComPtr<IHTMLElement> link = FirstAnchor(warning.overlay);
  CComQIPtr<IHTMLElement2> target(link);
  CComBSTR label;
  if (!target || FAILED(link->get_innerHTML(&label))) return;
  CComPtr<IDispatch> listener(new CInputEventHandler(OnTrustControlClick, &tab));
  VARIANT_BOOL attached = VARIANT_FALSE;
  if (FAILED(target->attachEvent(CComBSTR(ZT("onclick")), listener, &attached)) ||
      attached != VARIANT_TRUE)
    return;
  warning.trustLink = link;
  warning.trustLabel = std::move(label);
}

void OnTrustControlClick(VARIANT*, void* userData) {
  const PageWarning& warning = static_cast<CTabPage*>(userData)->warning;
  // Held here: nothing the tab does meanwhile lets them go under us.
  CComPtr<IHTMLElement> overlay = warning.overlay, link = warning.trustLink;
  if (!overlay || !link) return;
  CComPtr<IDispatch> documentDispatch;
  if (FAILED(overlay->get_document(&documentDispatch)) || !documentDispatch) return;
  CComQIPtr<IHTMLDocument2> document(documentDispatch);
  if (!document || !UsersClickOnIntactLink(document, overlay, link, warning.trustLabel)) return;
  CComVariant choice;
  if (FAILED(overlay->getAttribute(CComBSTR(ZT("bTrust")), 0, &choice)) || choice.vt != VT_BOOL ||
      choice.boolVal != VARIANT_TRUE)
    return;
  // Out of memory: no trusted domain this time.
  CallNoThrow([&] { RecordTrustedDomain(document); });
}
