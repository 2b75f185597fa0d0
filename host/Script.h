// The script language of "zelhost run": one command per line, words separated by blanks.
//
//   # a comment (a line whose first word starts with "#"); blank lines are skipped
//   open URL        a new tab, navigated to URL, becomes the current tab
//   navigate URL    the current tab goes to URL
//   select N        tab N (counted from 1 in the order opened) becomes the current tab
//   wait            until every tab is idle (or the deadline of --timeout passes)
//   toolbar         prints the current tab's state as one JSON line
//   tabs            prints every tab's state, one JSON line each
//   click           clicks the current tab's toolbar button
//   click ID        clicks the element with that id in the current tab's page, as a user does
//   type ID TEXT    moves the focus to the element and sets its value to TEXT (the rest of the
//                   line); nothing else happens until the focus moves on
//   focus ID        moves the focus to the element (the element that had it blurs)
//   hover ID        rests the pointer on the element's box
//   submit ID       submits that form, or the form of that field, as Enter in a field does
//                   (these five act in the toolbar's popup instead while it is open, as a
//                   user's input goes to the window on top)
//   page            prints the current tab's document as HTML
//   popup           prints the page the current tab's popup holds (also while it is hidden)
//   zoom N          sets the current tab's zoom (10 to 1000 percent)
//   close           closes the current tab; the one before it (or after) becomes current
//   render FILE [WxH]  writes the current tab's document as Chromium draws it to FILE (PNG),
//                   in a view of W by H pixels (default 1024x768); see Render.h
//   snapshot FILE [WxH]  writes what the user sees of the current tab as Chromium draws it to
//                   FILE (PNG): the toolbar row with the add-on's button as it shows now and its
//                   tooltip, the page under it in a view of W by H (default 1024x768), and the
//                   toolbar's popup over the page while it is open
//   echo TEXT       prints TEXT (the rest of the line): a mark in the output for a program
//                   that drives the shell
//   html            prints the current tab's document as one JSON line {"html": "..."}
//   insert ID MARKUP   puts MARKUP (the rest of the line) at the end of the element with that
//                   id in the current tab's document, as the page's own script would
//   quit            ends the script
#pragma once
#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

namespace zel::host {

// The longest script line read. No command needs more than one address, and a "script" that
// never ends a line (a device, a binary file) must not take the machine's memory.
inline constexpr size_t kMaxScriptLineBytes = 64 * 1024;

enum class LineRead { kLine, kEnd, kTooLong };
// The next line of in without its newline (a last line without one counts); kTooLong once it
// passes kMaxScriptLineBytes, with nothing more read.
LineRead ReadScriptLine(std::istream& in, std::string* line);

struct ScriptCommand {
  enum class Kind {
    kNone,
    kOpen,
    kNavigate,
    kSelect,
    kWait,
    kToolbar,
    kTabs,
    kClick,
    kClickElement,
    kType,
    kFocus,
    kHover,
    kSubmit,
    kPage,
    kPopup,
    kZoom,
    kClose,
    kRender,
    kSnapshot,
    kEcho,
    kHtml,
    kInsert,
    kQuit
  };
  Kind kind = Kind::kNone;  // kNone: a blank or comment line
  std::string address;      // open, navigate; render, snapshot: the picture's file; insert: the id
  std::string element;      // the element id of click ID, type, focus, hover, submit
  std::string text;         // type: the text; insert: the markup; echo: the text
  int number = 0;           // select, zoom
  int width = 1024;         // render, snapshot
  int height = 768;
  int line = 0;
};

// Parses one line. False with a message (without the line number) for a malformed line.
bool ParseScriptLine(std::string_view text, int line, ScriptCommand* command, std::string* error);

}  // namespace zel::host
