// The texts the page decoration puts into pages: the style sheet's two fixed parts, the rating
// icon of a result link, the hover card and its script. "$DLL" and the other placeholders are
// replaced when a text is built.
#pragma once
#include <zel/text.h>

#include <string>
#include <string_view>

// The title that marks the add-on's style sheet in a page.
inline constexpr const OLECHAR* kStyleSheetTitle = ZT("zel-css");
// The id of the hover card.
inline constexpr const OLECHAR* kHoverCardId = ZT("zelhoverdiv");
// The attribute that records a result link's state, and its two values.
inline constexpr const OLECHAR* kProcessedAttribute = ZT("zel-processed");
inline constexpr const OLECHAR* kPending = ZT("pending");
inline constexpr const OLECHAR* kDone = ZT("done");

// The overlays' classes (used by the warnings too) and the hover card's, with "$DLL".
extern const OLECHAR* const kWindowCss;
extern const OLECHAR* const kHoverCss;

// The style sheet of a page: the rule's icon CSS, then the window CSS, then the hover CSS, "$DLL"
// in the last two replaced by resourceBase.
zel::OleString BuildStyleSheet(zel::OleStringView iconCss, zel::OleStringView resourceBase);

// The icon that follows a result link: a span of the rating class whose handlers show the hover
// card with the record's JSON text (double quotes turned into single ones, so that it reads as
// a script object literal inside the attribute).
zel::OleString IconMarkup(zel::OleStringView ratingClass, zel::OleStringView ratingJson);

// The hover card's script (the text "&nbsp;" and a deferred script element) and its markup,
// with every placeholder replaced (the module resource base and the loaded strings).
zel::OleString HoverScript(zel::OleStringView resourceBase);
zel::OleString HoverCardMarkup(zel::OleStringView resourceBase);
