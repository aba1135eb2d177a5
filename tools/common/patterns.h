// Matches entry names from an archive listing against the user's patterns.
// Where an entry may land is safe_relative_name's (archive/listed_name.h).
// Trusts nothing about the name: it comes from the archive.
#pragma once
#include <string>
#include <string_view>

namespace quarvel::tools {

// The name as patterns see it: '\\' read as '/', empty and "." components
// dropped. Refuses nothing: safe_relative_name decides where it is written.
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
