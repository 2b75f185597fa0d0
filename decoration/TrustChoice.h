// The trust choice a user makes in a warning overlay ("Trust this domain").
//
// The overlay's own script hides it and writes the choice into its "bTrust" attribute. The
// add-on reads that attribute when the user clicks the overlay's trust control: a listener on
// the control runs after the control's own handler, on every page that shows an overlay. It
// reads nothing for a click that a script made (a page's .click()), and the attribute alone,
// which any script of the page can write, never makes a domain trusted.
//
// Tab's thread.
#pragma once
#include <mshtml.h>
#include <zel/text.h>

class CTabPage;

// Listens to the trust control of the overlay of that id in the tab's current document. Run
// once the overlay is in; nothing happens when it or its control is missing.
void WatchTrustChoice(CTabPage& tab, const OLECHAR* overlayId);

// A click on a watched trust control (userData is the tab): when the event is a user's, the
// trust choice of the tab's current document.
void OnTrustControlClick(VARIANT* pVarResult, void* userData);

// The trust choice of the document's overlay ("zelphishingdiv", else "zelccarddiv"): when its
// "bTrust" attribute is the boolean true, the document's site becomes a trusted domain of the
// rating cache (any earlier entry of that key replaced by a record without a rating).
void ApplyTrustChoice(IHTMLDocument2* document);
