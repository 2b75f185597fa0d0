// Image lists: images of one size with their masks, kept as colours in memory.
#include <zel/windows.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "../kernel/Bitmap.h"

// Keeps image lists in process memory and serves pixels back from them. A list's handle is its own
// address, but each call looks the handle up in one shared table under one mutex before touching
// the list. Adding a bitmap cuts its top strip into tiles of the list's size and stores them as
// colours plus a per-pixel transparency flag, both indexed row by row. Pixel reads use the same
// indexing, so the two sides must change together.
struct _IMAGELIST {
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
  struct Image {
    std::vector<COLORREF> colors;  // cx * cy, rows top-down
    std::vector<bool> transparent;
  };
  std::vector<Image> images;
};

namespace {

std::mutex& Lock() {
  static std::mutex m;
  return m;
}
// Live lists; a handle that is not here is refused rather than followed.
std::unordered_map<HIMAGELIST, std::unique_ptr<_IMAGELIST>>& Lists() {
  // Allocated once and not freed, so the table stays usable while other statics are being
  // destroyed at exit.
  static auto* lists = new std::unordered_map<HIMAGELIST, std::unique_ptr<_IMAGELIST>>;
  return *lists;
}

// The caller must hold Lock() and keep it while using the result, since ImageList_Destroy can free
// the list as soon as the lock is released.
_IMAGELIST* Find(HIMAGELIST himl) {
  auto it = Lists().find(himl);
  if (it == Lists().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second.get();
}

}  // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX*) { return TRUE; }

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow) {
  if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096 || cInitial < 0 || cGrow < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto list = std::make_unique<_IMAGELIST>();
  list->cx = cx;
  list->cy = cy;
  list->flags = flags;
  // The initial count is only a reservation hint, capped so that a huge value cannot force a huge
  // allocation; the list still starts empty.
  list->images.reserve(static_cast<size_t>(std::min(cInitial, 256)));
  // Read before the move below, which leaves list null.
  HIMAGELIST handle = list.get();
  std::lock_guard<std::mutex> lock(Lock());
  Lists().emplace(handle, std::move(list));
  return handle;
}

BOOL ImageList_Destroy(HIMAGELIST himl) {
  // Declared before the lock, so it is destroyed after it: the pixel data is freed with the mutex
  // already released.
  std::unique_ptr<_IMAGELIST> gone;
  std::lock_guard<std::mutex> lock(Lock());
  auto it = Lists().find(himl);
  if (it == Lists().end()) return FALSE;
  gone = std::move(it->second);
  Lists().erase(it);
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST himl) {
  std::lock_guard<std::mutex> lock(Lock());
  _IMAGELIST* list = Find(himl);
  return list ? static_cast<int>(list->images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy) {
  std::lock_guard<std::mutex> lock(Lock());
  _IMAGELIST* list = Find(himl);
  if (!list || !cx || !cy) return FALSE;
  *cx = list->cx;
  *cy = list->cy;
  return TRUE;
}

int ImageList_AddMasked(HIMAGELIST himl, HBITMAP hbmImage, COLORREF crMask) {
  BITMAP bm;
  if (!GetObjectW(hbmImage, sizeof(bm), &bm) || bm.bmBitsPixel != 24) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::lock_guard<std::mutex> lock(Lock());
  _IMAGELIST* list = Find(himl);
  if (!list) return -1;
  if (bm.bmWidth < list->cx || bm.bmHeight < list->cy) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const bool masked = (list->flags & ILC_MASK) != 0;
  auto* bits = static_cast<BYTE*>(bm.bmBits);
  const bool bottomUp = ZelBitmapIsBottomUp(hbmImage);
  int first = static_cast<int>(list->images.size());
  // Only whole tiles are taken: a 40 pixel wide bitmap in a 16 pixel list gives tiles at 0 and 16,
  // and the last 8 columns are ignored.
  for (int left = 0; left + list->cx <= bm.bmWidth; left += list->cx) {
    _IMAGELIST::Image image;
    image.colors.reserve(static_cast<size_t>(list->cx) * list->cy);
    for (int y = 0; y < list->cy; ++y) {
      // Maps a top-down row to its place in memory: with height 16 stored bottom-up, y 0 reads row
      // 15.
      const int stored = bottomUp ? bm.bmHeight - 1 - y : y;
      BYTE* row = bits + static_cast<size_t>(stored) * bm.bmWidthBytes;
      for (int x = left; x < left + list->cx; ++x) {
        BYTE* px = row + static_cast<size_t>(x) * 3;
        COLORREF c = RGB(px[2], px[1], px[0]);
        bool clear = masked && c == (crMask & 0xFFFFFF);
        image.colors.push_back(c);
        image.transparent.push_back(clear);
        // Blackens the caller's own bitmap; the list keeps the mask colour, as c was saved first.
        if (clear) px[0] = px[1] = px[2] = 0;
      }
    }
    list->images.push_back(std::move(image));
  }
  return first;
}

BOOL ZelGetImageListPixel(HIMAGELIST himl, int image, int x, int y, COLORREF* color,
                          BOOL* transparent) {
  std::lock_guard<std::mutex> lock(Lock());
  _IMAGELIST* list = Find(himl);
  if (!list || image < 0 || image >= static_cast<int>(list->images.size()) || x < 0 || y < 0 ||
      x >= list->cx || y >= list->cy) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t at = static_cast<size_t>(y) * list->cx + x;
  const auto& img = list->images[static_cast<size_t>(image)];
  if (color) *color = img.colors[at];
  if (transparent) *transparent = img.transparent[at] ? TRUE : FALSE;
  return TRUE;
}
