#include "decoration/Overlays.h"

#include <zel/text.h>

#include <iterator>

#include "core/Escape.h"
#include "core/Helpers.h"
#include "core/Strings.h"
#include "decoration/PageDecoration.h"
#include "decoration/TabPage.h"
#include "net/ServiceUrls.h"

namespace {

// The phishing and the sensitive-input overlay: one markup, in which each fills in its own parts
// ($ID, $STYLE, $TEXT_ID, $TEXT, $BACK) before the warning table's placeholders are expanded.
constexpr const OLECHAR* kWarningTemplate =
    ZT("<div id=\"$ID\" class=\"zel_whole_window\"$STYLE>"
       "<div class=\"zel_middle_main\">"
       "<div class=\"zel_container zel_header\"><div class=\"zel_middle_logo\"></div></div>"
       "<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
       "<div class=\"zel_middle_title\">$WARNING</div>"
       "<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
       "<img class=\"zel_icon_warning\" src=\"$DLL/icon_incorrect.png\">"
       "<div id=\"$TEXT_ID\" class=\"zel_middle_description\">$TEXT</div>"
       "<div class=\"zel_middle_actions_main_div\">"
       "<div class=\"zel_middle_actions_blue_button\" onClick=\"onZelWarningButtonClick("
       "document.getElementById('$ID'), null);\">$BACK</div></div>"
       "<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
       "<div class=\"zel_middle_actions_rest_div\">"
       "<a class=\"zel_middle_action_low\" onClick=\"onZelWarningButtonClick("
       "document.getElementById('$ID'), true);\">$WARN_TRUST</a>"
       "<a class=\"zel_middle_action_low\" onClick=\"onZelWarningButtonClick("
       "document.getElementById('$ID'), false);\">$WARN_CLOSE</a></div>"
       "<div>&nbsp;</div>"
       "</div></div>");

// The parts of kWarningTemplate, in the order its names are matched ("$TEXT_ID" before "$TEXT").
constexpr const OLECHAR* kWarningParts[] = {ZT("$ID"), ZT("$STYLE"), ZT("$TEXT_ID"), ZT("$TEXT"),
                                            ZT("$BACK")};
// The phishing overlay shows as soon as it is in; its main button holds its text in an inner div.
constexpr const OLECHAR* kPhishingParts[] = {ZT("zelphishingdiv"), ZT(""), ZT("phishing_text"),
                                             ZT("$WARN_PHISHING"), ZT("<div>$WARN_BACK</div>")};
// The sensitive-input overlay stays hidden until the checking script shows it.
constexpr const OLECHAR* kSensitiveInputParts[] = {
    ZT("zelccarddiv"), ZT(" style=\"display: none;\""), ZT("poor_rating_text"), ZT("$WARN_POOR"),
    ZT("$WARN_BACK")};

constexpr const OLECHAR* kVaultexTemplate =
    ZT("<div id=\"zelvaultxdiv\" class=\"zel_whole_window\">"
       "<div class=\"zel_middle_main\">"
       "<div class=\"zel_container zel_header\"><div class=\"zel_middle_logo\"></div></div>"
       "<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
       "<div class=\"zel_middle_title\">$VAULTX_TITLE</div>"
       "<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
       "<div class=\"zel_middle_description\" style=\"display: block;\">$VAULTX_DESC</div>"
       "<div class=\"zel_middle_actions_rest_div\">"
       "<a class=\"zel_middle_action\" onClick=\"onVaultx('yes');\">$VAULTX_YES</a>"
       "<a class=\"zel_middle_action\" onClick=\"onVaultx('always');\">$VAULTX_ALWAYS</a>"
       "<a class=\"zel_middle_action\" onClick=\"onVaultx('no');\">$VAULTX_NO</a>"
       "<a class=\"zel_middle_action\" onClick=\"onVaultx('never');\">$VAULTX_NEVER</a></div>"
       "<div>&nbsp;</div>"
       "</div></div>");

// Scripts go in as the browser runs inserted scripts: deferred, behind a text node.
constexpr const OLECHAR* kScriptOpen = ZT("&nbsp;<script defer language=\"JavaScript\">");
constexpr const OLECHAR* kScriptClose = ZT("</script>");

// "$HOME" is the home page as a script string.
constexpr const OLECHAR* kWarningScriptTemplate =
    ZT("function onZelWarningButtonClick(el, bTrust) {\n"
       "  el.style.display = \"none\";\n"
       "  if (bTrust == null) {\n"
       "    bTrust = false;\n"
       "    document.location.href = \"$HOME\";\n"
       "  }\n"
       "  el.setAttribute(\"bTrust\", bTrust);\n"
       "  return bTrust;\n"
       "}\n");

constexpr const OLECHAR* kVaultexScript =
    ZT("function onVaultx(action) {\n"
       "  var el = document.getElementById(\"zelvaultxdiv\");\n"
       "  if (!el) return;\n"
       "  el.style.display = \"none\";\n"
       "  el.setAttribute(\"action\", action);\n"
       "}\n");

// kWarningTemplate with one overlay's parts.
zel::OleString WarningTemplate(const OLECHAR* const (&parts)[std::size(kWarningParts)]) {
  return ExpandPlaceholders(kWarningTemplate, kWarningParts, parts, std::size(kWarningParts));
}

// Empty until BuildOverlayTexts has run. A rebuild replaces the contents in place, so a view of
// one of its texts must not be kept across it.
OverlayTexts overlayTexts;

zel::OleString Script(zel::OleStringView body) {
  zel::OleString text = kScriptOpen;
  text += body;
  text += kScriptClose;
  return text;
}

}  // namespace

