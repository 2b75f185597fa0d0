// Comparing requests as they arrived at a loopback server across platforms.
#pragma once
#include <zel/ascii.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zel::test {

// Header lines for comparing what a caller's headers made on the wire. On the stand-in, which
// adds only Host, the lines as they are. On Windows the system adds headers of its own
// (User-Agent, Accept-Encoding, Connection) and orders the caller's in a way of its own, which
// HTTP gives no meaning between fields of different names: there Host and the system's own are
// left out, blanks ending a line are trimmed, and the rest is sorted.
inline std::vector<std::string> ComparableLines(std::vector<std::string> lines) {
#if defined(_WIN32)
  std::vector<std::string> out;
  for (std::string& line : lines) {
    const std::string name = line.substr(0, line.find(':'));
    bool theSystems = false;
    for (const char* own : {"Host", "User-Agent", "Accept-Encoding", "Connection"})
      theSystems = theSystems || zel::AsciiEqualsIgnoreCase(name, own);
    if (theSystems) continue;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
#else
  return lines;
#endif
}

}  // namespace zel::test
