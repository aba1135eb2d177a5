// Pattern matching of entry names. Works on bytes only: no locale, no file system.
#include "names/patterns.h"

#include "names/ascii.h"
#include "names/safe_name.h"
#include "names/utf8.h"

namespace quarvel {
namespace {

// Folded for comparison: ASCII case and the separator.
constexpr char fold(char c) noexcept { return c == '\\' ? '/' : ascii_lower(c); }

constexpr int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = ascii_lower(c);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// The written pattern with each listing escape read as its byte; empty when
// it holds none. Only bytes the listing never shows as they are: "\x64" is a
// folder "x64" after a separator, never the escape of 'd'.
std::string decoded_escapes(std::string_view written) {
  std::string out;
  bool any = false;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\\' && i + 3 < written.size() && written[i + 1] == 'x') {
      const int high = hex_value(written[i + 2]);
      const int low = hex_value(written[i + 3]);
      const int byte = high < 0 || low < 0 ? -1 : high * 16 + low;
      if (byte >= 0 && (byte < 0x20 || byte >= 0x7f)) {
        out += static_cast<char>(byte);
        any = true;
        i += 3;
        continue;
      }
    }
    out += written[i];
  }
  return any ? out : std::string();
}

// Matches one byte against the set that opens at pattern[at] == '['.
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
  // further into the text. Linear memory, no recursion. '*' gives up whole
  // characters, so that a '?' after it never starts inside one.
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
    } else if (set == 0 && p < pattern.size() && pattern[p] == '?') {
      ++p;
      t += character_length(text, t);
    } else if (set == 0 && p < pattern.size() && fold(pattern[p]) == fold(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      star_text += character_length(text, star_text);
      t = star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool folded_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// `wanted` is relative, or a folder holding it.
bool names_path(std::string_view wanted, std::string_view relative) noexcept {
  if (wanted.empty() || wanted.size() > relative.size()) return false;
  if (relative.size() > wanted.size() && relative[wanted.size()] != '/') return false;
  return folded_equal(wanted, relative.substr(0, wanted.size()));
}

bool glob_path(std::string_view pattern, std::string_view relative) noexcept {
  if (glob_match(pattern, relative)) return true;
  for (std::size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', slash + 1)) {
    if (glob_match(pattern, relative.substr(0, slash))) return true;
  }
  return false;
}

}  // namespace

std::string normalized_name(std::string_view name) {
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_name_separator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (!out.empty()) out += '/';
    out += component;
  }
  return out;
}

NamePattern::NamePattern(std::string_view written)
    : plain_(normalized_name(written)), wildcard_(written.find_first_of("*?[") != std::string_view::npos) {
  if (const std::string decoded = decoded_escapes(written); !decoded.empty()) decoded_ = normalized_name(decoded);
}

bool NamePattern::is(std::string_view relative) const noexcept {
  return (!plain_.empty() && folded_equal(plain_, relative)) || (!decoded_.empty() && folded_equal(decoded_, relative));
}

bool NamePattern::names(std::string_view relative) const noexcept {
  return names_path(plain_, relative) || names_path(decoded_, relative);
}

bool NamePattern::matches(std::string_view relative) const noexcept {
  if (!wildcard_) return false;
  return glob_path(plain_, relative) || (!decoded_.empty() && glob_path(decoded_, relative));
}

}  // namespace quarvel
