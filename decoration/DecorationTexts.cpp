#include "decoration/DecorationTexts.h"

#include <zel/text.h>

#include <iterator>

#include "core/Escape.h"
#include "core/Helpers.h"
#include "core/Strings.h"

// The overlays cover the window: the gradient filter and the expressions are what the browser
// reads; background-color and the plain left and top serve engines that know neither.
const OLECHAR* const kWindowCss = ZT(
    ".zel_whole_window { position: absolute; background-color: rgba(40, 40, 40, 0.93); "
    "filter: progid:DXImageTransform.Microsoft.gradient(startColorstr=#ee282828,"
    "endColorstr=#ee282828); z-index: 2147483647; left: 0px; top: 0px; "
    "left: expression((document.documentElement.scrollLeft ? "
    "document.documentElement.scrollLeft : document.body.scrollLeft) + 'px'); "
    "top: expression((document.documentElement.scrollTop ? document.documentElement.scrollTop "
    ": document.body.scrollTop) + 'px'); width: 100%; height: 100%; word-spacing: normal; "
    "margin: 0px; padding: 0px; border: 0px; line-height: normal; letter-spacing: normal; }\n"
    ".zel_middle_main { font-family: Segoe UI, Arial Unicode MS, Arial, Sans-Serif; "
    "font-size: 14px; width: 600px; height: auto; margin-left: 30%; margin-top: 10%; "
    "background: url(\"$DLL/bg-window.png\") repeat-x left top; "
    "background-color: rgb(39, 53, 62); }\n"
    ".zel_middle_logo { width: 140px; height: 42px; color: orange; display: table-cell; "
    "text-align: right; line-height: 37px; "
    "background: url(\"$DLL/logo.png\") no-repeat left bottom; }\n"
    ".zel_icon_warning { margin: 20px 10px 20px 15px; float: left; "
    "background-color: transparent; }\n"
    ".zel_middle_title { color: #b6bec7; margin: auto; text-align: center; white-space: nowrap; "
    "font-size: 2.2em; }\n"
    ".zel_middle_hline { height: 2px; width: 100%; display: block; }\n"
    ".zel_middle_description { text-align: center; margin: 15px; font-size: 1.4em; width: 90%; "
    "min-height: 120px; _height: 120px; color: white; }\n"
    ".zel_middle_actions_main_div { text-align: center; padding-bottom: 20px; }\n"
    ".zel_middle_actions_blue_button { background-color: rgb(0, 173, 223) !important; "
    "display: inline; cursor: Pointer; border: 2px solid #00dddd; }\n"
    ".zel_middle_actions_blue_button:hover { background-color: rgb(0, 159, 212) !important; }\n"
    ".zel_middle_actions_blue_button:active { background-color: rgb(0, 146, 200) !important; "
    "border: 2px solid #00aaaa; }\n"
    ".zel_middle_actions_blue_button div { display: inline; cursor: Pointer; "
    "margin: 3px 10px 3px 10px; color: white; font-size: 1.2em; font-weight: bold; }\n"
    ".zel_middle_action_low { font-size: 0.9em; white-space: nowrap; cursor: Pointer; "
    "color: grey; margin: 10px 10px 0px 10px; }\n"
    ".zel_middle_action_low:hover { color: #aa4400; }\n"
    ".zel_middle_actions_rest_div { padding-top: 5px; white-space: nowrap; text-align: center; }\n"
    ".zel_middle_action { white-space: nowrap; cursor: Pointer; color: red; font-size: 1.2em; "
    "margin: 10px 10px 0px 10px; }\n"
    ".zel_middle_action:hover { color: #aa4400; }\n");

