// zel_respack: packs a resource folder into a C++ source that a module compiles in, or into a
// resource script for the Windows build.
//
//   zel_respack -o OUTPUT.cpp [-D NAME=VALUE]... RESDIR...
//   zel_respack --rc OUTPUT.rc [--file TYPE=FILE]... [-D NAME=VALUE]... RESDIR...
//   zel_respack --idl OUTPUT.idl TYPELIB.txt
//
// --rc writes the same resources, each from a data file in OUTPUT.rc's folder, for windres; every
// resource of type TYPE takes its data from FILE instead (the compiled type library, say).
// --idl writes the IDL of a type library in the platform's text form (see typelib.h), which
// widl compiles into the type library that Windows reads.
//
// The folders are packed together; a resource given twice is an error. Each RESDIR may hold:
//   resources.txt   lines "TYPE NAME FILE": TYPE is RCDATA, BITMAP, a number or a custom type
//                   name (REGISTRY, ...); NAME a number or a text; FILE relative to RESDIR.
//   strings/N.txt   the string table of language N (decimal): lines "ID TEXT", UTF-8; "\n",
//                   "\t" and "\\" are escapes; "@NAME@" is replaced by the VALUE given for NAME.
//   bitmaps/N.bmp   RT_BITMAP N from a 24-bit uncompressed BMP file (the folder may be absent).
//   images/F.png    type "PNG", named by the file name F.png (the folder may be absent).
// Blank lines and lines starting with "#" are skipped in both text files. Strings are packed in
// blocks of sixteen per language, block ID / 16 + 1, as FindResourceExW expects them.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kRtBitmap = 2;
constexpr uint16_t kRtString = 6;
constexpr uint16_t kRtRcdata = 10;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw Failure(where + ": " + what);
}

// A type or a name: a number, or an upper-case text.
struct Id {
  uint16_t number = 0;
  std::u16string text;
  bool operator<(const Id& o) const { return std::tie(text, number) < std::tie(o.text, o.number); }
};

struct Resource {
  Id type;
  Id name;
  uint16_t language = 0;
  std::string data;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) Fail(p.string(), "cannot read");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<uint32_t> ParseNumber(const std::string& s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

uint16_t ParseWord(const std::string& s, const std::string& where, const char* what) {
  std::optional<uint32_t> v = ParseNumber(s);
  if (!v || *v == 0 || *v > 0xFFFF) Fail(where, std::string("bad ") + what + " \"" + s + "\"");
  return static_cast<uint16_t>(*v);
}

std::u16string Utf16(const std::string& s, const std::string& where) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c, len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F, len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F, len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07, len = 4;
    } else {
      Fail(where, "not UTF-8");
    }
    if (i + len > s.size()) Fail(where, "not UTF-8");
    for (size_t k = 1; k < len; ++k) {
      unsigned char b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) Fail(where, "not UTF-8");
      cp = cp << 6 | (b & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      Fail(where, "not UTF-8");
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

Id ParseId(const std::string& s, const std::string& where, const char* what) {
  if (!s.empty() && s[0] >= '0' && s[0] <= '9') return Id{ParseWord(s, where, what), {}};
  Id id;
  for (char16_t c : Utf16(s, where)) id.text += c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c;
  return id;
}

// The lines of a text file that carry content, with their line numbers.
std::vector<std::pair<int, std::string>> ContentLines(const std::string& text) {
  std::vector<std::pair<int, std::string>> lines;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    lines.emplace_back(number, line);
  }
  return lines;
}

