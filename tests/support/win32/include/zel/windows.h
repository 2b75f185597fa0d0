// The stand-in's record of message boxes for tests, on Windows: the program's MessageBoxW (the
// add-on's code is linked into it) records the box and answers IDOK without showing anything,
// as the stand-in's does (tests/support/win32/MessageBoxes.cpp).
#pragma once
#include <windows.h>

// The boxes shown so far in this process.
UINT ZelMessageBoxCount();
// Copies of caption and text of box `index` (0-based), valid until ZelClearMessageBoxes.
BOOL ZelGetMessageBox(UINT index, LPCWSTR* caption, LPCWSTR* text);
void ZelClearMessageBoxes();
