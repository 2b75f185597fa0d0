// A PNG file from pixels, for the pictures of the toolbar's button. Stored (uncompressed)
// deflate blocks: the images are small and the encoder stays a page long.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zel::host {

// rgba holds width * height pixels, row by row from the top, four bytes each (red, green, blue,
// alpha). The bytes of a PNG file; empty when the sizes do not fit the pixels.
std::string EncodePng(const std::vector<uint8_t>& rgba, int width, int height);

}  // namespace zel::host
