// The texts of the warning overlays and their scripts, built at start-up, and their way into
// the top-level page of a tab. Tab's thread, except BuildOverlayTexts (start-up, moduleLock).
#pragma once
#include <atlbase.h>
#include <mshtml.h>
#include <zel/text.h>

#include <string>
#include <string_view>

class CTabPage;

// The tab's current document, or null.
CComPtr<IHTMLDocument2> CurrentDocument(CTabPage& tab);

// Appends html to the body of the tab's current document, after the body's last child element.
// Nothing happens when the browser, the document, the body or a child element is missing.
// Returns the first element that went in, or null.
CComPtr<IHTMLElement> InjectWarning(CTabPage& tab, zel::OleStringView html);

// Instantiates the overlay texts (phishing, sensitive input, Vaultex offer) and their scripts
// from their templates, the loaded strings, resourceBase and the maker's home page, replacing
// those of an earlier start-up. Run by the start-up of the first add-on object, under
// moduleLock; the texts are read by tab threads while add-on objects live.
void BuildOverlayTexts(zel::OleStringView resourceBase);

// The texts of the last BuildOverlayTexts.
struct OverlayTexts {
  zel::OleString phishing;        // "zelphishingdiv", shown as inserted
  zel::OleString sensitiveInput;  // "zelccarddiv", hidden until the checking script shows it
  zel::OleString vaultex;         // "zelvaultxdiv"
  zel::OleString warningScript;   // onZelWarningButtonClick
  zel::OleString vaultexScript;   // onVaultx
};
const OverlayTexts& GetOverlayTexts();
