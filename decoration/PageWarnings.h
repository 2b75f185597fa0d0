// Warnings injected into the top-level page of a tab: the phishing overlay, the Vaultex offer
// and the sensitive-input guard on red-rated sites, at most one per page.
//
// The entry points that the tab wrapper and the start-up call. They inject no warning and build
// no overlay texts.
#pragma once
#include <string_view>

class CTabPage;

// When the tab decides about a warning.
enum class WarningMoment {
  kDocumentComplete,  // the top-level document has completed
  kDownloadComplete,  // a later download of the same page has ended
};

// Injects the warning the page calls for, unless one was shown already. Tab's thread.
void ShowPageWarnings(CTabPage& tab, WarningMoment moment);

// The phishing overlay, unless one was shown already: for a verdict that arrives after the page
// was processed. Tab's thread.
void InjectPhishingWarning(CTabPage& tab);

// Instantiates the three overlay texts (phishing, sensitive input, Vaultex offer) from their
// templates, the loaded strings and resourceBase, replacing those of an earlier start-up. Run by
// the start-up of the first add-on object, under moduleLock.
void BuildOverlayTexts(std::u16string_view resourceBase);
