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
//   zoom N          sets the current tab's zoom (10 to 1000 percent)
//   close           closes the current tab; the one before it (or after) becomes current
//   render FILE [WxH]  writes the current tab's document as Chromium draws it to FILE (PNG),
//                   in a view of W by H pixels (default 1024x768); see Render.h
//   quit            ends the script
#pragma once
#include <string>
#include <string_view>

namespace zel::host {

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
    kZoom,
    kClose,
    kRender,
    kQuit
  };
  Kind kind = Kind::kNone;  // kNone: a blank or comment line
  std::string address;      // open, navigate; render: the picture's file
  int number = 0;           // select, zoom
  int width = 1024;         // render
  int height = 768;
  int line = 0;
};

// Parses one line. False with a message (without the line number) for a malformed line.
bool ParseScriptLine(std::string_view text, int line, ScriptCommand* command, std::string* error);

}  // namespace zel::host
