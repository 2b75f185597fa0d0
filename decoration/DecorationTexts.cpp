/*
 * Builds the style sheet, script and markup that show rating icons and a hover card on a page, and
 * the styles of the full-window overlays. Each builder escapes the resource base for the place it
 * lands in, then expands the placeholders of a template. On the page an icon from IconMarkup calls
 * ZELShowContent of HoverScript in the top window, which fills and shows the card from
 * HoverCardMarkup. The pieces are tied together by ids, class names and the script variable
 * cancel, so a rename has to be made in all of them.
 */
#include "decoration/DecorationTexts.h"

#include <iterator>

#include "core/Escape.h"
#include "core/Helpers.h"
#include "core/Strings.h"

// The overlays cover the window: the gradient filter and the expressions are what the browser
// reads; background-color and the plain left and top serve engines that know neither.
const char16_t* const kWindowCss =
    u".zel_whole_window { position: absolute; background-color: rgba(40, 40, 40, 0.93); "
    u"filter: progid:DXImageTransform.Microsoft.gradient(startColorstr=#ee282828,"
    u"endColorstr=#ee282828); z-index: 2147483647; left: 0px; top: 0px; "
    u"left: expression((document.documentElement.scrollLeft ? "
    u"document.documentElement.scrollLeft : document.body.scrollLeft) + 'px'); "
    u"top: expression((document.documentElement.scrollTop ? document.documentElement.scrollTop "
    u": document.body.scrollTop) + 'px'); width: 100%; height: 100%; word-spacing: normal; "
    u"margin: 0px; padding: 0px; border: 0px; line-height: normal; letter-spacing: normal; }\n"
    u".zel_middle_main { font-family: Segoe UI, Arial Unicode MS, Arial, Sans-Serif; "
    u"font-size: 14px; width: 600px; height: auto; margin-left: 30%; margin-top: 10%; "
    u"background: url(\"$DLL/bg-window.png\") repeat-x left top; "
    u"background-color: rgb(39, 53, 62); }\n"
    u".zel_middle_logo { width: 140px; height: 42px; color: orange; display: table-cell; "
    u"text-align: right; line-height: 37px; "
    u"background: url(\"$DLL/logo.png\") no-repeat left bottom; }\n"
    u".zel_icon_warning { margin: 20px 10px 20px 15px; float: left; "
    u"background-color: transparent; }\n"
    u".zel_middle_title { color: #b6bec7; margin: auto; text-align: center; white-space: nowrap; "
    u"font-size: 2.2em; }\n"
    u".zel_middle_hline { height: 2px; width: 100%; display: block; }\n"
    u".zel_middle_description { text-align: center; margin: 15px; font-size: 1.4em; width: 90%; "
    u"min-height: 120px; _height: 120px; color: white; }\n"
    u".zel_middle_actions_main_div { text-align: center; padding-bottom: 20px; }\n"
    u".zel_middle_actions_blue_button { background-color: rgb(0, 173, 223) !important; "
    u"display: inline; cursor: Pointer; border: 2px solid #00dddd; }\n"
    u".zel_middle_actions_blue_button:hover { background-color: rgb(0, 159, 212) !important; }\n"
    u".zel_middle_actions_blue_button:active { background-color: rgb(0, 146, 200) !important; "
    u"border: 2px solid #00aaaa; }\n"
    u".zel_middle_actions_blue_button div { display: inline; cursor: Pointer; "
    u"margin: 3px 10px 3px 10px; color: white; font-size: 1.2em; font-weight: bold; }\n"
    u".zel_middle_action_low { font-size: 0.9em; white-space: nowrap; cursor: Pointer; "
    u"color: grey; margin: 10px 10px 0px 10px; }\n"
    u".zel_middle_action_low:hover { color: #aa4400; }\n"
    u".zel_middle_actions_rest_div { padding-top: 5px; white-space: nowrap; text-align: center; }\n"
    u".zel_middle_action { white-space: nowrap; cursor: Pointer; color: red; font-size: 1.2em; "
    u"margin: 10px 10px 0px 10px; }\n"
    u".zel_middle_action:hover { color: #aa4400; }\n";