const OverlayTexts& GetOverlayTexts() { return overlayTexts; }

void BuildOverlayTexts(zel::OleStringView resourceBase) {
  // Every "$DLL" of the overlays lands in an attribute value.
  zel::OleString base = EscapeForAttribute(resourceBase);
  const OLECHAR* const warningNames[] = {ZT("$DLL"),        ZT("$LUMVEX"),        ZT("$WARNING"),
                                         ZT("$WARN_POOR"),  ZT("$WARN_PHISHING"), ZT("$WARN_CLOSE"),
                                         ZT("$WARN_TRUST"), ZT("$WARN_BACK")};
  const OLECHAR* const warningValues[] = {base.c_str(),
                                          GetLocalizedString(IDS_LUMVEX),
                                          GetLocalizedString(IDS_WARNING),
                                          GetLocalizedString(IDS_INPUT_WARNING),
                                          GetLocalizedString(IDS_PHISHING_WARNING),
                                          GetLocalizedString(IDS_IGNORE_WARNING),
                                          GetLocalizedString(IDS_TRUST_DOMAIN),
                                          GetLocalizedString(IDS_GET_ME_OUT)};
  const OLECHAR* const vaultexNames[] = {
      ZT("$DLL"),        ZT("$LUMVEX"),        ZT("$VAULTX_TITLE"), ZT("$VAULTX_DESC"),
      ZT("$VAULTX_YES"), ZT("$VAULTX_ALWAYS"), ZT("$VAULTX_NEVER"), ZT("$VAULTX_NO")};
  const OLECHAR* const vaultexValues[] = {base.c_str(),
                                          GetLocalizedString(IDS_LUMVEX),
                                          GetLocalizedString(IDS_VAULTEX),
                                          GetLocalizedString(IDS_VAULTEX_OFFER),
                                          GetLocalizedString(IDS_YES),
                                          GetLocalizedString(IDS_YES_ALWAYS),
                                          GetLocalizedString(IDS_NEVER),
                                          GetLocalizedString(IDS_NO)};
  zel::OleString home = EscapeForScript(HomePageUrl());
  const OLECHAR* const homeName[] = {ZT("$HOME")};
  const OLECHAR* const homeValue[] = {home.c_str()};

  // Each overlay's own template is filled in once; every start-up expands the warning table.
  static const zel::OleString phishingTemplate = WarningTemplate(kPhishingParts);
  static const zel::OleString sensitiveInputTemplate = WarningTemplate(kSensitiveInputParts);

  OverlayTexts texts;
  texts.phishing = ExpandPlaceholders(phishingTemplate, warningNames, warningValues, 8);
  texts.sensitiveInput = ExpandPlaceholders(sensitiveInputTemplate, warningNames, warningValues, 8);
  texts.vaultex = ExpandPlaceholders(kVaultexTemplate, vaultexNames, vaultexValues, 8);
  texts.warningScript = Script(ExpandPlaceholders(kWarningScriptTemplate, homeName, homeValue, 1));
  texts.vaultexScript = Script(kVaultexScript);
  overlayTexts = std::move(texts);
}

CComPtr<IHTMLElement> InjectWarning(CTabPage& tab, zel::OleStringView html) {
  return AppendToBody(CurrentDocument(tab), html);
}

// Asks the browser anew at each call, since navigation replaces the document. The result is null
// when there is no browser or document, or when the document does not offer the HTML interface.
CComPtr<IHTMLDocument2> CurrentDocument(CTabPage& tab) {
  CComPtr<IDispatch> dispatch;
  if (!tab.browser || FAILED(tab.browser->get_Document(&dispatch)) || !dispatch) return nullptr;
  return CComQIPtr<IHTMLDocument2>(dispatch);
}
