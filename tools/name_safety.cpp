// Name checks for extraction. Works on bytes only: no locale, no file system.
#include "tools/name_safety.h"

#include <cstdio>

namespace quarvel::tools {
namespace {

constexpr bool is_separator(char c) noexcept { return c == '/' || c == '\\'; }

constexpr bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr char fold(char c) noexcept {
  if (c == '\\') return '/';
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Windows drops trailing dots and spaces from a component, so ". ." or "..."
// could name the parent folder there; refuse such names on every build alike.
bool is_dots_and_spaces(std::string_view component) noexcept {
  bool has_dot = false;
  for (const char c : component) {
    if (c != '.' && c != ' ') return false;
    has_dot = has_dot || c == '.';
  }
  return has_dot && component != ".";
}

// Windows opens a device, not a file, for these names in any folder and with
// any extension ("nul.txt"); refuse them on every build alike.
bool is_device_name(std::string_view component) noexcept {
  std::string base(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = fold(c);
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' &&
         base[3] <= '9';
}

bool glob_match(std::string_view pattern, std::string_view text) noexcept {
  // Iterative matcher: on a mismatch resume after the last '*', one character
  // further into the text. Linear memory, no recursion.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(text[t]))) {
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

NameCheck check_entry_name(std::string_view name) {
  NameCheck check;
  if (name.find('\0') != std::string_view::npos) {
    check.refusal = "contains a NUL byte";
    return check;
  }
  if (!name.empty() && is_separator(name.front())) {
    check.refusal = "is an absolute path";
    return check;
  }
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') {
    check.refusal = "starts with a drive letter";
    return check;
  }
  if (name.find(':') != std::string_view::npos) {
    check.refusal = "contains ':', which names a drive or a stream on Windows";
    return check;
  }
  std::string relative;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (is_dots_and_spaces(component)) {
      check.refusal = "has a '..' component";
      return check;
    }
    if (is_device_name(component)) {
      check.refusal = "names a device on Windows";
      return check;
    }
    if (!relative.empty()) relative += '/';
    relative += component;
  }
  if (relative.empty()) {
    check.refusal = "names no file";
    return check;
  }
  check.relative = std::move(relative);
  return check;
}

bool matches_pattern(std::string_view pattern, std::string_view relative) {
  if (glob_match(pattern, relative)) return true;
  for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
       slash = relative.find('/', slash + 1)) {
    if (glob_match(pattern, relative.substr(0, slash))) return true;
  }
  return false;
}

std::string printable(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quarvel::tools
