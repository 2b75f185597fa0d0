// The subcommands of zelhost. Each takes the arguments after its own name and returns the
// process's exit code: 2 for a command line that is wrong (an unknown option, a missing or
// malformed argument), whatever the command.
#pragma once

// zelhost reg query|add|delete ...: the registry tool (RegCommand.cpp).
int RegCommand(int argc, char** argv);
// zelhost regsvr [/u] [/s] MODULE: registration as regsvr32 does it (RegsvrCommand.cpp).
int RegsvrCommand(int argc, char** argv);
// zelhost browse URL...: the pages' tabs and their toolbar state (BrowseCommand.cpp).
int BrowseCommand(int argc, char** argv);
// zelhost run SCRIPT: a script of browser actions (RunCommand.cpp, Script.h).
int RunCommand(int argc, char** argv);
// zelhost serve --root DIR: the static sites of the demo and the tests (ServeCommand.cpp).
int ServeCommand(int argc, char** argv);
// zelhost render INPUT OUTPUT.png: a document as headless Chromium draws it (RenderCommand.cpp).
int RenderCommand(int argc, char** argv);
