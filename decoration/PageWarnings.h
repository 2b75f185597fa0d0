// Warnings injected into the top-level page of a tab: the phishing overlay, the Vaultex offer
// and the sensitive-input guard on red-rated sites, at most one per page, and the trust choice
// the user makes in an overlay.
//
// Everything here runs on the tab's thread, except BuildOverlayTexts (start-up, moduleLock).
#pragma once
#include <mshtml.h>

#include <string>
#include <string_view>

#include "decoration/Overlays.h"

class CTabPage;

// When the tab decides about a warning.
enum class WarningMoment {
  kDocumentComplete,  // the top-level document has completed
  kDownloadComplete,  // a later download of the same page has ended
};

// Injects the warning the page calls for, unless one was shown already.
void ShowPageWarnings(CTabPage& tab, WarningMoment moment);

// The phishing overlay, unless one was shown already: for a verdict that arrives after the page
// was processed.
void InjectPhishingWarning(CTabPage& tab);

// The trust choice made in the document's warning overlay ("zelphishingdiv", else
// "zelccarddiv"): when its "bTrust" attribute is the boolean true, the document's site becomes a
// trusted domain of the rating cache. Run by the change sink of a decorated document and by the
// tab for the page that shows an overlay.
void ApplyTrustChoice(IHTMLDocument2* document);
