// Warnings injected into the top-level page of a tab: the phishing overlay, the Vaultex offer
// and the sensitive-input guard on red-rated sites, at most one per page, and the trust choice
// the user makes in an overlay.
//
// Everything here runs on the tab's thread, except BuildOverlayTexts (start-up, moduleLock).
#pragma once
#include <mshtml.h>

#include <string>
#include <string_view>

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

// Appends html to the body of the tab's current document, after the body's last child element.
// Nothing happens when the browser, the document, the body or a child element is missing.
void InjectWarning(CTabPage& tab, std::u16string_view html);

// Instantiates the overlay texts (phishing, sensitive input, Vaultex offer) and their scripts
// from their templates, the loaded strings, resourceBase and the maker's home page, replacing
// those of an earlier start-up. Run by the start-up of the first add-on object, under
// moduleLock; the texts are read by tab threads while add-on objects live.
void BuildOverlayTexts(std::u16string_view resourceBase);

// The texts of the last BuildOverlayTexts.
struct OverlayTexts {
  std::u16string phishing;        // "zelphishingdiv", shown as inserted
  std::u16string sensitiveInput;  // "zelccarddiv", hidden until the checking script shows it
  std::u16string vaultex;         // "zelvaultxdiv"
  std::u16string warningScript;   // onZelWarningButtonClick
  std::u16string vaultexScript;   // onVaultx
};
const OverlayTexts& GetOverlayTexts();

// The trust choice made in the document's warning overlay ("zelphishingdiv", else
// "zelccarddiv"): when its "bTrust" attribute is the boolean true, the document's site becomes a
// trusted domain of the rating cache. Run by the change sink of a decorated document and by the
// tab for the page that shows an overlay.
void ApplyTrustChoice(IHTMLDocument2* document);
