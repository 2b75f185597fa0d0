// Response text decoding: UTF-8 and UTF-16 here, every other charset through iconv.
#include "Charset.h"

#include <iconv.h>
#include <winbase.h>
#include <zel/ascii.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <cerrno>

namespace zel::http {
namespace {

zel::OleString FromUtf16(std::string_view s, bool bigEndian) {
  // Builds the units from byte pairs first and then repairs surrogates in place. An odd byte left
  // at the end counts as one bad character.
  zel::OleString out;
  out.reserve(s.size() / 2 + 1);
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    out.push_back(static_cast<OLECHAR>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
  }
  if (s.size() % 2) out.push_back(ZT('\xFFFD'));
  // Lone surrogates are ill-formed too.
  for (size_t i = 0; i < out.size(); ++i) {
    OLECHAR c = out[i];
    bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
      // A valid pair is stepped over whole, so its low half is not tested alone and replaced.
      ++i;
    } else if (high || low) {
      out[i] = ZT('\xFFFD');
    }
  }
  return out;
}

// Through iconv; a byte it cannot read becomes U+FFFD and decoding goes on after it.
bool FromCharset(std::string_view s, const std::string& charset, zel::OleString* out) {
  // Naming the byte order makes iconv write no byte-order mark, and FromUtf16 reads the result as
  // little-endian.
  iconv_t cd = iconv_open("UTF-16LE", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  struct Closer {
    iconv_t cd;
    ~Closer() { iconv_close(cd); }
  } closer{cd};
  std::string wide;
  char buffer[16384];
  char* in = const_cast<char*>(s.data());
  size_t inLeft = s.size();
  while (inLeft > 0) {
    char* o = buffer;
    size_t outLeft = sizeof buffer;
    size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    wide.append(buffer, static_cast<size_t>(o - buffer));
    // E2BIG just means that buffer is full: its content is kept and the loop goes on. Another
    // error gives up one input byte, so the loop moves forward even on a sequence cut off at the
    // end.
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // U+FFFD with its low byte first, like the rest of wide.
      wide.append("\xFD\xFF", 2);
      ++in;
      --inLeft;
      // Clears any shift state left from before the bad byte.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  *out = FromUtf16(wide, false);
  return true;
}

}  // namespace

std::string CharsetOf(std::string_view contentType) {
  // Looks at the parameter after each ";": 'text/html; charset="UTF-8"' gives "utf-8". When the
  // closing quote is missing, the value runs to the end.
  std::string lower = zel::AsciiLower(contentType);
  for (size_t pos = lower.find(';'); pos != std::string::npos; pos = lower.find(';', pos + 1)) {
    size_t name = lower.find_first_not_of(" \t", pos + 1);
    if (name == std::string::npos || lower.compare(name, 8, "charset=") != 0) continue;
    size_t start = name + 8;
    if (start < lower.size() && lower[start] == '"') {
      size_t end = lower.find('"', start + 1);
      return lower.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    }
    size_t end = lower.find_first_of(" \t;", start);
    return lower.substr(start, end == std::string::npos ? end : end - start);
  }
  return "";
}

zel::OleString DecodeText(std::string_view body, std::string_view contentType) {
  // The marks are cut off, so that they do not show up as a character in the text.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return zel::Utf16(body.substr(3));
  if (body.substr(0, 2) == "\xFF\xFE") return FromUtf16(body.substr(2), false);
  if (body.substr(0, 2) == "\xFE\xFF") return FromUtf16(body.substr(2), true);
  std::string charset = CharsetOf(contentType);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return zel::Utf16(body);
  if (charset == "utf-16le" || charset == "utf-16") return FromUtf16(body, false);
  if (charset == "utf-16be") return FromUtf16(body, true);
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" ||
      charset == "ascii") {
    charset = "windows-1252";
  }
  zel::OleString out;
  return FromCharset(body, charset, &out) ? out : zel::Utf16(body);
}

}  // namespace zel::http
