// Image lists: images cut from bitmaps, with white (or any colour) as the transparent one.
#include <gtest/gtest.h>
#include <windows.h>
#include <zel/windows.h>

#include <vector>

#include "support/TestModules.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// A 24-bit bitmap of `count` 4 x 3 images side by side: image i is filled with colours[i], and
// pixel (1, 2) of every image is blue.
HBITMAP Strip(const std::vector<COLORREF>& colours) {
  const int width = 4 * static_cast<int>(colours.size()), height = 3;
  // Rounds a row up to a multiple of four bytes. Images 4 pixels wide take 12 bytes a row each, so
  // three of them give 36 and no padding is added.
  const int stride = (width * 3 + 3) & ~3;
  std::vector<BYTE> bits(static_cast<size_t>(stride) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // x / 4 picks the image and x % 4 the column within it: at x = 5, y = 2 that is image 1,
      // column 1, hence blue.
      COLORREF c = (x % 4 == 1 && y == 2) ? kBlue : colours[static_cast<size_t>(x / 4)];
      BYTE* p = &bits[static_cast<size_t>(y) * stride + x * 3];
      // A 24-bit bitmap stores its pixels as blue, green, red, the reverse of the order in RGB().
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
    }
  }
  return CreateBitmap(width, height, 1, 24, bits.data());
}

struct Pixel {
  COLORREF color = 0;
  BOOL transparent = FALSE;
};
// A failed lookup fails the test and the pixel is returned all the same, so At can be used inside
// other expectations.
Pixel At(HIMAGELIST list, int image, int x, int y) {
  Pixel p;
  EXPECT_TRUE(ZelGetImageListPixel(list, image, x, y, &p.color, &p.transparent));
  return p;
}

TEST(ImageListTest, AddMaskedCutsTheBitmapAndMasksOneColour) {
  // The list is created with room for one image and a growth step of 0, yet it must accept three
  // from a single bitmap.
  HIMAGELIST list = ImageList_Create(4, 3, ILC_COLOR32 | ILC_MASK, 1, 0);
  ASSERT_TRUE(list);
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  HBITMAP strip = Strip({RGB(255, 0, 0), kWhite, RGB(0, 128, 0)});
  // The strip is 12 pixels wide and an image 4, which makes three images. The return value is the
  // index of the first.
  EXPECT_EQ(ImageList_AddMasked(list, strip, kWhite), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 3);
  EXPECT_EQ(At(list, 0, 0, 0).color, RGB(255, 0, 0));
  EXPECT_FALSE(At(list, 0, 0, 0).transparent);
  EXPECT_TRUE(At(list, 1, 0, 0).transparent);
  // Image 1 is white apart from this pixel, so it shows that the mask is made for each pixel and
  // not for the whole image.
  EXPECT_EQ(At(list, 1, 1, 2).color, kBlue);
  EXPECT_FALSE(At(list, 1, 1, 2).transparent);
  EXPECT_EQ(At(list, 2, 3, 0).color, RGB(0, 128, 0));

  // As on Windows, the masked pixels of the source bitmap are turned black.
  BITMAP bm;
  ASSERT_TRUE(GetObjectW(strip, sizeof(bm), &bm));
  // The second image begins 4 pixels of 3 bytes into the first row. The bytes are unsigned, so
  // their sum is 0 only if all three are.
  const BYTE* white = static_cast<const BYTE*>(bm.bmBits) + 4 * 3;
  EXPECT_EQ(white[0] + white[1] + white[2], 0);
  DeleteObject(strip);

  HBITMAP one = Strip({kBlue});
  EXPECT_EQ(ImageList_AddMasked(list, one, kWhite), 3) << "the index of the first new image";
  DeleteObject(one);
  // At 3 pixels this bitmap is narrower than one image, so nothing can be cut from it and the list
  // stays at four images.
  HBITMAP narrow = CreateBitmap(3, 3, 1, 24, nullptr);
  EXPECT_EQ(ImageList_AddMasked(list, narrow, kWhite), -1);
  DeleteObject(narrow);
  // The valid indexes are now 0 to 3.
  EXPECT_FALSE(ZelGetImageListPixel(list, 4, 0, 0, nullptr, nullptr));

  EXPECT_TRUE(ImageList_Destroy(list));
  // A destroyed handle is recognised as such: the second call fails and the count reads 0.
  EXPECT_FALSE(ImageList_Destroy(list));
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
}

TEST(ImageListTest, WithoutAMaskNothingIsTransparent) {
  // Without ILC_MASK the list has nowhere to keep transparency, so the colour given to
  // ImageList_AddMasked has no effect and white stays white.
  HIMAGELIST list = ImageList_Create(4, 3, ILC_COLOR24, 1, 0);
  HBITMAP strip = Strip({kWhite});
  EXPECT_EQ(ImageList_AddMasked(list, strip, kWhite), 0);
  EXPECT_FALSE(At(list, 0, 0, 0).transparent);
  EXPECT_EQ(At(list, 0, 0, 0).color, kWhite);
  DeleteObject(strip);
  ImageList_Destroy(list);
  // A width of 0 is refused, since no bitmap could be divided into such images.
  EXPECT_EQ(ImageList_Create(0, 22, ILC_COLOR32, 1, 0), nullptr);
}

// A DIB section keeps its DIB's bottom-up rows: the list still takes the image's top row as its
// first. The test resources' bitmap 901 is 3 x 2, red, green, blue above white, black, grey.
TEST(ImageListTest, ADibSectionGoesInTheRightWayUp) {
  ModuleOwner module(LoadLibraryW(TestModulePath("zel_testresources.so").c_str()));
  ASSERT_NE(module.get(), nullptr);
  HBITMAP dib = static_cast<HBITMAP>(
      LoadImageW(module.get(), MAKEINTRESOURCEW(901), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  ASSERT_NE(dib, nullptr);
  HIMAGELIST list = ImageList_Create(3, 2, ILC_COLOR24, 1, 0);
  EXPECT_EQ(ImageList_AddMasked(list, dib, kWhite), 0);
  EXPECT_EQ(At(list, 0, 0, 0).color, RGB(255, 0, 0));
  EXPECT_EQ(At(list, 0, 2, 0).color, kBlue);
  EXPECT_EQ(At(list, 0, 0, 1).color, kWhite);
  DeleteObject(dib);
  ImageList_Destroy(list);
}

}  // namespace
