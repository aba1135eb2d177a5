// Decides whether an entry name from an archive listing may become a path
// under the extraction folder, and matches names against the user's patterns.
// Trusts nothing about the name: it comes from the archive.
#pragma once
#include <string>
#include <string_view>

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

// Glob match of a relative entry path: '*' any run of characters, '?' one,
// ASCII letters without regard to case, either separator in the pattern. A
// pattern that matches a leading folder of the path selects the whole folder.
bool matches_pattern(std::string_view pattern, std::string_view relative);

// The name with control bytes shown as \xNN, for messages.
std::string printable(std::string_view name);

}  // namespace quarvel::tools
