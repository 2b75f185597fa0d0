#include "decoration/PageWarnings.h"

#include <atlbase.h>
#include <zel/text.h>

#include "core/Helpers.h"
#include "decoration/InputGuard.h"
#include "decoration/Overlays.h"
#include "decoration/TabPage.h"
#include "decoration/TrustChoice.h"
#include "rating/RatingStorage.h"

namespace {

using Kind = PageWarning::Kind;

// Takes the page's warning out: its overlay leaves the page (with its trust link) and the input
// guard's blur handlers, which stay on the fields, do nothing from now on.
void RemoveWarning(CTabPage& tab) {
  if (tab.warning.overlay) tab.warning.overlay->put_outerHTML(CComBSTR(ZT("")));
  tab.warning = PageWarning{};
  tab.overlayShown = false;
}

void ShowPhishingOverlay(CTabPage& tab) {
  if (tab.overlayShown && tab.warning.kind == Kind::kPhishing) return;
  // A phishing page shows the phishing warning whatever went in first: that yields.
  if (tab.overlayShown) RemoveWarning(tab);
  tab.warning = PageWarning{Kind::kPhishing, InjectWarning(tab, GetOverlayTexts().phishing)};
  InjectWarning(tab, GetOverlayTexts().warningScript);
  tab.overlayShown = true;
  WatchTrustChoice(tab);
}

void ShowVaultexOverlay(CTabPage& tab) {
  if (tab.overlayShown) return;
  tab.warning = PageWarning{Kind::kVaultex, InjectWarning(tab, GetOverlayTexts().vaultex)};
  InjectWarning(tab, GetOverlayTexts().vaultexScript);
  tab.overlayShown = true;
}

// The tab's address is a web address whose site is no trusted domain of the cache.
bool UntrustedWebSite(CTabPage& tab) {
  CComBSTR siteKey;
  bool webAddress = false;
  if (!tab.url || FAILED(GetSiteKey(tab.url, &webAddress, &siteKey)) || !webAddress) return false;
  CComBSTR trustKey(kDomainTrustKeyPrefix);
  trustKey += siteKey;
  CSiteRating entry;
  return !GetRatingStorage()->Lookup(trustKey, entry);
}

}  // namespace

void InjectPhishingWarning(CTabPage& tab) {
  if (tab.phishingFlag && !tab.trustedFlag) ShowPhishingOverlay(tab);
}

void GuardLateRedRating(CTabPage& tab) {
  if (!tab.documentComplete || !tab.documentProcessed || tab.overlayShown || tab.phishingFlag ||
      tab.vaultexOfferFlag)
    return;
  if (tab.ratingLevel == 3 && !tab.trustedFlag && UntrustedWebSite(tab)) InstallInputGuard(tab);
}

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
    if (tab.ratingLevel == 3 && !tab.trustedFlag && UntrustedWebSite(tab)) InstallInputGuard(tab);
  } else {
    ShowVaultexOverlay(tab);
  }
}