// RatingToMouseOverDiv sets the score class on zel_bigscore and thereby picks one of these
// pictures. In a class such as "zel12" the first digit is the rating (1 green, 2 yellow, 3 red)
// and the second the weight, here green-2.png; "zel0" and "zelx" share the grey one. The card
// starts with display: none, and the script shows it through an inline style, which outranks this
// rule.
const char16_t* const kHoverCss =
    u"#zelhoverdiv { font-family: Segoe UI, Arial Unicode MS, Arial, Sans-Serif; "
    u"font-size: 14px; display: none; width: 210px; position: absolute; "
    u"background: url(\"$DLL/bg-window.png\"); z-index: 2147483647; }\n"
    u"#zelhoverdiv .zel_logo { background: url(\"$DLL/logo.png\") no-repeat left bottom; "
    u"width: 140px; height: 42px; line-height: 42px; color: orange; display: table-cell; "
    u"text-align: right; }\n"
    u"#zelhoverdiv .zel_title { color: #b6bec7; width: 150px; margin: auto; text-align: center; "
    u"text-transform: uppercase; }\n"
    u"#zelhoverdiv .zel_txtrating { text-align: center; margin: auto; color: white; "
    u"width: 150px; }\n"
    u"#zelhoverdiv .zel_container { margin: auto; width: 150px; }\n"
    u"#zel_bigscore { display: block !important; margin: auto; width: 69px; height: 55px; "
    u"padding: 10px; background: no-repeat center center; }\n"
    u".hline { height: 2px; display: block; }\n"
    u"#zel_bigscore.zel11 { background-image: url(\"$DLL/green-1.png\"); }\n"
    u"#zel_bigscore.zel12 { background-image: url(\"$DLL/green-2.png\"); }\n"
    u"#zel_bigscore.zel13 { background-image: url(\"$DLL/green-3.png\"); }\n"
    u"#zel_bigscore.zel21 { background-image: url(\"$DLL/yellow-1.png\"); }\n"
    u"#zel_bigscore.zel22 { background-image: url(\"$DLL/yellow-2.png\"); }\n"
    u"#zel_bigscore.zel23 { background-image: url(\"$DLL/yellow-3.png\"); }\n"
    u"#zel_bigscore.zel31 { background-image: url(\"$DLL/red-1.png\"); }\n"
    u"#zel_bigscore.zel32 { background-image: url(\"$DLL/red-2.png\"); }\n"
    u"#zel_bigscore.zel33 { background-image: url(\"$DLL/red-3.png\"); }\n"
    u"#zel_bigscore.zel0, #zel_bigscore.zelx { background-image: url(\"$DLL/grey-0.png\"); }\n";

