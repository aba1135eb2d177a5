// The safe relative form of stored names, by each system's rules. Bytes only:
// no locale, no code page, no file system.
#include "names/safe_name.h"

#include <array>
#include <string_view>

#include "names/ascii.h"

namespace quarvel {
namespace {

// Bytes no Windows file name may hold, looked up: names are mapped by the
// hundred thousand, so this loop is worth a table.
constexpr std::array<bool, 256> FORBIDDEN_ON_WINDOWS = [] {
  std::array<bool, 256> table{};
  for (int byte = 0; byte < 0x20; ++byte) table[static_cast<std::size_t>(byte)] = true;
  for (const char c : std::string_view("<>:\"|?*")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// The port digits Windows accepts after COM and LPT: 0-9 and the cp1252
// superscripts one, two and three.
constexpr bool is_port_digit(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return (c >= '0' && c <= '9') || byte == 0xB9 || byte == 0xB2 || byte == 0xB3;
}

bool folded_equal(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// The length of the device word a component is read as by Windows, which
// looks at what comes before the first dot, trailing spaces dropped; 0 when
// the component names no device.
std::size_t device_word_length(std::string_view component) noexcept {
  std::string_view word = component.substr(0, component.find('.'));
  while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> NAMED = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const std::string_view device : NAMED) {
    if (folded_equal(word, device)) return word.size();
  }
  if (word.size() != 4 || !is_port_digit(word[3])) return 0;
  const std::string_view port = word.substr(0, 3);
  return folded_equal(port, "com") || folded_equal(port, "lpt") ? word.size() : 0;
}

// Skips what makes a name absolute or rooted elsewhere: separators, drive
// prefixes and the "?", "??" and "." of namespace prefixes, in any order, as
// many times as they come.
std::string_view without_prefixes(std::string_view name) noexcept {
  for (;;) {
    const std::string_view before = name;
    while (!name.empty() && is_name_separator(name.front())) name.remove_prefix(1);
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') name.remove_prefix(2);
    std::size_t end = 0;
    while (end < name.size() && !is_name_separator(name[end])) ++end;
    const std::string_view first = name.substr(0, end);
    if (first == "?" || first == "??" || first == ".") name.remove_prefix(end);
    if (name.size() == before.size()) return name;
  }
}

// Appends one component, made a name the system takes as an ordinary file.
void append_component(std::string& out, std::string_view component, NameRules rules) {
  const std::size_t start = out.size();
  out.append(component);  // whole, then mended in place: cheaper than a byte at a time
  if (rules == NameRules::LINUX) {
    for (std::size_t i = start; i < out.size(); ++i) {
      if (out[i] == '\0') out[i] = '_';
    }
    return;
  }
  for (std::size_t i = start; i < out.size(); ++i) {
    if (FORBIDDEN_ON_WINDOWS[static_cast<unsigned char>(out[i])]) out[i] = '_';
  }
  // Windows drops trailing dots and spaces: "a." would be "a", "..." would be "..".
  for (std::size_t end = out.size(); end > start && (out[end - 1] == '.' || out[end - 1] == ' '); --end) {
    out[end - 1] = '_';
  }
  if (const std::size_t word = device_word_length(std::string_view(out).substr(start)); word != 0) {
    out[start + word - 1] = '_';
  }
}

}  // namespace

std::string safe_relative_name(std::string_view stored, char separator, NameRules rules) {
  std::string out;
  out.reserve(stored.size());
  std::string_view rest = stored;
  while (!rest.empty()) {
    // What starts the result must not root it either, also after ".." emptied it.
    if (out.empty()) rest = without_prefixes(rest);
    std::size_t end = 0;
    while (end < rest.size() && !is_name_separator(rest[end])) ++end;
    const std::string_view component = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // Mapped components hold no separator, so the last one starts after the last separator.
      const std::size_t last = out.rfind(separator);
      out.resize(last == std::string::npos ? 0 : last);
      continue;
    }
    if (!out.empty()) out += separator;
    append_component(out, component, rules);
  }
  if (out.empty()) out.push_back('_');
  return out;
}

}  // namespace quarvel
