/*
 * Builds a PNG file in memory by appending to strings. EncodePng puts a filter byte before each
 * row, wraps the rows in a zlib stream of stored blocks and places that stream between the header
 * and end chunks. PutChunk frames each part with its length and checksum.
 */
#include "Png.h"

#include <array>

namespace zel::host {
namespace {

uint32_t Crc32(const std::string& data, size_t from) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < data.size(); ++i) {
    crc = kTable[(crc ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

void PutBigEndian(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

void PutChunk(std::string* out, const char* type, const std::string& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  // The length stays outside the checksum, which covers the type and the data, so start is taken
  // after the length is written.
  const size_t start = out->size();
  out->append(type, 4);
  out->append(data);
  PutBigEndian(out, Crc32(*out, start));
}

}  // namespace

std::string EncodePng(const std::vector<uint8_t>& rgba, int width, int height) {
  if (width < 1 || height < 1 ||
      rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return {};
  }
  // Each row: filter type 0, then the pixels.
  std::string raw;
  const size_t row = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.append(reinterpret_cast<const char*>(rgba.data()) + y * row, row);
  }
  std::string zlib = {0x78, 0x01};
  // The two Adler-32 sums over the uncompressed rows; b ends up in the high half.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block has a 16-bit length, so 70000 raw bytes become a block of 65535 and a final one
  // of 4465. Each length is written low byte first and followed by its complement.
  for (size_t at = 0; at < raw.size() || at == 0;) {
    const size_t size = std::min<size_t>(raw.size() - at, 65535);
    const bool last = at + size == raw.size();
    zlib.push_back(last ? 1 : 0);
    zlib.push_back(static_cast<char>(size & 0xFF));
    zlib.push_back(static_cast<char>(size >> 8));
    zlib.push_back(static_cast<char>(~size & 0xFF));
    zlib.push_back(static_cast<char>((~size >> 8) & 0xFF));
    zlib.append(raw, at, size);
    at += size;
    if (last) break;
  }
  PutBigEndian(&zlib, (b << 16) | a);

  std::string header;
  PutBigEndian(&header, static_cast<uint32_t>(width));
  PutBigEndian(&header, static_cast<uint32_t>(height));
  header += {8, 6, 0, 0, 0};  // 8 bits per sample, RGBA, deflate, adaptive filters, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  PutChunk(&png, "IHDR", header);
  PutChunk(&png, "IDAT", zlib);
  PutChunk(&png, "IEND", {});
  return png;
}

}  // namespace zel::host
