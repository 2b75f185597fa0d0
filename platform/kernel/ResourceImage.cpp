// Bitmaps: records of 24-bit pixels, loaded from RT_BITMAP resources or made by CreateBitmap.
#include <wingdi.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Bitmap.h"
#include "ModuleInternal.h"

namespace {

// Larger bitmaps are refused, so that a broken header cannot ask for gigabytes.
constexpr LONG kMaxSide = 16384;

// The record behind a bitmap handle; the live map owns it and its address is the handle.
// GetObjectW gives out the address of `pixels`, so the vector must not be resized or replaced once
// the record is in the map.
struct Bitmap {
  LONG width = 0;
  LONG height = 0;
  LONG stride = 0;
  std::vector<BYTE> pixels;  // rows of `stride` bytes, top-down unless bottomUp
  bool bottomUp = false;     // a DIB section of a bottom-up DIB keeps its rows so, as on Windows
  WORD bitsPixel = 24;       // 1 for the one-pixel monochrome bitmap of an empty CreateBitmap
};

// Rounds a row of 3-byte pixels up to a multiple of four: width 5 needs 15 bytes and gets 16.
LONG StrideOf(LONG width) { return (width * 3 + 3) & ~3; }

std::mutex& BitmapsLock() {
  static std::mutex lock;
  return lock;
}
// The caller must hold BitmapsLock() for as long as it uses the map or a record found in it.
std::map<const void*, std::unique_ptr<Bitmap>>& Bitmaps() {
  static std::map<const void*, std::unique_ptr<Bitmap>> live;
  return live;
}

HBITMAP Keep(std::unique_ptr<Bitmap> b) {
  std::lock_guard<std::mutex> lock(BitmapsLock());
  // Taken before the move, which leaves b empty.
  const void* key = b.get();
  Bitmaps().emplace(key, std::move(b));
  return static_cast<HBITMAP>(const_cast<void*>(key));
}

std::unique_ptr<Bitmap> Blank(LONG width, LONG height) {
  auto b = std::make_unique<Bitmap>();
  b->width = width;
  b->height = height;
  b->stride = StrideOf(width);
  b->pixels.assign(static_cast<size_t>(b->stride) * height, 0);
  return b;
}

// A device-independent bitmap as an RT_BITMAP resource holds it: the info header, an optional
// colour table, then bottom-up (or, with a negative height, top-down) rows padded to four bytes.
std::unique_ptr<Bitmap> FromDib(const BYTE* dib, DWORD size) {
  BITMAPINFOHEADER h;
  if (size < sizeof(h)) return nullptr;
  std::memcpy(&h, dib, sizeof(h));
  // Negated in 64 bits because the most negative height has no positive 32-bit counterpart; that
  // value then fails the range check below.
  LONG height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  if (h.biSize < sizeof(h) || h.biSize > size || h.biPlanes != 1 || h.biBitCount != 24 ||
      h.biCompression != BI_RGB || h.biWidth <= 0 || h.biWidth > kMaxSide || height <= 0 ||
      height > kMaxSide) {
    return nullptr;
  }
  // Computed in 64 bits, so that a huge colour count cannot wrap round and pass the size check.
  uint64_t offset = static_cast<uint64_t>(h.biSize) + static_cast<uint64_t>(h.biClrUsed) * 4;
  if (offset + static_cast<uint64_t>(StrideOf(h.biWidth)) * height > size) return nullptr;
  auto b = Blank(h.biWidth, height);
  for (LONG row = 0; row < height; ++row) {
    // The result is top-down whichever way the DIB runs: with height 10 in a bottom-up DIB, row 0
    // comes from stored row 9.
    LONG from = h.biHeight < 0 ? row : height - 1 - row;
    std::memcpy(&b->pixels[static_cast<size_t>(row) * b->stride],
                dib + offset + static_cast<uint64_t>(from) * b->stride, b->stride);
  }
  return b;
}

// Nearest-neighbour scaling: going from 4 pixels to 8, x = 5 reads source pixel 5 * 4 / 8 = 2. As
// x stays below width, sx stays below src.width. The copy does not carry over bottomUp, so scaling
// has to come before LoadImageW reverses the rows.
std::unique_ptr<Bitmap> Scaled(const Bitmap& src, LONG width, LONG height) {
  auto b = Blank(width, height);
  for (LONG y = 0; y < height; ++y) {
    LONG sy = static_cast<LONG>(static_cast<int64_t>(y) * src.height / height);
    for (LONG x = 0; x < width; ++x) {
      LONG sx = static_cast<LONG>(static_cast<int64_t>(x) * src.width / width);
      std::memcpy(&b->pixels[static_cast<size_t>(y) * b->stride + x * 3],
                  &src.pixels[static_cast<size_t>(sy) * src.stride + sx * 3], 3);
    }
  }
  return b;
}

}  // namespace

HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  if (type != IMAGE_BITMAP || (fuLoad & LR_LOADFROMFILE)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (cx < 0 || cy < 0 || cx > kMaxSide || cy > kMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HRSRC res = FindResourceW(hInst, name, RT_BITMAP);
  if (!res) return nullptr;
  auto dib = static_cast<const BYTE*>(LockResource(LoadResource(hInst, res)));
  std::unique_ptr<Bitmap> b = FromDib(dib, SizeofResource(hInst, res));
  if (!b) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // A zero side means the bitmap's own size, taken for each side separately.
  LONG width = cx ? cx : b->width;
  LONG height = cy ? cy : b->height;
  if (width != b->width || height != b->height) b = Scaled(*b, width, height);
  BITMAPINFOHEADER h;
  // The header is read again for the sign of its height, which the record does not keep. FromDib
  // has already checked that the data is long enough.
  std::memcpy(&h, dib, sizeof(h));
  if ((fuLoad & LR_CREATEDIBSECTION) && h.biHeight > 0) {
    // A DIB section holds the rows as the DIB does: the bottom row first.
    std::vector<BYTE> rows(b->pixels.size());
    for (LONG row = 0; row < b->height; ++row) {
      std::memcpy(&rows[static_cast<size_t>(row) * b->stride],
                  &b->pixels[static_cast<size_t>(b->height - 1 - row) * b->stride], b->stride);
    }
    // Swapped only after all rows are copied, and before Keep makes the bitmap reachable by other
    // threads.
    b->pixels.swap(rows);
    b->bottomUp = true;
  }
  return Keep(std::move(b));
}

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
  if (nPlanes != 1 || nBitCount != 24) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (nWidth == 0 || nHeight == 0) {
    // As Windows: an empty bitmap is one monochrome pixel.
    auto b = Blank(1, 1);
    b->bitsPixel = 1;
    return Keep(std::move(b));
  }
  if (nWidth < 0 || nHeight < 0 || nWidth > kMaxSide || nHeight > kMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = Blank(nWidth, nHeight);
  // Without source bits the bitmap stays zeroed, that is black.
  if (lpBits) std::memcpy(b->pixels.data(), lpBits, b->pixels.size());
  return Keep(std::move(b));
}

int GetObjectW(HANDLE h, int c, LPVOID pv) {
  std::lock_guard<std::mutex> lock(BitmapsLock());
  auto it = Bitmaps().find(h);
  if (it == Bitmaps().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A null buffer asks for the size needed, but only after the handle has proved valid.
  if (!pv) return sizeof(BITMAP);
  if (c < static_cast<int>(sizeof(BITMAP))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  Bitmap& b = *it->second;
  // The pixel pointer refers to the record's own memory and holds until DeleteObject. BITMAP does
  // not tell the row order; ZelBitmapIsBottomUp does.
  BITMAP out{0, b.width, b.height, b.stride, 1, b.bitsPixel, b.pixels.data()};
  std::memcpy(pv, &out, sizeof(out));
  return sizeof(BITMAP);
}

bool ZelBitmapIsBottomUp(HBITMAP bitmap) {
  std::lock_guard<std::mutex> lock(BitmapsLock());
  auto it = Bitmaps().find(bitmap);
  // An unknown handle gives false and leaves the last error alone.
  return it != Bitmaps().end() && it->second->bottomUp;
}

BOOL DeleteObject(HGDIOBJ ho) {
  // Declared before the lock so that it is destroyed after it: the pixels are freed once the mutex
  // is released, and other threads do not wait for that.
  std::unique_ptr<Bitmap> gone;
  std::lock_guard<std::mutex> lock(BitmapsLock());
  auto it = Bitmaps().find(ho);
  if (it == Bitmaps().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  gone = std::move(it->second);
  // With the entry gone, deleting the same handle again fails with ERROR_INVALID_HANDLE, unless a
  // new bitmap has since been given that address.
  Bitmaps().erase(it);
  return TRUE;
}
