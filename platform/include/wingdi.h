// Bitmaps. Headless: a bitmap is a block of 24-bit pixels in memory, nothing is drawn.
//
// The pixels of an HBITMAP are top-down rows of bmWidthBytes bytes (the width times three,
// rounded up to a multiple of four), each pixel blue, green, red; a DIB section (LoadImageW with
// LR_CREATEDIBSECTION) of a bottom-up DIB keeps them bottom-up, as Windows does. GetObjectW
// describes a bitmap and points bmBits at its pixels, which stay valid until DeleteObject (on
// Windows only a DIB section's). Any thread may use them.
#pragma once
#include <winbase.h>

#define BI_RGB 0L

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
  WORD bfType;
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};
typedef BITMAP* LPBITMAP;

// A bitmap of nWidth x nHeight 24-bit pixels (one plane only; other depths give null with
// ERROR_NOT_SUPPORTED), copied from lpBits laid out as above, or black when lpBits is null. A
// width or height of zero gives one monochrome pixel, as on Windows.
WINBASEAPI HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount,
                                const void* lpBits);
// For a bitmap: fills a BITMAP (c at least sizeof(BITMAP)) and returns sizeof(BITMAP); with pv
// null, returns sizeof(BITMAP) only. 0 for anything else.
WINBASEAPI int GetObjectW(HANDLE h, int c, LPVOID pv);
// Frees a bitmap. FALSE for a handle that is not a live bitmap.
WINBASEAPI BOOL DeleteObject(HGDIOBJ ho);
inline BOOL DeleteObject(HBITMAP hbm) { return DeleteObject(reinterpret_cast<HGDIOBJ>(hbm)); }
