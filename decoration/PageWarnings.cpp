#include "decoration/PageWarnings.h"

#include <atlbase.h>

#include <memory>

#include "core/Helpers.h"
#include "decoration/InputGuard.h"
#include "decoration/TabPage.h"
#include "rating/RatingStorage.h"

namespace {

// The element of id in document, or null.
CComPtr<IHTMLElement> ElementById(IHTMLDocument2* document, const char16_t* id) {
  CComPtr<IHTMLElement> element;
  CComQIPtr<IHTMLDocument3> document3(document);
  if (document3) document3->getElementById(CComBSTR(id), &element);
  return element;
}

void ShowPhishingOverlay(CTabPage& tab) {
  if (tab.overlayShown) return;
  InjectWarning(tab, GetOverlayTexts().phishing);
  InjectWarning(tab, GetOverlayTexts().warningScript);
  tab.overlayShown = true;
}

void ShowVaultexOverlay(CTabPage& tab) {
  if (tab.overlayShown) return;
  InjectWarning(tab, GetOverlayTexts().vaultex);
  InjectWarning(tab, GetOverlayTexts().vaultexScript);
  tab.overlayShown = true;
}

// Whether the site of the tab's address is a trusted domain of the cache.
bool TrustEntryExists(CTabPage& tab) {
  CComBSTR siteKey;
  bool webAddress = false;
  if (!tab.url || FAILED(GetSiteKey(tab.url, &webAddress, &siteKey)) || !webAddress) return true;
  CComBSTR trustKey(kDomainTrustKeyPrefix);
  trustKey += siteKey;
  CSiteRating entry;
  return GetRatingStorage()->Lookup(trustKey, entry);
}

}  // namespace

void InjectPhishingWarning(CTabPage& tab) { ShowPhishingOverlay(tab); }

void ShowPageWarnings(CTabPage& tab, WarningMoment moment) {
  if (moment == WarningMoment::kDocumentComplete) {
    if (tab.phishingFlag && !tab.trustedFlag) {
      ShowPhishingOverlay(tab);
    } else if (tab.vaultexOfferFlag) {
      ShowVaultexOverlay(tab);
    } else if (tab.ratingLevel == 3 && !tab.trustedFlag) {
      InstallInputGuard(tab);
    }
    return;
  }
  // A domain trusted while the page was open (in this tab or another) is not warned about.
  if (tab.phishingFlag && !tab.trustedFlag) {
    ShowPhishingOverlay(tab);
  } else if (!tab.vaultexOfferFlag) {
    if (tab.ratingLevel == 3 && !tab.trustedFlag && !TrustEntryExists(tab)) InstallInputGuard(tab);
  } else {
    ShowVaultexOverlay(tab);
  }
}

void ApplyTrustChoice(IHTMLDocument2* document) {
  if (!document) return;
  CComPtr<IHTMLElement> overlay = ElementById(document, u"zelphishingdiv");
  if (!overlay) overlay = ElementById(document, u"zelccarddiv");
  if (!overlay) return;
  CComVariant choice;
  if (FAILED(overlay->getAttribute(CComBSTR(u"bTrust"), 0, &choice))) return;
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
