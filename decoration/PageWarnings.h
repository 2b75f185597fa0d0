// Warnings injected into the top-level page of a tab: the phishing overlay, the Vaultex offer
// and the sensitive-input guard on red-rated sites, at most one per page. Tab's thread.
#pragma once
#include <mshtml.h>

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
