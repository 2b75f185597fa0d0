#include "decoration/Overlays.h"

#include <zel/text.h>

#include "core/Escape.h"
#include "core/Helpers.h"
#include "core/Strings.h"
#include "decoration/PageDecoration.h"
#include "decoration/TabPage.h"
#include "net/ServiceUrls.h"

namespace {

constexpr const OLECHAR* kPhishingTemplate =
    ZT("<div id=\"zelphishingdiv\" class=\"zel_whole_window\">"
       "<div class=\"zel_middle_main\">"
       "<div class=\"zel_container zel_header\"><div class=\"zel_middle_logo\"></div></div>"
       "<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
       "<div class=\"zel_middle_title\">$WARNING</div>"
       "<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
       "<img class=\"zel_icon_warning\" src=\"$DLL/icon_incorrect.png\">"
       "<div id=\"phishing_text\" class=\"zel_middle_description\">$WARN_PHISHING</div>"
       "<div class=\"zel_middle_actions_main_div\">"
       "<div class=\"zel_middle_actions_blue_button\" onClick=\"onZelWarningButtonClick("
       "document.getElementById('zelphishingdiv'), null);\"><div>$WARN_BACK</div></div></div>"
       "<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
       "<div class=\"zel_middle_actions_rest_div\">"
       "<a class=\"zel_middle_action_low\" onClick=\"onZelWarningButtonClick("
       "document.getElementById('zelphishingdiv'), true);\">$WARN_TRUST</a>"
       "<a class=\"zel_middle_action_low\" onClick=\"onZelWarningButtonClick("
       "document.getElementById('zelphishingdiv'), false);\">$WARN_CLOSE</a></div>"
       "<div>&nbsp;</div>"
       "</div></div>");

constexpr const OLECHAR* kSensitiveInputTemplate =
    ZT("<div id=\"zelccarddiv\" class=\"zel_whole_window\" style=\"display: none;\">"
       "<div class=\"zel_middle_main\">"
       "<div class=\"zel_container zel_header\"><div class=\"zel_middle_logo\"></div></div>"
       "<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
       "<div class=\"zel_middle_title\">$WARNING</div>"
       "<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
       "<img class=\"zel_icon_warning\" src=\"$DLL/icon_incorrect.png\">"
       "<div id=\"poor_rating_text\" class=\"zel_middle_description\">$WARN_POOR</div>"
       "<div class=\"zel_middle_actions_main_div\">"
       "<div class=\"zel_middle_actions_blue_button\" onClick=\"onZelWarningButtonClick("
       "document.getElementById('zelccarddiv'), null);\">$WARN_BACK</div></div>"
       "<img class=\"zel_middle_hline\" src=\"$DLL/line-dark-horizontal.png\">"
       "<div class=\"zel_middle_actions_rest_div\">"
       "<a class=\"zel_middle_action_low\" onClick=\"onZelWarningButtonClick("
       "document.getElementById('zelccarddiv'), true);\">$WARN_TRUST</a>"
       "<a class=\"zel_middle_action_low\" onClick=\"onZelWarningButtonClick("
       "document.getElementById('zelccarddiv'), false);\">$WARN_CLOSE</a></div>"
       "<div>&nbsp;</div>"
       "</div></div>");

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

  OverlayTexts texts;
  texts.phishing = ExpandPlaceholders(kPhishingTemplate, warningNames, warningValues, 8);
  texts.sensitiveInput =
      ExpandPlaceholders(kSensitiveInputTemplate, warningNames, warningValues, 8);
  texts.vaultex = ExpandPlaceholders(kVaultexTemplate, vaultexNames, vaultexValues, 8);
  texts.warningScript = Script(ExpandPlaceholders(kWarningScriptTemplate, homeName, homeValue, 1));
  texts.vaultexScript = Script(kVaultexScript);
  overlayTexts = std::move(texts);
}

CComPtr<IHTMLElement> InjectWarning(CTabPage& tab, zel::OleStringView html) {
  return AppendToBody(CurrentDocument(tab), html);
}

CComPtr<IHTMLDocument2> CurrentDocument(CTabPage& tab) {
  CComPtr<IDispatch> dispatch;
  if (!tab.browser || FAILED(tab.browser->get_Document(&dispatch)) || !dispatch) return nullptr;
  return CComQIPtr<IHTMLDocument2>(dispatch);
}
