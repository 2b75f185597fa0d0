// zel_includecheck: holds the sources to the include rules of the tree (include_rules.txt at its
// top). Prints one line per include that goes against them, and per include circle among the
// files of the rooms that must have none, and exits 1 when there is any; 0 on a clean tree, 2 when
// the rules cannot be read.
//
//   zel_includecheck [--rules FILE] ROOT
//
// Rules file, one statement a line ('#' starts a comment):
//   library NAME PATTERN...   an include whose text ("..." or <...>) starts with a pattern
//                             reaches the library NAME
//   room NAME: ALLOWED...     the files under the folder NAME may include only what the names
//                             after the colon reach (rooms and libraries); a room may always
//                             include itself
//   no-circles ROOM...        no file pair (X.h with X.cpp) of these rooms reaches itself
//                             through its includes
// An include that no library claims reaches, in this order: the file beside the including one,
// the file under ROOT (its room is the first folder of the path), a header of platform/include
// (the room "platform"); an angle include that is none of these is the system's, open to all.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Library {
  std::string name;
  std::vector<std::string> patterns;  // with their opening quote or bracket
};

struct Room {
  std::set<std::string> allowed;
  std::string ruleText;  // the rule as written, for the report
};

struct Rules {
  std::vector<Library> libraries;
  std::map<std::string, Room> rooms;
  std::set<std::string> noCircles;
};

bool ReadRules(const fs::path& file, Rules* rules) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind)) continue;
    if (kind == "library") {
      Library library;
      words >> library.name;
      for (std::string p; words >> p;) library.patterns.push_back(p);
      rules->libraries.push_back(library);
    } else if (kind == "room") {
      std::string name;
      words >> name;
      if (name.empty() || name.back() != ':') return false;
      name.pop_back();
      Room& room = rules->rooms[name];
      room.ruleText = "room " + name + ":";
      for (std::string a; words >> a;) {
        room.allowed.insert(a);
        room.ruleText += " " + a;
      }
    } else if (kind == "no-circles") {
      for (std::string r; words >> r;) rules->noCircles.insert(r);
    } else {
      return false;
    }
  }
  return true;
}

struct Include {
  int line;
  std::string text;  // as written, with its quotes or brackets
};

std::vector<Include> IncludesOf(const fs::path& file) {
  std::vector<Include> out;
  std::ifstream in(file);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
    i = line.find_first_of("\"<", i + 7);
    if (i == std::string::npos) continue;
    const char close = line[i] == '"' ? '"' : '>';
    size_t end = line.find(close, i + 1);
    if (end == std::string::npos) continue;
    out.push_back({n, line.substr(i, end - i + 1)});
  }
  return out;
}

std::string RoomOf(const fs::path& relative) { return relative.begin()->string(); }

class Checker {
 public:
  Checker(fs::path root, Rules rules) : root_(std::move(root)), rules_(std::move(rules)) {}

  int Run() {
    for (const auto& [name, room] : rules_.rooms) {
      if (!fs::is_directory(root_ / name)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(root_ / name)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".cc"))
          CheckFile(fs::relative(entry.path(), root_));
      }
    }
    FindCircles();
    return violations_ ? 1 : 0;
  }

 private:
  // What an include reaches: a library, a room (with the file, when it is one of the tree's),
  // or the system.
  struct Target {
    std::string name;
    fs::path file;  // relative to root, when the include is a file of the tree
  };

  Target Resolve(const fs::path& from, const std::string& text) {
    for (const Library& library : rules_.libraries) {
      for (const std::string& pattern : library.patterns) {
        if (text.compare(0, pattern.size(), pattern) == 0) return {library.name, {}};
      }
    }
    const std::string path = text.substr(1, text.size() - 2);
    if (text[0] == '"') {
      fs::path beside = (root_ / from).parent_path() / path;
      if (fs::exists(beside)) {
        fs::path relative = fs::relative(fs::weakly_canonical(beside), root_);
        return {RoomOf(relative), relative};
      }
      if (fs::exists(root_ / path)) return {RoomOf(path), fs::path(path).lexically_normal()};
      // A header of a room that is not there (yet) still names that room.
      if (rules_.rooms.count(RoomOf(path))) return {RoomOf(path), {}};
    }
    if (fs::exists(root_ / "platform" / "include" / path)) return {"platform", {}};
    return {"system", {}};
  }

  void CheckFile(const fs::path& file) {
    const std::string room = RoomOf(file);
    const Room& rule = rules_.rooms.at(room);
    for (const Include& include : IncludesOf(root_ / file)) {
      Target target = Resolve(file, include.text);
      if (!target.file.empty() && Unit(target.file) != Unit(file))
        graph_[Unit(file)].push_back({Edge{file, include.line}, Unit(target.file)});
      if (target.name == room || target.name == "system" || rule.allowed.count(target.name))
        continue;
      std::printf("%s:%d: #include %s reaches %s, which the rule \"%s\" does not allow\n",
                  file.string().c_str(), include.line, include.text.c_str(), target.name.c_str(),
                  rule.ruleText.c_str());
      ++violations_;
    }
  }

  // A header and its source are one unit: a circle is one over units.
  static fs::path Unit(const fs::path& file) { return fs::path(file).replace_extension(); }

  // Depth-first search over the includes between units of the no-circles rooms.
  void FindCircles() {
    std::map<fs::path, int> state;  // 1 on the path, 2 done
    std::vector<fs::path> path;
    std::function<void(const fs::path&)> visit = [&](const fs::path& file) {
      state[file] = 1;
      path.push_back(file);
      for (const auto& [edge, next] : graph_[file]) {
        if (!rules_.noCircles.count(RoomOf(next))) continue;
        if (state[next] == 1) {
          std::string circle;
          for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
            circle += it->string() + " -> ";
          std::printf("%s:%d: include circle %s%s, against the rule \"no-circles\"\n",
                      edge.file.string().c_str(), edge.line, circle.c_str(), next.string().c_str());
          ++violations_;
        } else if (state[next] == 0) {
          visit(next);
        }
      }
      path.pop_back();
      state[file] = 2;
    };
    for (const auto& [file, includes] : graph_) {
      if (rules_.noCircles.count(RoomOf(file)) && state[file] == 0) visit(file);
    }
  }

  const fs::path root_;
  const Rules rules_;
  struct Edge {
    fs::path file;  // the including file
    int line;
  };
  std::map<fs::path, std::vector<std::pair<Edge, fs::path>>> graph_;
  int violations_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path root, rulesFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--rules" && i + 1 < argc) {
      rulesFile = argv[++i];
    } else if (root.empty() && arg[0] != '-') {
      root = arg;
    } else {
      std::fprintf(stderr, "usage: zel_includecheck [--rules FILE] ROOT\n");
      return 2;
    }
  }
  if (root.empty()) {
    std::fprintf(stderr, "usage: zel_includecheck [--rules FILE] ROOT\n");
    return 2;
  }
  root = fs::weakly_canonical(root);
  if (rulesFile.empty()) rulesFile = root / "include_rules.txt";
  Rules rules;
  if (!ReadRules(rulesFile, &rules)) {
    std::fprintf(stderr, "zel_includecheck: cannot read the rules in %s\n",
                 rulesFile.string().c_str());
    return 2;
  }
  return Checker(root, rules).Run();
}
