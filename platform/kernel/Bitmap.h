// Shared by the bitmaps and the image lists.
#pragma once
#include <windows.h>

// Whether the rows that GetObjectW's bmBits points at run bottom-up (a DIB section of a
// bottom-up DIB), rather than top-down as the platform's other bitmaps.
bool ZelBitmapIsBottomUp(HBITMAP bitmap);
