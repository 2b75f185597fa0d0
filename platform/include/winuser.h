// Windows user interface: message boxes, message queues, windows. Headless on this platform.
#pragma once
#include <winbase.h>

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION 0x00000040L
#define IDOK 1
#define IDCANCEL 2

// Headless: the box is recorded (and its caption and text printed on stderr); the answer is
// IDOK.
WINBASEAPI int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

// Platform extension for tests and the host: the boxes shown so far in this process.
WINBASEAPI UINT ZelMessageBoxCount();
// Copies of caption and text of box `index` (0-based), valid until ZelClearMessageBoxes.
WINBASEAPI BOOL ZelGetMessageBox(UINT index, LPCWSTR* caption, LPCWSTR* text);
WINBASEAPI void ZelClearMessageBoxes();