std::string Expand(const std::string& text, const std::map<std::string, std::string>& values,
                   const std::string& where) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if (next == 'n') {
        out += '\n';
      } else if (next == 't') {
        out += '\t';
      } else if (next == '\\') {
        out += '\\';
      } else {
        Fail(where, "unknown escape");
      }
      ++i;
    } else if (c == '@') {
      size_t close = text.find('@', i + 1);
      std::string name = close == std::string::npos ? "" : text.substr(i + 1, close - i - 1);
      bool isName = !name.empty() && std::all_of(name.begin(), name.end(), [](char k) {
        return (k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9') || k == '_';
      });
      if (!isName) {
        out += c;
        continue;
      }
      auto value = values.find(name);
      if (value == values.end()) Fail(where, "no value given for @" + name + "@");
      out += value->second;
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Utf16Bytes(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

void PackStrings(const fs::path& dir, const std::map<std::string, std::string>& values,
                 std::vector<Resource>* out) {
  if (!fs::is_directory(dir)) return;
  for (const fs::directory_entry& f : fs::directory_iterator(dir)) {
    if (f.path().extension() != ".txt") continue;
    std::string file = f.path().string();
    uint16_t language = ParseWord(f.path().stem().string(), file, "language");
    std::map<uint16_t, std::array<std::u16string, 16>> blocks;
    std::map<uint16_t, bool> seen;
    for (const auto& [number, line] : ContentLines(ReadFile(f.path()))) {
      std::string where = file + ":" + std::to_string(number);
      size_t gap = line.find_first_of(" \t");
      if (gap == std::string::npos) Fail(where, "expected \"ID TEXT\"");
      uint16_t id = ParseWord(line.substr(0, gap), where, "string id");
      std::u16string text = Utf16(Expand(line.substr(gap + 1), values, where), where);
      if (seen[id]) Fail(where, "string " + std::to_string(id) + " given twice");
      seen[id] = true;
      if (text.size() > 0xFFFF) Fail(where, "string too long");
      blocks[static_cast<uint16_t>(id / 16 + 1)][id % 16] = text;
    }
    for (const auto& [block, strings] : blocks) {
      Resource r{{kRtString, {}}, {block, {}}, language, {}};
      for (const std::u16string& s : strings) {
        uint16_t n = static_cast<uint16_t>(s.size());
        r.data += static_cast<char>(n & 0xFF);
        r.data += static_cast<char>(n >> 8);
        r.data += Utf16Bytes(s);
      }
      out->push_back(std::move(r));
    }
  }
}

uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}
uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

// The bitmap as an RT_BITMAP resource holds it: info header, colour table, then the pixel rows.
std::string DibOf(const std::string& bmp, const std::string& where) {
  constexpr size_t kFileHeader = 14;
  if (bmp.size() < kFileHeader + 40 || bmp[0] != 'B' || bmp[1] != 'M') Fail(where, "not a BMP");
  uint32_t pixelsAt = Le32(bmp, 10);
  uint32_t headerSize = Le32(bmp, 14);
  int32_t width = static_cast<int32_t>(Le32(bmp, 18));
  int32_t height = static_cast<int32_t>(Le32(bmp, 22));
  uint16_t planes = Le16(bmp, 26);
  uint16_t bits = Le16(bmp, 28);
  uint32_t compression = Le32(bmp, 30);
  uint32_t colours = Le32(bmp, 46);
  if (planes != 1 || bits != 24 || compression != 0) {
    Fail(where, "only 24-bit uncompressed bitmaps are packed");
  }
  uint64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  if (width <= 0 || rows == 0 || width > 16384 || rows > 16384) Fail(where, "bad bitmap size");
  uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
  uint64_t tableEnd = kFileHeader + static_cast<uint64_t>(headerSize) + uint64_t{colours} * 4;
  if (headerSize < 40 || tableEnd > pixelsAt || pixelsAt + stride * rows > bmp.size()) {
    Fail(where, "truncated bitmap");
  }
  return bmp.substr(kFileHeader, tableEnd - kFileHeader) + bmp.substr(pixelsAt, stride * rows);
}

void PackFolder(const fs::path& dir, const std::string& extension,
                const std::function<void(const fs::path&)>& pack) {
  if (!fs::is_directory(dir)) return;
  for (const fs::directory_entry& f : fs::directory_iterator(dir)) {
    if (f.is_regular_file() && f.path().extension() == extension) pack(f.path());
  }
}

void PackManifest(const fs::path& dir, std::vector<Resource>* out) {
  fs::path manifest = dir / "resources.txt";
  if (!fs::exists(manifest)) return;
  for (const auto& [number, line] : ContentLines(ReadFile(manifest))) {
    std::string where = manifest.string() + ":" + std::to_string(number);
    std::istringstream words(line);
    std::string type, name, file, extra;
    if (!(words >> type >> name >> file) || (words >> extra)) {
      Fail(where, "expected \"TYPE NAME FILE\"");
    }
    Resource r;
    r.type = type == "RCDATA"   ? Id{kRtRcdata, {}}
             : type == "BITMAP" ? Id{kRtBitmap, {}}
                                : ParseId(type, where, "type");
    r.name = ParseId(name, where, "name");
    r.data = ReadFile(dir / file);
    if (r.type.text.empty() && r.type.number == kRtBitmap) r.data = DibOf(r.data, where);
    out->push_back(std::move(r));
  }
}

std::string Hex(const std::string& data) {
  std::string out;
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    out += i % 16 == 0 ? "\n    " : " ";
    out += "0x";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    out += ',';
  }
  return out;
}

std::string WideArray(const std::u16string& s) {
  std::string out = "{";
  for (char16_t c : s) out += std::to_string(static_cast<unsigned>(c)) + ", ";
  return out + "0}";
}

std::string Describe(const Id& id) {
  if (id.text.empty()) return std::to_string(id.number);
  std::string out;
  for (char16_t c : id.text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return "\"" + out + "\"";
}

std::string Emit(std::vector<Resource> resources) {
  std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
    return std::tie(a.type, a.name, a.language) < std::tie(b.type, b.name, b.language);
  });
  for (size_t i = 1; i < resources.size(); ++i) {
    const Resource& a = resources[i - 1];
    const Resource& b = resources[i];
    if (!(a.type < b.type) && !(a.name < b.name) && a.language == b.language) {
      throw Failure("resource " + Describe(a.type) + " " + Describe(a.name) + " of language " +
                    std::to_string(a.language) + " is given twice");
    }
  }
  std::ostringstream out;
  out << "// Packed resources; generated by zel_respack, do not edit.\n"
         "#include <zelresource.h>\n\nnamespace {\n";
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    if (!r.data.empty())
      out << "alignas(8) const BYTE d" << i << "[] = {" << Hex(r.data) << "\n};\n";
    if (!r.type.text.empty())
      out << "const WCHAR t" << i << "[] = " << WideArray(r.type.text) << ";\n";
    if (!r.name.text.empty())
      out << "const WCHAR n" << i << "[] = " << WideArray(r.name.text) << ";\n";
  }
  out << "const ZEL_RESOURCE_ENTRY kEntries[] = {\n";
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    std::string n = std::to_string(i);
    out << "    {" << r.type.number << ", " << (r.type.text.empty() ? "nullptr" : "t" + n) << ", "
        << r.name.number << ", " << (r.name.text.empty() ? "nullptr" : "n" + n) << ", "
        << r.language << ", " << r.data.size() << ", " << (r.data.empty() ? "nullptr" : "d" + n)
        << "},\n";
  }
  if (resources.empty()) out << "    {0, nullptr, 0, nullptr, 0, 0, nullptr},\n";
  out << "};\n}  // namespace\n\n"
         "extern \"C\" __attribute__((visibility(\"default\"))) const ZEL_RESOURCE_DIRECTORY\n"
         "    ZelModuleResources = {ZEL_RESOURCE_LAYOUT, "
      << resources.size() << ", kEntries};\n";
  return out.str();
}