namespace {

// ZELShowContent displays the card before updateHoverDivPosition runs, because an element that
// isn't displayed has offsetWidth and offsetHeight 0. Example: scrolled by 500 with the pointer at
// 200 in the window, the card's top is 500 + 200 + 10 = 710; for a card 300 high in a frame of
// 400, 710 - 500 + 300 exceeds 400, so top becomes 400 - 300 + 500 = 600. A card larger than the
// frame ends up hidden. Internet Explorer runs a script inserted as HTML only with text before it
// and defer on it; keep both.
constexpr const char16_t* kHoverScript =
    u"&nbsp;<script defer language=\"JavaScript\">\n"
    u"var cX = 0, cY = 0, rX = 0, rY = 0, frameWidth = 0, frameHeight = 0;\n"
    u"var cancel = false;\n"
    u"document.onmousemove = function (e) {\n"
    u"  if (document.all) { cX = event.clientX; cY = event.clientY; }\n"
    u"  else { cX = e.pageX; cY = e.pageY; }\n"
    u"};\n"
    u"function ZELShowContent(rating, scoreClass) {\n"
    u"  cancel = true;\n"
    u"  var el = document.getElementById(\"zelhoverdiv\");\n"
    u"  ZELAssignPosition(el);\n"
    u"  RatingToMouseOverDiv(rating, scoreClass);\n"
    u"  el.style.display = \"block\";\n"
    u"  updateHoverDivPosition(el);\n"
    u"}\n"
    u"function ZELAssignPosition(el) {\n"
    u"  if (self.pageYOffset) { rX = self.pageXOffset; rY = self.pageYOffset; }\n"
    u"  else if (document.documentElement && document.documentElement.scrollTop) {\n"
    u"    rX = document.documentElement.scrollLeft; rY = document.documentElement.scrollTop;\n"
    u"  } else if (document.body) { rX = document.body.scrollLeft; rY = document.body.scrollTop; "
    u"}\n"
    u"  if (document.all) { cX += rX; cY += rY; }\n"
    u"  el.style.left = (cX + 10) + \"px\";\n"
    u"  el.style.top = (cY + 10) + \"px\";\n"
    u"}\n"
    u"function updateHoverDivPosition(el) {\n"
    u"  if (self.innerWidth) { frameWidth = self.innerWidth; frameHeight = self.innerHeight; }\n"
    u"  else if (document.documentElement && document.documentElement.clientWidth) {\n"
    u"    frameWidth = document.documentElement.clientWidth;\n"
    u"    frameHeight = document.documentElement.clientHeight;\n"
    u"  } else if (document.body) {\n"
    u"    frameWidth = document.body.clientWidth; frameHeight = document.body.clientHeight;\n"
    u"  }\n"
    u"  var left = parseInt(el.style.left, 10), top = parseInt(el.style.top, 10);\n"
    u"  if (left - rX + el.offsetWidth > frameWidth) {\n"
    u"    left = frameWidth - el.offsetWidth + rX; el.style.left = left + \"px\";\n"
    u"  }\n"
    u"  if (top - rY + el.offsetHeight > frameHeight) {\n"
    u"    top = frameHeight - el.offsetHeight + rY; el.style.top = top + \"px\";\n"
    u"  }\n"
    u"  if (left - rX < 0 || top - rY < 0) el.style.display = \"none\";\n"
    u"}\n"
    u"function RatingToMouseOverDiv(rating, scoreClass) {\n"
    u"  document.getElementById(\"zel_bigscore\").className = scoreClass;\n"
    u"  document.getElementById(\"zel_txtrating\").innerHTML = getTextFromScoreClass(scoreClass);\n"
    u"  var categories = [[\"zelcat_shopping\", \"shopping\", \"shopping\"],\n"
    u"    [\"zelcat_social\", \"social\", \"social\"], [\"zelcat_news\", \"news\", \"news\"],\n"
    u"    [\"zelcat_it\", \"it\", \"it\"], [\"zelcat_corporate\", \"corporate\", \"corporate\"],\n"
    u"    [\"zelcat_pornography\", \"pornography\", \"pornography\"],\n"
    u"    [\"zelcat_violence\", \"violence\", \"weapons\"],\n"
    u"    [\"zelcat_gambling\", \"gambling\", \"gambling\"], [\"zelcat_drugs\", \"drugs\", "
    u"\"drugs\"],\n"
    u"    [\"zelcat_illegal\", \"illegal\", \"warez\"]];\n"
    u"  for (var i = 0; i < categories.length; i++) {\n"
    u"    var c = categories[i];\n"
    u"    var on = rating.flags && rating.flags[c[1]];\n"
    u"    document.getElementById(c[0]).src =\n"
    u"        \"$DLL/\" + c[2] + (on ? \"-small-selected.png\" : \"-small-disable.png\");\n"
    u"  }\n"
    u"}\n"
    u"function ZELHideContent() {\n"
    u"  if (cancel) return;\n"
    u"  document.getElementById(\"zelhoverdiv\").style.display = \"none\";\n"
    u"}\n"
    u"function getTextFromScoreClass(scoreClass) {\n"
    u"  switch (scoreClass) {\n"
    u"    case \"zel0\": return \"$NORATING $NOWEIGHT\";\n"
    u"    case \"zel11\": return \"$RATING1 $WEIGHT1\";\n"
    u"    case \"zel12\": return \"$RATING1 $WEIGHT2\";\n"
    u"    case \"zel13\": return \"$RATING1 $WEIGHT3\";\n"
    u"    case \"zel21\": return \"$RATING2 $WEIGHT1\";\n"
    u"    case \"zel22\": return \"$RATING2 $WEIGHT2\";\n"
    u"    case \"zel23\": return \"$RATING2 $WEIGHT3\";\n"
    u"    case \"zel31\": return \"$RATING3 $WEIGHT1\";\n"
    u"    case \"zel32\": return \"$RATING3 $WEIGHT2\";\n"
    u"    case \"zel33\": return \"$RATING3 $WEIGHT3\";\n"
    u"    default: return \"$NORATING\";\n"
    u"  }\n"
    u"}\n"
    u"</script>";

// cancel and a one-second timer keep the card open while the pointer moves onto it from an icon:
// leaving either clears cancel and starts the timer, entering either sets cancel, and
// ZELHideContent then returns without hiding. At each showing the script sets src on all ten
// zelcat_ images, so each id in its category table needs an image here; a missing one would stop
// the script before the card is displayed.
constexpr const char16_t* kHoverCard =
    u"<div id=\"zelhoverdiv\" onmouseover=\"cancel = true;\" "
    u"onmouseout=\"cancel = false; window.setTimeout(ZELHideContent, 1000);\">"
    u"<div class=\"zel_container zel_header\"><div class=\"zel_logo\">$LUMVEX</div></div>"
    u"<img class=\"hline\" src=\"$DLL/line-dark-horizontal.png\">"
    u"<div class=\"zel_title\">$OVERALLRATING</div>"
    u"<img class=\"hline\" src=\"$DLL/line-dark-horizontal.png\">"
    u"<div id=\"zel_bigscore\"></div>"
    u"<div id=\"zel_txtrating\" class=\"zel_txtrating\"></div>"
    u"<div class=\"zel_container\">"
    u"<img id=\"zelcat_shopping\" width=\"30\" height=\"30\">"
    u"<img id=\"zelcat_social\" width=\"30\" height=\"30\">"
    u"<img id=\"zelcat_news\" width=\"30\" height=\"30\">"
    u"<img id=\"zelcat_it\" width=\"30\" height=\"30\">"
    u"<img id=\"zelcat_corporate\" width=\"30\" height=\"30\"></div>"
    u"<div class=\"zel_container\">"
    u"<img id=\"zelcat_pornography\" width=\"30\" height=\"30\">"
    u"<img id=\"zelcat_violence\" width=\"30\" height=\"30\">"
    u"<img id=\"zelcat_gambling\" width=\"30\" height=\"30\">"
    u"<img id=\"zelcat_drugs\" width=\"30\" height=\"30\">"
    u"<img id=\"zelcat_illegal\" width=\"30\" height=\"30\"></div>"
    u"<img class=\"hline\" src=\"$DLL/line-dark-horizontal.png\">"
    u"<div>&nbsp;</div></div>";

// text with every "$DLL" replaced by resourceBase.
std::u16string WithResourceBase(std::u16string_view text, std::u16string_view resourceBase) {
  static constexpr const char16_t* kNames[] = {u"$DLL"};
  // ExpandPlaceholders reads a value up to its zero, which a view need not have. The copy has to
  // outlive the call, since values points into it.
  const std::u16string base(resourceBase);
  const char16_t* values[] = {base.c_str()};
  return ExpandPlaceholders(text, kNames, values, 1);
}

// The hover card's placeholders, in the order they are tried.
std::u16string ExpandHoverPlaceholders(std::u16string_view text, std::u16string_view base) {
  // No name here is the beginning of another; a new "$RATING10" would have to stand before
  // "$RATING1", which would otherwise match first and leave "0" behind.
  static constexpr const char16_t* kNames[] = {
      u"$DLL",     u"$LUMVEX",   u"$OVERALLRATING", u"$NORATING", u"$RATING1", u"$RATING2",
      u"$RATING3", u"$NOWEIGHT", u"$WEIGHT1",       u"$WEIGHT2",  u"$WEIGHT3"};
  // Runs parallel to kNames from its second entry on, so both lists change together. Score class
  // "zel12", which the script turns into "$RATING1 $WEIGHT2", thus reads as IDS_GOOD_RATING and
  // IDS_LIMITED_VOTES.
  static constexpr UINT kIds[] = {
      IDS_LUMVEX,     IDS_OVERALL_RATING,   IDS_NO_RATING, IDS_GOOD_RATING,   IDS_AVERAGE_RATING,
      IDS_BAD_RATING, IDS_NOT_ENOUGH_VOTES, IDS_FEW_VOTES, IDS_LIMITED_VOTES, IDS_MANY_VOTES};
  const std::u16string resourceBase(base);
  const char16_t* values[std::size(kNames)];
  values[0] = resourceBase.c_str();
  // Slot 0 holds the base, so ids start at slot 1. A text that is missing comes back as "", and
  // its placeholder vanishes from the page.
  for (size_t i = 0; i < std::size(kIds); ++i) values[i + 1] = GetLocalizedString(kIds[i]);
  return ExpandPlaceholders(text, kNames, values, std::size(kNames));
}

}  // namespace

