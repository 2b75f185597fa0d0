// The overlays that the warnings and the input guard put into a page: their texts, built once per
// start-up, and the one way they go in.
//
// Everything here runs on the tab's thread, except BuildOverlayTexts (start-up, moduleLock).
#pragma once
#include <string>
#include <string_view>

class CTabPage;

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