// A name or type as a resource script writes it: a number, a quoted name, or, for a type, a bare
// identifier (windres takes no quoted types).
std::string RcId(const Id& id, bool type) {
  if (id.text.empty()) return std::to_string(id.number);
  std::string out;
  for (char16_t c : id.text) {
    bool word = (c >= 'A' && c <= 'Z') || c == '_' || (!out.empty() && c >= '0' && c <= '9');
    bool quotable = c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    if (type ? !word : !quotable) {
      throw Failure("the name " + Describe(id) + " cannot be written in a resource script");
    }
    out += static_cast<char>(c);
  }
  return type ? out : "\"" + out + "\"";
}

// A resource script whose every resource reads a data file written beside it: windres takes a
// numeric type as it is, so string tables and bitmaps keep the packed layout byte for byte.
void EmitRc(std::vector<Resource> resources, const fs::path& output) {
  Emit(resources);  // the same checks
  std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
    return std::tie(a.type, a.name, a.language) < std::tie(b.type, b.name, b.language);
  });
  fs::path folder = output;
  folder += ".data";
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ostringstream out;
  out << "// Packed resources; generated by zel_respack, do not edit.\n";
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    fs::path file = folder / ("r" + std::to_string(i) + ".bin");
    std::ofstream data(file, std::ios::binary | std::ios::trunc);
    data << r.data;
    data.close();
    if (!data) Fail(file.string(), "cannot write");
    out << "LANGUAGE " << (r.language & 0x3FF) << ", " << (r.language >> 10) << "\n"
        << RcId(r.name, false) << " " << RcId(r.type, true) << " \"" << fs::absolute(file).string()
        << "\"\n";
  }
  std::ofstream target(output, std::ios::binary | std::ios::trunc);
  target << out.str();
  target.close();
  if (!target) Fail(output.string(), "cannot write");
}

