/*
 * Builds the warning and offer overlays as ready markup and script texts and puts them into the
 * page a tab shows. BuildOverlayTexts fills the placeholders of the fixed templates with localized
 * strings, the resource base and the home page, and stores the results together; it has to run
 * before GetOverlayTexts has anything to hand out. The user's choice stays in the page: a button's
 * script hides its overlay and writes the answer to an attribute of the overlay's outer div, where
 * it can be read later.
 */
#include "decoration/Overlays.h"

#include "core/Escape.h"
#include "core/Helpers.h"
#include "core/Strings.h"
#include "decoration/PageDecoration.h"
#include "decoration/TabPage.h"
#include "net/ServiceUrls.h"

namespace {

// The three controls differ in the last argument they give onZelWarningButtonClick: null hides the
// overlay, records false and goes to the home page; true hides it and records trust; false hides
// it and records false. The first argument must be this outer div, as the answer is written there.
constexpr const char16_t* kPhishingTemplate =
    u"<div id=\"zelphishingdiv\" class=\"zel_whole_window\">"
    u"<div class=\"zel_middle_main\">"
    u"<div class=\"zel_container zel_header\"><div class=\"zel_middle_logo\"></div></div>"
    u"<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
    u"<div class=\"zel_middle_title\">$WARNING</div>"
    u"<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
    u"<img class=\"zel_icon_warning\" src=\"$DLL/icon_incorrect.png\">"
    u"<div id=\"phishing_text\" class=\"zel_middle_description\">$WARN_PHISHING</div>"
    u"<div class=\"zel_middle_actions_main_div\">"
    u"<div class=\"zel_middle_actions_blue_button\" onClick=\"onZelWarningButtonClick("
    u"document.getElementById('zelphishingdiv'), null);\"><div>$WARN_BACK</div></div></div>"
    u"<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
    u"<div class=\"zel_middle_actions_rest_div\">"
    u"<a class=\"zel_middle_action_low\" onClick=\"onZelWarningButtonClick("
    u"document.getElementById('zelphishingdiv'), true);\">$WARN_TRUST</a>"
    u"<a class=\"zel_middle_action_low\" onClick=\"onZelWarningButtonClick("
    u"document.getElementById('zelphishingdiv'), false);\">$WARN_CLOSE</a></div>"
    u"<div>&nbsp;</div>"
    u"</div></div>";

// Goes in with an inline display of none and stays hidden until the checking script in
// decoration/InputGuard.cpp finds it by this id and sets display to block. Its controls work as in
// the phishing overlay.
constexpr const char16_t* kSensitiveInputTemplate =
    u"<div id=\"zelccarddiv\" class=\"zel_whole_window\" style=\"display: none;\">"
    u"<div class=\"zel_middle_main\">"
    u"<div class=\"zel_container zel_header\"><div class=\"zel_middle_logo\"></div></div>"
    u"<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
    u"<div class=\"zel_middle_title\">$WARNING</div>"
    u"<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
    u"<img class=\"zel_icon_warning\" src=\"$DLL/icon_incorrect.png\">"
    u"<div id=\"poor_rating_text\" class=\"zel_middle_description\">$WARN_POOR</div>"
    u"<div class=\"zel_middle_actions_main_div\">"
    u"<div class=\"zel_middle_actions_blue_button\" onClick=\"onZelWarningButtonClick("
    u"document.getElementById('zelccarddiv'), null);\">$WARN_BACK</div></div>"
    u"<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
    u"<div class=\"zel_middle_actions_rest_div\">"
    u"<a class=\"zel_middle_action_low\" onClick=\"onZelWarningButtonClick("
    u"document.getElementById('zelccarddiv'), true);\">$WARN_TRUST</a>"
    u"<a class=\"zel_middle_action_low\" onClick=\"onZelWarningButtonClick("
    u"document.getElementById('zelccarddiv'), false);\">$WARN_CLOSE</a></div>"
    u"<div>&nbsp;</div>"
    u"</div></div>";

// Each button passes a fixed word, "yes", "always", "no" or "never", which onVaultx stores
// unchanged, so a word changed here changes what a reader of the attribute finds.
constexpr const char16_t* kVaultexTemplate =
    u"<div id=\"zelvaultxdiv\" class=\"zel_whole_window\">"
    u"<div class=\"zel_middle_main\">"
    u"<div class=\"zel_container zel_header\"><div class=\"zel_middle_logo\"></div></div>"
    u"<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
    u"<div class=\"zel_middle_title\">$VAULTX_TITLE</div>"
    u"<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
    u"<div class=\"zel_middle_description\" style=\"display: block;\">$VAULTX_DESC</div>"
    u"<div class=\"zel_middle_actions_rest_div\">"
    u"<a class=\"zel_middle_action\" onClick=\"onVaultx('yes');\">$VAULTX_YES</a>"
    u"<a class=\"zel_middle_action\" onClick=\"onVaultx('always');\">$VAULTX_ALWAYS</a>"
    u"<a class=\"zel_middle_action\" onClick=\"onVaultx('no');\">$VAULTX_NO</a>"
    u"<a class=\"zel_middle_action\" onClick=\"onVaultx('never');\">$VAULTX_NEVER</a></div>"
    u"<div>&nbsp;</div>"
    u"</div></div>";

// Scripts go in as the browser runs inserted scripts: deferred, behind a text node.
constexpr const char16_t* kScriptOpen = u"&nbsp;<script defer language=\"JavaScript\">";
// Ends the script element wherever it occurs, so a script body must not contain this text.
constexpr const char16_t* kScriptClose = u"</script>";

// "$HOME" is the home page as a script string.
constexpr const char16_t* kWarningScriptTemplate =
    u"function onZelWarningButtonClick(el, bTrust) {\n"
    u"  el.style.display = \"none\";\n"
    u"  if (bTrust == null) {\n"
    u"    bTrust = false;\n"
    u"    document.location.href = \"$HOME\";\n"
    u"  }\n"
    u"  el.setAttribute(\"bTrust\", bTrust);\n"
    u"  return bTrust;\n"
    u"}\n";

constexpr const char16_t* kVaultexScript =
    u"function onVaultx(action) {\n"
    u"  var el = document.getElementById(\"zelvaultxdiv\");\n"
    u"  if (!el) return;\n"
    u"  el.style.display = \"none\";\n"
    u"  el.setAttribute(\"action\", action);\n"
    u"}\n";

// Empty until BuildOverlayTexts has run. A rebuild replaces the contents in place, so a view of
// one of its texts must not be kept across it.
OverlayTexts overlayTexts;

std::u16string Script(std::u16string_view body) {
  std::u16string text = kScriptOpen;
  text += body;
  text += kScriptClose;
  return text;
}

}  // namespace

