// Escaping of outside text for the place it lands in an injected page. The module resource base
// comes from the module's path, and a path may hold any character: unescaped, a quote or "<" in
// it would become markup, style or script of every page the add-on touches.
#pragma once
#include <zel/text.h>

#include <string>
#include <string_view>

// For a double- or single-quoted attribute value: & < > " ' as character references.
zel::OleString EscapeForAttribute(zel::OleStringView text);

// For text that lands in element text, a quoted attribute and a script string inside either alike
// (the popup's values): the attribute's references, and backslash, control characters, U+2028 and
// U+2029 as decimal references ("&#92;"), so the text can end none of them.
zel::OleString EscapeForMarkup(zel::OleStringView text);

// For a quoted CSS string such as url("..."): quotes, backslash, angle brackets, parentheses and
// control characters as CSS hex escapes ("\22 "), so the text can close neither the string nor
// a style element.
zel::OleString EscapeForCss(zel::OleStringView text);

// For a quoted script string inside a script element: backslash, quotes and control characters
// as escapes, and < > & as \u003c etc., so the text can close neither the string nor the script
// element.
zel::OleString EscapeForScript(zel::OleStringView text);
