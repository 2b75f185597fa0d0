// The subcommands of zelhost. Each takes the arguments after its own name and returns the
// process's exit code.
#pragma once

// zelhost reg query|add|delete ...: the registry tool (RegCommand.cpp).
int RegCommand(int argc, char** argv);
