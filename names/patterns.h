// Matches entry names from an archive listing against the user's patterns.
// Where an entry may land is safe_relative_name's (names/safe_name.h).
// Trusts nothing about the name: it comes from the archive.
#pragma once
#include <string>
#include <string_view>

namespace quarvel {

// The name as patterns see it: '\\' read as '/', empty and "." components
// dropped. Refuses nothing: safe_relative_name decides where it is written.
std::string normalized_name(std::string_view name);

// A user's pattern, read two ways when it holds the listing's escapes: as
// written, and with each \xNN the listing writes for a byte it does not show
// (a control, DEL, a byte of 0x80 or above) read as that byte, so that a name
// pasted from the listing selects its entry. A name that reads either way
// matches. Both readings are normalized as names are.
class NamePattern {
 public:
  explicit NamePattern(std::string_view written);

  // The same name as `relative` (a normalized name), ASCII letters without
  // regard to case.
  bool is(std::string_view relative) const noexcept;
  // That, or a folder holding `relative`.
  bool names(std::string_view relative) const noexcept;
  // Glob match, false for a pattern without a wildcard: '*' any run of
  // characters, '/' included; '?' one character (a UTF-8 sequence where one
  // starts, else a byte); "[...]" one byte of a set ("[!...]" none of it, a-z
  // a range), so "[*]" is a literal '*'. ASCII letters match without regard to
  // case; either separator in the pattern. A pattern that matches a leading
  // folder of the path selects the whole folder.
  bool matches(std::string_view relative) const noexcept;

 private:
  std::string plain_;    // as written, normalized
  std::string decoded_;  // with the listing's escapes read, normalized; empty when it holds none
  bool wildcard_ = false;
};

}  // namespace quarvel
