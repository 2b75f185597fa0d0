// The state of the page a tab shows, as the decoration and the warnings read and write it. The
// tab wrapper is a CTabPage; this room knows the tab only by it.
//
// Threads: the tab's user-interface thread only.
#pragma once
#include <atlbase.h>
#include <exdisp.h>
#include <mshtml.h>

#include <map>

class CDocumentWrapper;

// The warning the add-on gave a page, and the objects it inserted for it, held as inserted: the
// trust choice acts on these alone, never on elements found again by id or position, which the
// page can make, rename or move.
struct PageWarning {
  enum class Kind { kNone, kPhishing, kSensitiveInput, kVaultex };
  Kind kind = Kind::kNone;
  CComPtr<IHTMLElement> overlay;    // its outer element; null when the insertion failed
  CComPtr<IHTMLElement> trustLink;  // its "Trust this domain" link, watched; null when none
  CComBSTR trustLabel;              // that link's content as inserted
};

class CTabPage {
 public:
  // Per page; all cleared by a top-level BeforeNavigate2.
  bool documentComplete = false;   // the top-level document of the page has completed
  bool overlayShown = false;       // an overlay or the input guard is in the page
  int ratingLevel = -1;            // colour band of the rating shown; -1 not yet known
  bool phishingFlag = false;       // the address has a valid phishing verdict
  bool vaultexOfferFlag = false;   // the Vaultex offer is to be shown
  bool trustedFlag = false;        // the site is a trusted domain
  bool documentProcessed = false;  // set by ProcessDocument
  PageWarning warning;             // what overlayShown stands for

  // The documents of the page that ProcessDocument has seen, one reference to each wrapper.
  std::map<IHTMLDocument2*, CComPtr<CDocumentWrapper>> documents;
  // The address of the current top-level page, or null.
  CComBSTR url;
  // The browser object of the last top-level navigation.
  CComPtr<IDispatch> topBrowser;
  // The tab's browser.
  CComPtr<IWebBrowser2> browser;

 protected:
  CTabPage() = default;
  ~CTabPage() = default;
  CTabPage(const CTabPage&) = delete;
  CTabPage& operator=(const CTabPage&) = delete;
};
