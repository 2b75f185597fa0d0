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

// Injects the warning the page calls for, unless one was shown already (the phishing overlay
// takes the place of any other).
void ShowPageWarnings(CTabPage& tab, WarningMoment moment);

// The phishing overlay for a verdict that arrives after the page was processed (phishingFlag set,
// trustedFlag not), unless it shows already. Any other warning the page has (the input guard of a
// red site, the Vaultex offer) yields to it: it leaves the page.
void InjectPhishingWarning(CTabPage& tab);

// The input guard for a red rating that arrives after the top-level page has completed and was
// processed, unless the page has a warning or a phishing verdict, or the site is a trusted domain
// (trustedFlag, or the cache's entry).
void GuardLateRedRating(CTabPage& tab);
