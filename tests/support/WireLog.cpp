#include "support/WireLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace zel::test {
namespace {

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace

void LogRequest(const HttpRequest& request) {
  // A copy: the tests change the environment, which may move its texts.
  static const std::string path = [] {
    const char* value = std::getenv("ZEL_WIRE_LOG");
    return std::string(value ? value : "");
  }();
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (path.empty() || !test) return;
  std::string lines;
  for (const std::string& line : request.headerLines) {
    if (!lines.empty()) lines += "\r\n";
    lines += line;
  }
  const std::string entry = std::string(test->test_suite_name()) + "." + test->name() + "\t" +
                            request.method + "\t" + request.target + "\t" + request.version + "\t" +
                            Hex(lines) + "\t" + Hex(request.body) + "\n";
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fwrite(entry.data(), 1, entry.size(), f);
    std::fclose(f);
  }
}

}  // namespace zel::test