const OverlayTexts& GetOverlayTexts() { return overlayTexts; }

void BuildOverlayTexts(std::u16string_view resourceBase) {
  // Every "$DLL" of the overlays lands in an attribute value.
  std::u16string base = EscapeForAttribute(resourceBase);
  // Names and values are paired by position and the count, 8, is passed separately, so a new
  // placeholder needs an entry at the same place in both arrays and a higher count in the calls.
  const char16_t* const warningNames[] = {u"$DLL",        u"$LUMVEX",        u"$WARNING",
                                          u"$WARN_POOR",  u"$WARN_PHISHING", u"$WARN_CLOSE",
                                          u"$WARN_TRUST", u"$WARN_BACK"};
  const char16_t* const warningValues[] = {base.c_str(),
                                           GetLocalizedString(IDS_LUMVEX),
                                           GetLocalizedString(IDS_WARNING),
                                           GetLocalizedString(IDS_INPUT_WARNING),
                                           GetLocalizedString(IDS_PHISHING_WARNING),
                                           GetLocalizedString(IDS_IGNORE_WARNING),
                                           GetLocalizedString(IDS_TRUST_DOMAIN),
                                           GetLocalizedString(IDS_GET_ME_OUT)};
  // Here "$VAULTX_NEVER" comes before "$VAULTX_NO", unlike in the markup; the values below follow
  // this order.
  const char16_t* const vaultexNames[] = {u"$DLL",          u"$LUMVEX",     u"$VAULTX_TITLE",
                                          u"$VAULTX_DESC",  u"$VAULTX_YES", u"$VAULTX_ALWAYS",
                                          u"$VAULTX_NEVER", u"$VAULTX_NO"};
  const char16_t* const vaultexValues[] = {base.c_str(),
                                           GetLocalizedString(IDS_LUMVEX),
                                           GetLocalizedString(IDS_VAULTEX),
                                           GetLocalizedString(IDS_VAULTEX_OFFER),
                                           GetLocalizedString(IDS_YES),
                                           GetLocalizedString(IDS_YES_ALWAYS),
                                           GetLocalizedString(IDS_NEVER),
                                           GetLocalizedString(IDS_NO)};
  // Lands inside a double-quoted script string, where a raw quote or backslash would end or alter
  // it, so it gets the script escape instead of the attribute one.
  std::u16string home = EscapeForScript(HomePageUrl());
  const char16_t* const homeName[] = {u"$HOME"};
  const char16_t* const homeValue[] = {home.c_str()};

  // Filled as a local object first: if a step throws, the texts in use stay as they were.
  OverlayTexts texts;
  texts.phishing = ExpandPlaceholders(kPhishingTemplate, warningNames, warningValues, 8);
  texts.sensitiveInput =
      ExpandPlaceholders(kSensitiveInputTemplate, warningNames, warningValues, 8);
  texts.vaultex = ExpandPlaceholders(kVaultexTemplate, vaultexNames, vaultexValues, 8);
  texts.warningScript = Script(ExpandPlaceholders(kWarningScriptTemplate, homeName, homeValue, 1));
  texts.vaultexScript = Script(kVaultexScript);
  overlayTexts = std::move(texts);
}

void InjectWarning(CTabPage& tab, std::u16string_view html) {
  AppendToBody(CurrentDocument(tab), html);
}

// Asks the browser anew at each call, since navigation replaces the document. The result is null
// when there is no browser or document, or when the document does not offer the HTML interface.
CComPtr<IHTMLDocument2> CurrentDocument(CTabPage& tab) {
  CComPtr<IDispatch> dispatch;
  if (!tab.browser || FAILED(tab.browser->get_Document(&dispatch)) || !dispatch) return nullptr;
  return CComQIPtr<IHTMLDocument2>(dispatch);
}