// Takes the base unescaped and escapes it before expansion: escaping the finished sheet would
// destroy the quotes of its own url()s. iconCss is copied without expansion, so a "$DLL" in it
// would stay; it comes first, so on equal specificity the window and hover rules win.
std::u16string BuildStyleSheet(std::u16string_view iconCss, std::u16string_view resourceBase) {
  std::u16string sheet(iconCss);
  // The base lands in CSS url()s here, in a script string and attributes below.
  const std::u16string base = EscapeForCss(resourceBase);
  sheet += WithResourceBase(kWindowCss, base);
  sheet += WithResourceBase(kHoverCss, base);
  return sheet;
}

// ratingClass is the icon's class and also reaches ZELShowContent as this.className, where
// getTextFromScoreClass compares the whole string. It has to be a single name such as "zel12";
// with a second class beside it the card would show the no-rating text. ratingJson must not be
// empty, or the call would begin with a comma and the handler would not parse. Inside a frame the
// handlers do nothing; the top window must hold the hover script and card.
std::u16string IconMarkup(std::u16string_view ratingClass, std::u16string_view ratingJson) {
  std::u16string markup = u"<span class=\"";
  markup += ratingClass;
  markup +=
      u"\" style=\"padding-right: 16px; width: 16px; height: 16px;\" "
      u"onmouseover=\"if(window!=window.top) return false; window.top.ZELShowContent(";
  // The handler sits in a double-quoted attribute, which a double quote in the JSON would end.
  // {"flags":{"news":1}} is written as {'flags':{'news':1}}, still an object literal to the
  // script, and the card then shows news-small-selected.png.
  for (char16_t c : ratingJson) markup.push_back(c == u'"' ? u'\'' : c);
  markup +=
      u", this.className); return true;\" onmouseout=\"if(window!=window.top) return false; "
      u"cancel = false; window.setTimeout(window.top.ZELHideContent, 1000);\">&nbsp;</span>";
  return markup;
}

// The base lands in the script string that begins each category picture's address, so it is
// escaped for script. Replacements aren't rescanned, so a folder named "$DLL" in the base stays as
// it is.
std::u16string HoverScript(std::u16string_view resourceBase) {
  return ExpandHoverPlaceholders(kHoverScript, EscapeForScript(resourceBase));
}

// Here the base lands in the src attributes of the three line pictures. The category images get
// their address from the script, so HoverScript needs the same base.
std::u16string HoverCardMarkup(std::u16string_view resourceBase) {
  return ExpandHoverPlaceholders(kHoverCard, EscapeForAttribute(resourceBase));
}