const OLECHAR* const kHoverCss =
    ZT("#zelhoverdiv { font-family: Segoe UI, Arial Unicode MS, Arial, Sans-Serif; "
       "font-size: 14px; display: none; width: 210px; position: absolute; "
       "background: url(\"$DLL/bg-window.png\"); z-index: 2147483647; }\n"
       "#zelhoverdiv .zel_logo { background: url(\"$DLL/logo.png\") no-repeat left bottom; "
       "width: 140px; height: 42px; line-height: 42px; color: orange; display: table-cell; "
       "text-align: right; }\n"
       "#zelhoverdiv .zel_title { color: #b6bec7; width: 150px; margin: auto; text-align: center; "
       "text-transform: uppercase; }\n"
       "#zelhoverdiv .zel_txtrating { text-align: center; margin: auto; color: white; "
       "width: 150px; }\n"
       "#zelhoverdiv .zel_container { margin: auto; width: 150px; }\n"
       "#zel_bigscore { display: block !important; margin: auto; width: 69px; height: 55px; "
       "padding: 10px; background: no-repeat center center; }\n"
       ".hline { height: 2px; display: block; }\n"
       "#zel_bigscore.zel11 { background-image: url(\"$DLL/green-1.png\"); }\n"
       "#zel_bigscore.zel12 { background-image: url(\"$DLL/green-2.png\"); }\n"
       "#zel_bigscore.zel13 { background-image: url(\"$DLL/green-3.png\"); }\n"
       "#zel_bigscore.zel21 { background-image: url(\"$DLL/yellow-1.png\"); }\n"
       "#zel_bigscore.zel22 { background-image: url(\"$DLL/yellow-2.png\"); }\n"
       "#zel_bigscore.zel23 { background-image: url(\"$DLL/yellow-3.png\"); }\n"
       "#zel_bigscore.zel31 { background-image: url(\"$DLL/red-1.png\"); }\n"
       "#zel_bigscore.zel32 { background-image: url(\"$DLL/red-2.png\"); }\n"
       "#zel_bigscore.zel33 { background-image: url(\"$DLL/red-3.png\"); }\n"
       "#zel_bigscore.zel0, #zel_bigscore.zelx { background-image: url(\"$DLL/grey-0.png\"); }\n");

