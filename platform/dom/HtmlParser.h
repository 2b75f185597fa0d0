// Markup to trees, with gumbo, within limits that keep hostile input harmless. Internal to the
// platform. Any thread may parse; the tree it gives belongs to that thread until handed on.
#pragma once
#include <zel/text.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Node.h"

namespace zel::dom {

inline constexpr size_t kMaxMarkupBytes = size_t{64} << 20;
inline constexpr size_t kMaxParserMemory = size_t{1} << 30;
inline constexpr size_t kMaxNodes = size_t{1} << 22;
// Processor time for one parse: the base plus so much per MiB of markup.
inline constexpr double kParseSecondsBase = 2.0;
inline constexpr double kParseSecondsPerMiB = 0.5;

enum class ParseResult {
  kOk,
  kTooLarge,    // markup above kMaxMarkupBytes
  kTooComplex,  // parser memory, node count or processor time above the limits
  kCancelled,   // the cancel flag was raised
  kNoMemory,
};

// A document node holding the parsed content of utf8 (a whole page). cancel, when given, may be
// raised by another thread to stop the parse early.
ParseResult ParseDocument(std::string_view utf8, std::shared_ptr<Node>* document,
                          const std::atomic<bool>* cancel = nullptr);

// The nodes of a fragment parsed as the content of an element named contextTag (an HTML tag
// name, lower case; unknown names parse as a div's content).
ParseResult ParseFragment(std::string_view utf8, zel::OleStringView contextTag,
                          std::vector<std::shared_ptr<Node>>* nodes);

// The nodes of plain markup parsed as the content of contextTag without starting gumbo: exactly
// the nodes ParseFragment gives for it, read in one pass. Plain is what the add-on inserts (its
// result icons): text, and span elements properly nested and closed, with attributes in double
// quotes; in a context that gumbo parses "in body". Anything else (other tags, comments,
// character references other than &nbsp; &amp; &lt; &gt; &quot;, "&" in a value, characters the
// parser would replace or drop) gives false and leaves nodes as it was: ParseFragment then.
bool ParsePlainFragment(zel::OleStringView markup, zel::OleStringView contextTag,
                        std::vector<std::shared_ptr<Node>>* nodes);

// Markup bytes as UTF-8. The encoding is, in this order: a byte-order mark (UTF-8, UTF-16LE,
// UTF-16BE), the charset of the Content-Type (contentTypeCharset, may be empty), a meta charset
// in the first 1024 bytes, else UTF-8. windows-1252 (and the labels that mean it: iso-8859-1,
// latin1, us-ascii, ...) and UTF-16 are converted; other labels read as UTF-8. Invalid UTF-8 is
// left to the parser, which reads it as U+FFFD.
std::string DecodeMarkup(std::string_view bytes, std::string_view contentTypeCharset);
// The same without a copy when the bytes are UTF-8 already: a view of bytes, or of *converted.
std::string_view DecodeMarkup(std::string_view bytes, std::string_view contentTypeCharset,
                              std::string* converted);

// The charset parameter of a Content-Type value ("text/html; charset=UTF-8" gives "UTF-8").
std::string CharsetOfContentType(std::string_view contentType);

}  // namespace zel::dom
