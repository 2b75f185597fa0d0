// An ini file read as the add-on and the host read theirs: section and key lists and values into
// buffers of every small size, each exactly as large as the size given.
#include <windows.h>
#include <zel/text.h>

#include <fstream>
#include <memory>

#include "FuzzSupport.h"

namespace {

// The buffer is exactly size characters, so that a write past it is caught.
void Read(LPCWSTR app, LPCWSTR key, DWORD size, const zel::OleString& path) {
  auto buffer = std::make_unique<WCHAR[]>(size);
  GetPrivateProfileStringW(app, key, ZT("default"), buffer.get(), size, path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string file = zel::fuzz::ScratchFolder() + "/t.ini";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  const zel::OleString path = zel::Utf16(file);
  const DWORD small = 1 + data[0] % 24;
  // The first section's name, to ask for its keys and one of its values.
  WCHAR sections[256];
  GetPrivateProfileStringW(nullptr, nullptr, ZT(""), sections, 256, path.c_str());
  zel::OleString first(sections);
  WCHAR keys[256];
  GetPrivateProfileStringW(first.c_str(), nullptr, ZT(""), keys, 256, path.c_str());
  zel::OleString key(keys);
  for (DWORD n : {small, DWORD{1}, DWORD{2}, DWORD{3}}) {
    Read(nullptr, nullptr, n, path);
    Read(first.c_str(), nullptr, n, path);
    Read(first.c_str(), key.c_str(), n, path);
  }
  GetPrivateProfileIntW(first.c_str(), key.c_str(), 7, path.c_str());
  GetPrivateProfileIntW(ZT("Languages"), ZT("Engine"), 1033, path.c_str());
  return 0;
}