namespace {

constexpr const OLECHAR* kHoverScript = ZT(
    "&nbsp;<script defer language=\"JavaScript\">\n"
    "var cX = 0, cY = 0, rX = 0, rY = 0, frameWidth = 0, frameHeight = 0;\n"
    "var cancel = false;\n"
    "document.onmousemove = function (e) {\n"
    "  if (document.all) { cX = event.clientX; cY = event.clientY; }\n"
    "  else { cX = e.pageX; cY = e.pageY; }\n"
    "};\n"
    "function ZELShowContent(rating, scoreClass) {\n"
    "  cancel = true;\n"
    "  var el = document.getElementById(\"zelhoverdiv\");\n"
    "  ZELAssignPosition(el);\n"
    "  RatingToMouseOverDiv(rating, scoreClass);\n"
    "  el.style.display = \"block\";\n"
    "  updateHoverDivPosition(el);\n"
    "}\n"
    "function ZELAssignPosition(el) {\n"
    "  if (self.pageYOffset) { rX = self.pageXOffset; rY = self.pageYOffset; }\n"
    "  else if (document.documentElement && document.documentElement.scrollTop) {\n"
    "    rX = document.documentElement.scrollLeft; rY = document.documentElement.scrollTop;\n"
    "  } else if (document.body) { rX = document.body.scrollLeft; rY = document.body.scrollTop; "
    "}\n"
    "  if (document.all) { cX += rX; cY += rY; }\n"
    "  el.style.left = (cX + 10) + \"px\";\n"
    "  el.style.top = (cY + 10) + \"px\";\n"
    "}\n"
    "function updateHoverDivPosition(el) {\n"
    "  if (self.innerWidth) { frameWidth = self.innerWidth; frameHeight = self.innerHeight; }\n"
    "  else if (document.documentElement && document.documentElement.clientWidth) {\n"
    "    frameWidth = document.documentElement.clientWidth;\n"
    "    frameHeight = document.documentElement.clientHeight;\n"
    "  } else if (document.body) {\n"
    "    frameWidth = document.body.clientWidth; frameHeight = document.body.clientHeight;\n"
    "  }\n"
    "  var left = parseInt(el.style.left, 10), top = parseInt(el.style.top, 10);\n"
    "  if (left - rX + el.offsetWidth > frameWidth) {\n"
    "    left = frameWidth - el.offsetWidth + rX; el.style.left = left + \"px\";\n"
    "  }\n"
    "  if (top - rY + el.offsetHeight > frameHeight) {\n"
    "    top = frameHeight - el.offsetHeight + rY; el.style.top = top + \"px\";\n"
    "  }\n"
    "  if (left - rX < 0 || top - rY < 0) el.style.display = \"none\";\n"
    "}\n"
    "function RatingToMouseOverDiv(rating, scoreClass) {\n"
    "  document.getElementById(\"zel_bigscore\").className = scoreClass;\n"
    "  document.getElementById(\"zel_txtrating\").innerHTML = getTextFromScoreClass(scoreClass);\n"
    "  var categories = [[\"zelcat_shopping\", \"shopping\", \"shopping\"],\n"
    "    [\"zelcat_social\", \"social\", \"social\"], [\"zelcat_news\", \"news\", \"news\"],\n"
    "    [\"zelcat_it\", \"it\", \"it\"], [\"zelcat_corporate\", \"corporate\", \"corporate\"],\n"
    "    [\"zelcat_pornography\", \"pornography\", \"pornography\"],\n"
    "    [\"zelcat_violence\", \"violence\", \"weapons\"],\n"
    "    [\"zelcat_gambling\", \"gambling\", \"gambling\"], [\"zelcat_drugs\", \"drugs\", "
    "\"drugs\"],\n"
    "    [\"zelcat_illegal\", \"illegal\", \"warez\"]];\n"
    "  for (var i = 0; i < categories.length; i++) {\n"
    "    var c = categories[i];\n"
    "    var on = rating.flags && rating.flags[c[1]];\n"
    "    document.getElementById(c[0]).src =\n"
    "        \"$DLL/\" + c[2] + (on ? \"-small-selected.png\" : \"-small-disable.png\");\n"
    "  }\n"
    "}\n"
    "function ZELHideContent() {\n"
    "  if (cancel) return;\n"
    "  document.getElementById(\"zelhoverdiv\").style.display = \"none\";\n"
    "}\n"
    "function getTextFromScoreClass(scoreClass) {\n"
    "  switch (scoreClass) {\n"
    "    case \"zel0\": return \"$NORATING $NOWEIGHT\";\n"
    "    case \"zel11\": return \"$RATING1 $WEIGHT1\";\n"
    "    case \"zel12\": return \"$RATING1 $WEIGHT2\";\n"
    "    case \"zel13\": return \"$RATING1 $WEIGHT3\";\n"
    "    case \"zel21\": return \"$RATING2 $WEIGHT1\";\n"
    "    case \"zel22\": return \"$RATING2 $WEIGHT2\";\n"
    "    case \"zel23\": return \"$RATING2 $WEIGHT3\";\n"
    "    case \"zel31\": return \"$RATING3 $WEIGHT1\";\n"
    "    case \"zel32\": return \"$RATING3 $WEIGHT2\";\n"
    "    case \"zel33\": return \"$RATING3 $WEIGHT3\";\n"
    "    default: return \"$NORATING\";\n"
    "  }\n"
    "}\n"
    "</script>");

constexpr const OLECHAR* kHoverCard =
    ZT("<div id=\"zelhoverdiv\" onmouseover=\"cancel = true;\" "
       "onmouseout=\"cancel = false; window.setTimeout(ZELHideContent, 1000);\">"
       "<div class=\"zel_container zel_header\"><div class=\"zel_logo\">$LUMVEX</div></div>"
       "<img class=\"hline\" src=\"$DLL/line-dark-horizontal.png\">"
       "<div class=\"zel_title\">$OVERALLRATING</div>"
       "<img class=\"hline\" src=\"$DLL/line-dark-horizontal.png\">"
       "<div id=\"zel_bigscore\"></div>"
       "<div id=\"zel_txtrating\" class=\"zel_txtrating\"></div>"
       "<div class=\"zel_container\">"
       "<img id=\"zelcat_shopping\" width=\"30\" height=\"30\">"
       "<img id=\"zelcat_social\" width=\"30\" height=\"30\">"
       "<img id=\"zelcat_news\" width=\"30\" height=\"30\">"
       "<img id=\"zelcat_it\" width=\"30\" height=\"30\">"
       "<img id=\"zelcat_corporate\" width=\"30\" height=\"30\"></div>"
       "<div class=\"zel_container\">"
       "<img id=\"zelcat_pornography\" width=\"30\" height=\"30\">"
       "<img id=\"zelcat_violence\" width=\"30\" height=\"30\">"
       "<img id=\"zelcat_gambling\" width=\"30\" height=\"30\">"
       "<img id=\"zelcat_drugs\" width=\"30\" height=\"30\">"
       "<img id=\"zelcat_illegal\" width=\"30\" height=\"30\"></div>"
       "<img class=\"hline\" src=\"$DLL/line-dark-horizontal.png\">"
       "<div>&nbsp;</div></div>");

// text with every "$DLL" replaced by resourceBase.
zel::OleString WithResourceBase(zel::OleStringView text, zel::OleStringView resourceBase) {
  static constexpr const OLECHAR* kNames[] = {ZT("$DLL")};
  const zel::OleString base(resourceBase);
  const OLECHAR* values[] = {base.c_str()};
  return ExpandPlaceholders(text, kNames, values, 1);
}

// The hover card's placeholders, in the order they are tried.
zel::OleString ExpandHoverPlaceholders(zel::OleStringView text, zel::OleStringView base) {
  static constexpr const OLECHAR* kNames[] = {
      ZT("$DLL"),     ZT("$LUMVEX"),  ZT("$OVERALLRATING"), ZT("$NORATING"),
      ZT("$RATING1"), ZT("$RATING2"), ZT("$RATING3"),       ZT("$NOWEIGHT"),
      ZT("$WEIGHT1"), ZT("$WEIGHT2"), ZT("$WEIGHT3")};
  static constexpr UINT kIds[] = {
      IDS_LUMVEX,     IDS_OVERALL_RATING,   IDS_NO_RATING, IDS_GOOD_RATING,   IDS_AVERAGE_RATING,
      IDS_BAD_RATING, IDS_NOT_ENOUGH_VOTES, IDS_FEW_VOTES, IDS_LIMITED_VOTES, IDS_MANY_VOTES};
  const zel::OleString resourceBase(base);
  const OLECHAR* values[std::size(kNames)];
  values[0] = resourceBase.c_str();
  for (size_t i = 0; i < std::size(kIds); ++i) values[i + 1] = GetLocalizedString(kIds[i]);
  return ExpandPlaceholders(text, kNames, values, std::size(kNames));
}

}  // namespace

