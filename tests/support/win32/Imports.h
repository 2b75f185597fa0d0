// The add-on's code is linked into each Windows test program, so the program's own import table
// is where it reaches the system's functions: a test-side stand-in for one of them (the test
// clock, the headless message box) replaces that entry, for every call of the program's code.
#pragma once

// Puts replacement in the program's import of `name` from `dll` ("kernel32.dll"); the entry's
// old address (the system's function), or null when the program does not import it.
void* ReplaceImport(const char* dll, const char* name, void* replacement);
