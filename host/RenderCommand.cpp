// zelhost render [OPTIONS] INPUT OUTPUT.png: a document's markup, with the images of a module,
// as headless Chromium draws it (Render.h). For markup that comes from elsewhere than a tab: a
// saved page, an overlay's or the popup's template.
// Exit codes: 0 done, 1 the picture could not be made, 2 bad arguments.
#include <zel/text.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "Commands.h"
#include "HostText.h"
#include "Render.h"

namespace {

// Goes to stdout with exit code 0 when asked for, and to stderr with exit code 2 after a mistake
// in the arguments.
void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: zelhost render [OPTIONS] INPUT OUTPUT.png\n"
               "  Draws the HTML document INPUT (\"-\": standard input) with headless Chromium.\n"
               "  res:// addresses in it are served from their modules; scripts do not run.\n"
               "options:\n"
               "  --size WxH        the view in pixels (default 1024x768)\n"
               "  --module MODULE   replace \"$DLL\" in INPUT with MODULE's resource base\n"
               "  --keep DIR        leave the page and its images in DIR\n"
               "  --scripts         let the page's scripts run\n"
               "  Chromium is $ZEL_CHROMIUM, else chromium on the PATH.\n");
}

// "res://" and the module's absolute path, backslashes written as "%5C", as the add-on builds it.
zel::OleString ResourceBase(const std::string& module) {
  std::error_code ec;
  zel::OleString base = ZT("res://");
  for (OLECHAR c : zel::host::Widen(std::filesystem::absolute(module, ec).string())) {
    if (c == ZT('\\'))
      base += ZT("%5C");
    else
      base.push_back(c);
  }
  return base;
}

// from must not be empty, as an empty one matches at each position and the loop would not end.
// Neither view may point into text, whose buffer changes here.
zel::OleString ReplaceAll(zel::OleString text, zel::OleStringView from, zel::OleStringView to) {
  for (size_t at = text.find(from); at != zel::OleString::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

}  // namespace

int RenderCommand(int argc, char** argv) {
  zel::host::RenderOptions options;
  std::string module;
  std::vector<std::string> files;
  // Starts at 0, so argv[0] has to be the first argument proper and not a program or command name.
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as an option's value and moves i, captured by reference, past it.
    // The value is not looked at, so one that begins with '-' is accepted too. At the end of the
    // list it returns false and leaves i alone.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "-h" || arg == "--help" || arg == "/?") {
      Usage(stdout);
      return 0;
    } else if (arg == "--size") {
      if (!value(&text) || !zel::host::ParseSize(text, &options.width, &options.height)) {
        std::fprintf(stderr, "zelhost render: --size takes WIDTHxHEIGHT (1 to 16384 each).\n");
        return 2;
      }
    } else if (arg == "--module" || arg == "--keep") {
      if (!value(arg == "--module" ? &module : &options.folder)) {
        std::fprintf(stderr, "zelhost render: %s takes a path.\n", arg.c_str());
        return 2;
      }
    } else if (arg == "--scripts") {
      // Scripts stay blocked by the renderer's policy unless this is given.
      options.scripts = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "zelhost render: unknown option \"%s\".\n", arg.c_str());
      Usage(stderr);
      return 2;
    } else {
      // A lone "-" lands here as well, because the option test above asks for more than one
      // character.
      files.push_back(arg);
    }
  }
  // Counted after the loop, so options may stand before, between or after the two names.
  if (files.size() != 2) {
    std::fprintf(stderr, "zelhost render: name an input document and an output picture.\n");
    Usage(stderr);
    return 2;
  }
  std::string markup;
  if (files[0] == "-") {
    markup.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "zelhost render: cannot read \"%s\".\n", files[0].c_str());
      // An input that cannot be opened counts as a bad argument, hence 2; code 1 is left for a
      // picture that fails.
      return 2;
    }
    markup.assign(std::istreambuf_iterator<char>(in), {});
  }
  zel::OleString html = zel::host::Widen(markup);
  if (!module.empty()) html = ReplaceAll(std::move(html), ZT("$DLL"), ResourceBase(module));
  options.png = files[1];
  std::string error;
  if (!zel::host::RenderMarkup(html, options, &error)) {
    std::fprintf(stderr, "zelhost render: %s.\n", error.c_str());
    return 1;
  }
  return 0;
}
