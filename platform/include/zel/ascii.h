// Platform extension: ASCII case folding and comparison, for the names that Windows and the web
// compare without regard to case (window classes, registry keys, header and tag names, schemes).
// Only A-Z and a-z fold; every other character is compared as it is.
#pragma once
#include <zel/text.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zel {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr OLECHAR AsciiLower(OLECHAR c) {
  return c >= ZT('A') && c <= ZT('Z') ? static_cast<OLECHAR>(c + 32) : c;
}
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
constexpr OLECHAR AsciiUpper(OLECHAR c) {
  return c >= ZT('a') && c <= ZT('z') ? static_cast<OLECHAR>(c - 32) : c;
}

namespace ascii_detail {

template <class Char>
std::basic_string<Char> Lower(std::basic_string_view<Char> text) {
  std::basic_string<Char> out(text);
  for (Char& c : out) c = AsciiLower(c);
  return out;
}

template <class Char>
std::basic_string<Char> Upper(std::basic_string_view<Char> text) {
  std::basic_string<Char> out(text);
  for (Char& c : out) c = AsciiUpper(c);
  return out;
}

// The sign of a - b, character by character after folding; a shorter text that is a prefix of
// the other comes first.
template <class Char>
int Compare(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const Char x = AsciiLower(a[i]), y = AsciiLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <class Char>
bool StartsWith(std::basic_string_view<Char> text, std::basic_string_view<Char> prefix) {
  return text.size() >= prefix.size() && Compare(text.substr(0, prefix.size()), prefix) == 0;
}

template <class Char>
size_t Find(std::basic_string_view<Char> hay, std::basic_string_view<Char> needle, size_t from) {
  if (needle.size() > hay.size()) return std::basic_string_view<Char>::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (Compare(hay.substr(i, needle.size()), needle) == 0) return i;
  }
  return std::basic_string_view<Char>::npos;
}

}  // namespace ascii_detail

inline std::string AsciiLower(std::string_view text) { return ascii_detail::Lower(text); }
inline zel::OleString AsciiLower(zel::OleStringView text) { return ascii_detail::Lower(text); }
inline std::string AsciiUpper(std::string_view text) { return ascii_detail::Upper(text); }
inline zel::OleString AsciiUpper(zel::OleStringView text) { return ascii_detail::Upper(text); }

inline int AsciiCompareIgnoreCase(std::string_view a, std::string_view b) {
  return ascii_detail::Compare(a, b);
}
inline int AsciiCompareIgnoreCase(zel::OleStringView a, zel::OleStringView b) {
  return ascii_detail::Compare(a, b);
}
inline bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_detail::Compare(a, b) == 0;
}
inline bool AsciiEqualsIgnoreCase(zel::OleStringView a, zel::OleStringView b) {
  return a.size() == b.size() && ascii_detail::Compare(a, b) == 0;
}
inline bool AsciiStartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return ascii_detail::StartsWith(text, prefix);
}
inline bool AsciiStartsWithIgnoreCase(zel::OleStringView text, zel::OleStringView prefix) {
  return ascii_detail::StartsWith(text, prefix);
}
// The first place at or after from where needle stands in hay, npos when it does not.
inline size_t AsciiFindIgnoreCase(std::string_view hay, std::string_view needle, size_t from = 0) {
  return ascii_detail::Find(hay, needle, from);
}
inline size_t AsciiFindIgnoreCase(zel::OleStringView hay, zel::OleStringView needle,
                                  size_t from = 0) {
  return ascii_detail::Find(hay, needle, from);
}

}  // namespace zel
