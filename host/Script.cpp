// Parsing of "zelhost run" scripts.
#include "Script.h"

#include <cstdlib>
#include <vector>

#include "Render.h"

namespace zel::host {
namespace {

using Kind = ScriptCommand::Kind;

// One row of the command table. argument picks the parsing branch in ParseScriptLine, which also
// decides which fields of ScriptCommand are filled.
struct Word {
  const char* name;
  Kind kind;
  enum {
    kNothing,
    kAddress,
    kNumber,
    kElement,
    kElementText,
    kFileAndSize,
    kIdAndText,
    kText
  } argument;
};

// A row is enough for a new command whose arguments have one of these shapes. click is listed as
// taking nothing, and its form with an id is handled apart in ParseScriptLine.
constexpr Word kWords[] = {
    {"open", Kind::kOpen, Word::kAddress},
    {"navigate", Kind::kNavigate, Word::kAddress},
    {"select", Kind::kSelect, Word::kNumber},
    {"wait", Kind::kWait, Word::kNothing},
    {"toolbar", Kind::kToolbar, Word::kNothing},
    {"tabs", Kind::kTabs, Word::kNothing},
    {"click", Kind::kClick, Word::kNothing},
    {"zoom", Kind::kZoom, Word::kNumber},
    {"close", Kind::kClose, Word::kNothing},
    {"quit", Kind::kQuit, Word::kNothing},
    {"type", Kind::kType, Word::kElementText},
    {"focus", Kind::kFocus, Word::kElement},
    {"hover", Kind::kHover, Word::kElement},
    {"page", Kind::kPage, Word::kNothing},
    {"render", Kind::kRender, Word::kFileAndSize},
    {"html", Kind::kHtml, Word::kNothing},
    {"insert", Kind::kInsert, Word::kIdAndText},
    {"submit", Kind::kSubmit, Word::kElement},
    {"popup", Kind::kPopup, Word::kNothing},
    {"snapshot", Kind::kSnapshot, Word::kFileAndSize},
    {"echo", Kind::kEcho, Word::kText},
};

// '\r' counts as a blank, so a line ending in "\r\n" doesn't get an extra word.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The words are views into text, not copies. They live only as long as its buffer does, and
// ParseScriptLine subtracts their data pointers from text's to find where the rest of a line
// begins.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    // Blanks at the end of the text bring i to the end with nothing after them, so no empty word
    // is ever stored.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace

LineRead ReadScriptLine(std::istream& in, std::string* line) {
  line->clear();
  // Reading straight from the buffer bypasses the stream's own state keeping, which is why the end
  // of input is set by hand below.
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return line->empty() ? LineRead::kEnd : LineRead::kLine;
    }
    // Tested before the length, so a line of exactly 65536 bytes followed by a newline is still
    // accepted. An empty line gives kLine, not kEnd.
    if (c == '\n') return LineRead::kLine;
    // The byte that passed the limit is already taken from the stream and is not stored.
    if (line->size() >= kMaxScriptLineBytes) return LineRead::kTooLong;
    line->push_back(static_cast<char>(c));
  }
}