// The words of a line of a text type library: blank-separated, 'quoted text' one word ('' for a
// quote).
std::vector<std::string> TypeLibWords(const std::string& line, const std::string& where) {
  std::vector<std::string> words;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '\'') {
      for (++i;; ++i) {
        if (i == line.size()) Fail(where, "unterminated quote");
        if (line[i] == '\'') {
          if (i + 1 < line.size() && line[i + 1] == '\'') {
            word += '\'';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        word += line[i];
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
        word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

// The IDL of a text type library: its interfaces derive from IDispatch (dual) or IUnknown, the
// coclass implements the first dual interface as its default.
std::string TypeLibIdl(const fs::path& input) {
  std::string file = input.string();
  auto guid = [&](const std::string& text, const std::string& where) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
      Fail(where, "bad GUID " + text);
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      char c = text[i];
      bool dash = i == 9 || i == 14 || i == 19 || i == 24;
      if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
        Fail(where, "bad GUID " + text);
    }
    return text.substr(1, 36);
  };
  auto name = [&](const std::string& text, const std::string& where) {
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) Fail(where, "bad name");
    for (char c : text) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') Fail(where, "bad name " + text);
    }
    return text;
  };
  std::string library, types, defaultInterface;
  for (const auto& [number, line] : ContentLines(ReadFile(input))) {
    std::string where = file + ":" + std::to_string(number);
    std::vector<std::string> w = TypeLibWords(line, where);
    if (w.size() < 3) Fail(where, "expected a declaration");
    std::string id = guid(w[1], where);
    if (w[0] == "library" && (w.size() == 4 || w.size() == 5) && library.empty()) {
      size_t dot = w[2].find('.');
      if (dot == std::string::npos || !ParseNumber(w[2].substr(0, dot)) ||
          !ParseNumber(w[2].substr(dot + 1)))
        Fail(where, "bad version " + w[2]);
      std::string help;
      for (char c : w.size() == 5 ? w[4] : std::string()) {
        if (c == '"' || c == '\\') help += '\\';
        help += c;
      }
      library = "[uuid(" + id + "), version(" + w[2] + ")" +
                (help.empty() ? "" : ", helpstring(\"" + help + "\")") + "]\nlibrary " +
                name(w[3], where);
    } else if (w[0] == "interface" && w.size() <= 4) {
      bool dual = w.size() == 4 && w[3] == "dual";
      bool automation = dual || (w.size() == 4 && w[3] == "oleautomation");
      if (w.size() == 4 && !automation) Fail(where, "bad interface kind " + w[3]);
      types += "  [object, uuid(" + id + ")" + (dual ? ", dual" : "") +
               (automation ? ", oleautomation" : "") + "]\n  interface " + name(w[2], where) +
               " : " + (dual ? "IDispatch" : "IUnknown") + " {};\n";
      if (dual && defaultInterface.empty()) defaultInterface = w[2];
    } else if (w[0] == "dispinterface" && w.size() == 3) {
      types += "  [uuid(" + id + ")]\n  dispinterface " + name(w[2], where) +
               " { properties: methods: };\n";
    } else if (w[0] == "coclass" && w.size() == 3) {
      types += "  [uuid(" + id + ")]\n  coclass " + name(w[2], where) + " {\n" +
               (defaultInterface.empty() ? "    interface IUnknown;\n"
                                         : "    [default] interface " + defaultInterface + ";\n") +
               "  };\n";
    } else {
      Fail(where, "unknown declaration \"" + w[0] + "\"");
    }
  }
  if (library.empty()) Fail(file, "no library declaration");
  return "// The type library; generated by zel_respack from " + input.filename().string() +
         ", do not edit.\nimport \"oaidl.idl\";\n\n" + library +
         "\n{\n  importlib(\"stdole2.tlb\");\n\n" + types + "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string output, rc, idl;
    std::map<std::string, std::string> values;
    std::map<Id, fs::path> files;
    std::vector<fs::path> dirs;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if ((arg == "-o" || arg == "-D" || arg == "--rc" || arg == "--idl" || arg == "--file") &&
          i + 1 < argc) {
        std::string value = argv[++i];
        if (arg == "-o" || arg == "--rc" || arg == "--idl") {
          (arg == "-o" ? output : arg == "--rc" ? rc : idl) = value;
          continue;
        }
        if (arg == "--file") {
          size_t eq = value.find('=');
          if (eq == std::string::npos) Fail(value, "expected TYPE=FILE");
          files[ParseId(value.substr(0, eq), value, "type")] = value.substr(eq + 1);
          continue;
        }
        size_t eq = value.find('=');
        if (eq == std::string::npos) Fail(value, "expected NAME=VALUE");
        values[value.substr(0, eq)] = value.substr(eq + 1);
      } else {
        dirs.push_back(arg);
      }
    }
    if (!idl.empty()) {
      if (dirs.size() != 1 || !output.empty() || !rc.empty()) {
        std::fprintf(stderr, "usage: zel_respack --idl OUTPUT.idl TYPELIB.txt\n");
        return 2;
      }
      std::string text = TypeLibIdl(dirs[0]);
      std::ofstream target(idl, std::ios::binary | std::ios::trunc);
      target << text;
      target.close();
      if (!target) Fail(idl, "cannot write");
      return 0;
    }
    if (output.empty() == rc.empty() || dirs.empty()) {
      std::fprintf(stderr,
                   "usage: zel_respack -o OUTPUT.cpp [-D NAME=VALUE]... RESDIR...\n"
                   "       zel_respack --rc OUTPUT.rc [--file TYPE=FILE]... [-D NAME=VALUE]... "
                   "RESDIR...\n"
                   "       zel_respack --idl OUTPUT.idl TYPELIB.txt\n");
      return 2;
    }
    std::vector<Resource> resources;
    for (const fs::path& dir : dirs) {
      if (!fs::is_directory(dir)) Fail(dir.string(), "not a folder");
      PackManifest(dir, &resources);
      PackStrings(dir / "strings", values, &resources);
      PackFolder(dir / "bitmaps", ".bmp", [&](const fs::path& p) {
        std::string where = p.string();
        resources.push_back({{kRtBitmap, {}},
                             {ParseWord(p.stem().string(), where, "bitmap id"), {}},
                             0,
                             DibOf(ReadFile(p), where)});
      });
      PackFolder(dir / "images", ".png", [&](const fs::path& p) {
        std::string where = p.string();
        std::string data = ReadFile(p);
        if (data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) Fail(where, "not a PNG image");
        resources.push_back({ParseId("PNG", where, "type"),
                             ParseId(p.filename().string(), where, "name"), 0, data});
      });
    }
    for (Resource& r : resources) {
      auto replaced = files.find(r.type);
      if (replaced != files.end()) r.data = ReadFile(replaced->second);
    }
    if (!rc.empty()) {
      EmitRc(std::move(resources), rc);
      return 0;
    }
    std::string source = Emit(std::move(resources));
    std::ofstream target(output, std::ios::binary | std::ios::trunc);
    target << source;
    target.close();
    if (!target) Fail(output, "cannot write");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zel_respack: %s\n", e.what());
    return 1;
  }
  return 0;
}
