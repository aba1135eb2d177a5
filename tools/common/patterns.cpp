// Pattern matching of entry names. Works on bytes only: no locale, no file system.
#include "tools/common/patterns.h"

namespace quarvel::tools {
namespace {

constexpr bool is_separator(char c) noexcept { return c == '/' || c == '\\'; }

constexpr char fold(char c) noexcept {
  if (c == '\\') return '/';
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Matches one character against the set that opens at pattern[at] == '['.
// Returns the length of the set, or 0 when it has no closing ']' (then the
// '[' is an ordinary character); `hit` tells whether c is in it.
std::size_t match_set(std::string_view pattern, std::size_t at, char c, bool& hit) noexcept {
  std::size_t i = at + 1;
  const bool negated = i < pattern.size() && pattern[i] == '!';
  if (negated) ++i;
  const std::size_t first = i;
  bool found = false;
  // A ']' right after the opening is a member, not the end.
  for (; i < pattern.size() && (pattern[i] != ']' || i == first); ++i) {
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      const char low = fold(pattern[i]);
      const char high = fold(pattern[i + 2]);
      found = found || (fold(c) >= low && fold(c) <= high);
      i += 2;
    } else {
      found = found || fold(pattern[i]) == fold(c);
    }
  }
  if (i >= pattern.size()) return 0;
  hit = found != negated;
  return i + 1 - at;
}

bool glob_match(std::string_view pattern, std::string_view text) noexcept {
  // Iterative matcher: on a mismatch resume after the last '*', one character
  // further into the text. Linear memory, no recursion.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    bool hit = false;
    std::size_t set = 0;
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '[') set = match_set(pattern, p, text[t], hit);
    if (set != 0 && hit) {
      p += set;
      ++t;
    } else if (set == 0 && p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::string normalized_name(std::string_view name) {
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (!out.empty()) out += '/';
    out += component;
  }
  return out;
}

bool has_wildcard(std::string_view pattern) noexcept {
  return pattern.find_first_of("*?[") != std::string_view::npos;
}

bool names_literally(std::string_view pattern, std::string_view relative) {
  const std::string wanted = normalized_name(pattern);
  if (wanted.empty() || wanted.size() > relative.size()) return false;
  if (relative.size() > wanted.size() && relative[wanted.size()] != '/') return false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (fold(wanted[i]) != fold(relative[i])) return false;
  }
  return true;
}

bool matches_pattern(std::string_view pattern, std::string_view relative) {
  if (glob_match(pattern, relative)) return true;
  for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
       slash = relative.find('/', slash + 1)) {
    if (glob_match(pattern, relative.substr(0, slash))) return true;
  }
  return false;
}

}  // namespace quarvel::tools
