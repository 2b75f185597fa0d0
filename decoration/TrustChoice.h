// The trust choice a user makes in a warning overlay ("Trust this domain").
//
// The overlay's own script hides it and writes the choice into its "bTrust" attribute. The
// add-on reads that attribute only when the user clicks the overlay's trust link, and only on
// the overlay and link it inserted itself, held from the moment they went in: a page can copy
// the overlay, give its own elements the overlay's id, move or relabel the real link, write the
// attribute or click() the link, and none of that makes a domain trusted.
//
// Tab's thread.
#pragma once
#include <oaidl.h>

class CTabPage;

// Watches the trust link of the overlay just inserted (tab.warning.overlay): its first anchor, as
// the overlay's markup has it, held in tab.warning with its content. Run right after the
// insertion, before any script of the page can touch the overlay; nothing happens without one.
void WatchTrustChoice(CTabPage& tab);

// A click on a watched trust link (userData is the tab). The site of the overlay's document
// becomes a trusted domain of the rating cache (any earlier entry of that key replaced by a
// record without a rating) only when all of these hold: the click is a user's, on the link the
// tab holds; that link is still inside the overlay the tab holds, with the content it was
// inserted with; and that overlay's "bTrust" is the boolean true.
void OnTrustControlClick(VARIANT* pVarResult, void* userData);
