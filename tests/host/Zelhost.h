// Running the built zelhost from the host tests, and a "zelhost serve" of a folder of sites.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/Process.h"

inline const std::string kZelhost = ZEL_BUILD_DIR "/zelhost";

inline RunResult Zelhost(std::vector<std::string> args, std::string_view input = {},
                         const std::vector<std::string>& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  args.insert(args.begin(), kZelhost);
  return Run(args, input, env, timeout);
}

// "zelhost serve --root ROOT" on a free loopback port, stopped on destruction.
class SiteServer {
 public:
  explicit SiteServer(const std::string& root)
      : child_(std::make_unique<ChildProcess>(
            std::vector<std::string>{kZelhost, "serve", "--root", root})) {
    std::string line;
    if (child_->ReadLine(&line) && line.starts_with("listening on 127.0.0.1:"))
      port_ = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
    EXPECT_NE(port_, 0) << "zelhost serve did not start: " << line;
  }
  uint16_t port() const { return port_; }
  // The proxy setting that sends a browser's page requests for any host here.
  std::string ProxyEnv() const { return "http_proxy=http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<ChildProcess> child_;
  uint16_t port_ = 0;
};
