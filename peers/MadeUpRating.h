// The made-up rating that the rating service gives a site when a request carries
// "TestZEL: generate_random_values". It depends on the site key alone, so a test can predict it
// by calling MakeUpRating itself.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace zel::peers {

inline constexpr const char* kFlagNames[10] = {"shopping",  "social",      "news",     "it",
                                               "corporate", "pornography", "violence", "gambling",
                                               "drugs",     "illegal"};

struct MadeUpRating {
  int value = 0;                 // 0 to 100
  int weight = 0;                // 0 to 100
  std::array<bool, 10> flags{};  // in the order of kFlagNames
  int ttl = 3600;
};

// 64-bit FNV-1a of the key's bytes: value from its low bits, weight from the next ones, a flag
// for each of bits 32 to 41.
constexpr MadeUpRating MakeUpRating(std::string_view siteKey) {
  uint64_t h = 14695981039346656037ull;
  for (char c : siteKey) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  MadeUpRating rating;
  rating.value = static_cast<int>(h % 101);
  rating.weight = static_cast<int>((h >> 16) % 101);
  for (int i = 0; i < 10; ++i) rating.flags[i] = (h >> (32 + i)) & 1;
  return rating;
}

}  // namespace zel::peers
