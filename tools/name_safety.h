// Decides whether an entry name from an archive listing may become a path
// under the extraction folder, and matches names against the user's patterns.
// Trusts nothing about the name: it comes from the archive.
#pragma once
#include <string>
#include <string_view>

#include "tools/name_text.h"  // printable, for the names these checks refuse

namespace quarvel::tools {

struct NameCheck {
  std::string relative;  // components joined with '/'; set only when accepted
  std::string refusal;   // why the name is refused; empty when accepted
  bool accepted() const noexcept { return refusal.empty(); }
};

// Accepts '/' and '\\' as separators and skips empty and "." components.
// Refuses an absolute path, a drive letter or any ':', a ".." component (or
// one of dots and spaces that Windows would read as one), a Windows device
// name (CON, NUL, COM1, ... with any extension), an embedded NUL, and a name
// with no component left.
NameCheck check_entry_name(std::string_view name);

// The name as patterns see it: '\\' read as '/', empty and "." components
// dropped. Refuses nothing; check_entry_name decides what may be written.
std::string normalized_name(std::string_view name);

// Glob match of a normalized entry path: '*' any run of characters, '/'
// included; '?' one character; "[...]" one of a set ("[!...]" none of it, a-z
// a range), so "[*]" is a literal '*'. ASCII letters match without regard to
// case; either separator in the pattern. A pattern that matches a leading
// folder of the path selects the whole folder.
bool matches_pattern(std::string_view pattern, std::string_view relative);

// Whether the pattern holds any of '*', '?' and '['.
bool has_wildcard(std::string_view pattern) noexcept;

// Compares a pattern with an entry's normalized name as a literal: the same
// name, or a folder holding it. Case-insensitive for ASCII letters.
bool names_literally(std::string_view pattern, std::string_view relative);

}  // namespace quarvel::tools
