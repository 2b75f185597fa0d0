// The texts the page decoration puts into pages: the style sheet's two fixed parts, the rating
// icon of a result link, the hover card and its script. "$DLL" and the other placeholders are
// replaced when a text is built.
#pragma once
#include <string>
#include <string_view>

// The title that marks the add-on's style sheet in a page.
inline constexpr const char16_t* kStyleSheetTitle = u"zel-css";
// The id of the hover card.
inline constexpr const char16_t* kHoverCardId = u"zelhoverdiv";
// The attribute that records a result link's state, and its two values.
inline constexpr const char16_t* kProcessedAttribute = u"zel-processed";
inline constexpr const char16_t* kPending = u"pending";
inline constexpr const char16_t* kDone = u"done";

// The overlays' classes (used by the warnings too) and the hover card's, with "$DLL".
extern const char16_t* const kWindowCss;
extern const char16_t* const kHoverCss;

// The style sheet of a page: the rule's icon CSS, then the window CSS, then the hover CSS, "$DLL"
// in the last two replaced by resourceBase.
std::u16string BuildStyleSheet(std::u16string_view iconCss, std::u16string_view resourceBase);

// The icon that follows a result link: a span of the rating class whose handlers show the hover
// card with the record's JSON text (double quotes turned into single ones, so that it reads as
// a script object literal inside the attribute).
std::u16string IconMarkup(std::u16string_view ratingClass, std::u16string_view ratingJson);

// The hover card's script (the text "&nbsp;" and a deferred script element) and its markup,
// with every placeholder replaced (the module resource base and the loaded strings).
std::u16string HoverScript(std::u16string_view resourceBase);
std::u16string HoverCardMarkup(std::u16string_view resourceBase);