zel::OleString BuildStyleSheet(zel::OleStringView iconCss, zel::OleStringView resourceBase) {
  zel::OleString sheet(iconCss);
  // The base lands in CSS url()s here, in a script string and attributes below.
  const zel::OleString base = EscapeForCss(resourceBase);
  sheet += WithResourceBase(kWindowCss, base);
  sheet += WithResourceBase(kHoverCss, base);
  return sheet;
}

zel::OleString IconMarkup(zel::OleStringView ratingClass, zel::OleStringView ratingJson) {
  zel::OleString markup = ZT("<span class=\"");
  markup += ratingClass;
  markup +=
      ZT("\" style=\"padding-right: 16px; width: 16px; height: 16px;\" "
         "onmouseover=\"if(window!=window.top) return false; window.top.ZELShowContent(");
  for (OLECHAR c : ratingJson) markup.push_back(c == ZT('"') ? ZT('\'') : c);
  markup +=
      ZT(", this.className); return true;\" onmouseout=\"if(window!=window.top) return false; "
         "cancel = false; window.setTimeout(window.top.ZELHideContent, 1000);\">&nbsp;</span>");
  return markup;
}

zel::OleString HoverScript(zel::OleStringView resourceBase) {
  return ExpandHoverPlaceholders(kHoverScript, EscapeForScript(resourceBase));
}

zel::OleString HoverCardMarkup(zel::OleStringView resourceBase) {
  return ExpandHoverPlaceholders(kHoverCard, EscapeForAttribute(resourceBase));
}