bool ParseScriptLine(std::string_view text, int line, ScriptCommand* command, std::string* error) {
  *command = ScriptCommand{};
  // Set before anything can fail, so a refused or blank line carries its number too. kind is set
  // only once the arguments have passed, so a refused line keeps kNone.
  command->line = line;
  std::vector<std::string_view> words = Split(text);
  // Split yields no empty words, so the first character exists.
  if (words.empty() || words[0][0] == '#') return true;
  const std::string name(words[0]);
  const Word* word = nullptr;
  for (const Word& w : kWords)
    if (name == w.name) word = &w;
  if (!word) {
    *error = "unknown command \"" + name + "\"";
    return false;
  }
  if (word->argument == Word::kText) {
    // The text is the rest of the line after one blank; an echo of nothing prints an empty line.
    size_t at = static_cast<size_t>(words[0].data() - text.data()) + words[0].size();
    // For "echo  hi" at goes from 4 to 5 and the text is " hi", with the second blank kept. For
    // "echo" alone at stays at the end and the text is empty.
    if (at < text.size()) ++at;
    command->text = std::string(text.substr(at));
    command->kind = word->kind;
    return true;
  }
  if (word->argument == Word::kIdAndText) {
    // Three words are the least: the command, the id and the start of the markup.
    if (words.size() < 3) {
      *error = name + " takes an element id and markup";
      return false;
    }
    command->address = std::string(words[1]);
    // The markup is the rest of the line, blanks and all.
    command->text = std::string(text.substr(words[2].data() - text.data()));
    command->kind = word->kind;
    return true;
  }
  if (word->argument == Word::kFileAndSize) {
    if (words.size() < 2 || words.size() > 3) {
      *error = name + " takes a file and, optionally, a size WIDTHxHEIGHT";
      return false;
    }
    command->address = std::string(words[1]);
    // Without a third word ParseSize isn't called and the default 1024 by 768 stays.
    if (words.size() == 3 && !ParseSize(std::string(words[2]), &command->width, &command->height)) {
      *error = name + " takes a size WIDTHxHEIGHT (1 to 16384 each), not \"" +
               std::string(words[2]) + "\"";
      return false;
    }
    command->kind = word->kind;
    return true;
  }
  // click alone is the toolbar's button; with an id, an element of the page.
  if (word->kind == Kind::kClick && words.size() == 2) {
    // This has to come before the count check below, which would refuse a second word after click.
    command->kind = Kind::kClickElement;
    command->element = std::string(words[1]);
    return true;
  }
  if (word->kind == Kind::kClick && words.size() > 2) {
    *error = "click takes nothing (the toolbar) or one element id";
    return false;
  }
  if (word->argument == Word::kElementText) {
    if (words.size() < 3) {
      *error = name + " takes an element id and a text";
      return false;
    }
    command->kind = word->kind;
    command->element = std::string(words[1]);
    // The text is the rest of the line, blanks inside it kept.
    size_t at = static_cast<size_t>(words[1].data() - text.data()) + words[1].size();
    while (at < text.size() && IsBlank(text[at])) ++at;
    // In "type q  a  b " at has moved from 6 to 8 and end goes from 13 to 12, which leaves "a  b".
    // The third word found above guarantees that the text isn't empty.
    size_t end = text.size();
    while (end > at && IsBlank(text[end - 1])) --end;
    command->text = std::string(text.substr(at, end - at));
    return true;
  }
  // The other argument shapes have returned by now, so what is left takes no word or exactly one
  // after the command.
  const size_t wanted = word->argument == Word::kNothing ? 1 : 2;
  if (words.size() != wanted) {
    *error = name + (word->argument == Word::kAddress   ? " takes one address"
                     : word->argument == Word::kNumber  ? " takes one number"
                     : word->argument == Word::kElement ? " takes one element id"
                                                        : " takes nothing after it");
    return false;
  }
  if (word->argument == Word::kAddress) {
    command->address = std::string(words[1]);
  } else if (word->argument == Word::kElement) {
    command->element = std::string(words[1]);
  } else if (word->argument == Word::kNumber) {
    std::string digits(words[1]);
    char* end = nullptr;
    long value = std::strtol(digits.c_str(), &end, 10);
    // strtol stops at the first character that is not a digit, so "7x" fails on *end. It accepts a
    // sign, hence the separate tests, and a number too big for long comes back as the largest
    // long, which the upper bound refuses.
    if (digits.empty() || *end != '\0' || digits[0] == '-' || digits[0] == '+' || value < 1 ||
        value > 100000) {
      *error = name + " takes a whole number from 1, not \"" + digits + "\"";
      return false;
    }
    // A tighter range for zoom only: 5 passes the test above and is refused here.
    if (word->kind == Kind::kZoom && (value < 10 || value > 1000)) {
      *error = "zoom takes a percentage from 10 to 1000, not " + digits;
      return false;
    }
    command->number = static_cast<int>(value);
  }
  command->kind = word->kind;
  return true;
}

}  // namespace zel::host
