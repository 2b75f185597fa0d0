// Small helpers for the reference-service tests: a temporary folder, files in it, byte texts.
#pragma once
#include <json/json.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

// Owns the folder: the destructor removes it with all it holds. Copying is off because two objects
// with one path would both remove it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-peers-XXXXXX").string();
    // mkdtemp replaces the six X in place, hence the writable buffer. When it fails path_ stays
    // empty and the destructor removes nothing.
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    // With an error code remove_all reports a failure there and does not throw it out of the
    // destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes name in the folder and gives its path.
  std::string Write(std::string_view name, std::string_view content) const {
    std::string file = path_ + "/" + std::string(name);
    // The temporary stream closes at the end of this statement, so the content is in the file
    // before its path is returned.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  std::string Path(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline std::string HexOf(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, or a byte such as 0xFF could be negative and index before the digits. Bytes 12 and
  // 09 give "12 09".
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Null when text is not JSON.
inline Json::Value JsonOf(std::string_view text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string error;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &error)) return {};
  return value;
}
