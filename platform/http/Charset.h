// Response text decoding for the XML-HTTP object. Internal to the http piece.
#pragma once
#include <zel/text.h>

#include <string>
#include <string_view>

namespace zel::http {

// The body as text: a byte-order mark (UTF-8, UTF-16LE, UTF-16BE) decides, else the charset
// parameter of contentType, else UTF-8. ISO-8859-1, Latin-1 and US-ASCII read as windows-1252;
// an unknown charset as UTF-8. Invalid bytes become U+FFFD.
zel::OleString DecodeText(std::string_view body, std::string_view contentType);

// The charset parameter of a Content-Type value, lower-cased, without quotes; empty if none.
std::string CharsetOf(std::string_view contentType);

}  // namespace zel::http
