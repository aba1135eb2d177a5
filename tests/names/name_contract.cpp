// The mapping's promises, each checked by the plainest means.
#include "tests/names/name_contract.h"

#include <algorithm>

namespace quarvel::test {

bool is_windows_device(std::string_view component) {
  // Only the text before the first dot counts, with trailing spaces removed. "Aux .lua" becomes
  // "aux", and "com1.txt" becomes "com1".
  std::string word(component.substr(0, component.find('.')));
  while (!word.empty() && word.back() == ' ') word.pop_back();
  // Lower-cases ASCII letters only, so the comparison ignores case.
  for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (word == device) return true;
  }
  // A name that is not a fixed device word can still be one only as a four-character "com" or
  // "lpt" followed by one more character. "com10" fails here on its length.
  if (word.size() != 4 || (word.compare(0, 3, "com") != 0 && word.compare(0, 3, "lpt") != 0)) return false;
  // The fourth character must be one of the characters listed in this string.
  return std::string_view("0123456789\xb9\xb2\xb3").find(word[3]) != std::string_view::npos;
}

namespace {

// Returns why one path component breaks the mapping's promises; an empty string means none is
// broken.
std::string component_promise(std::string_view component, NameRules rules) {
  if (component.empty()) return "an empty component";
  if (component == "." || component == "..") return "a '.' or '..' component";
  if (component.find('\0') != std::string_view::npos) return "a NUL byte";
  // Other name rules check only empty, dot and NUL components. Byte, ending and device checks
  // apply only to Windows rules.
  if (rules != NameRules::WINDOWS) return {};
  for (const char c : component) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return "byte " + std::to_string(byte) + ", which Windows cannot hold";
    }
  }
  if (component.back() == '.' || component.back() == ' ') return "a trailing dot or space";
  if (is_windows_device(component)) return "a device word";
  return {};
}

}  // namespace

std::string broken_promise(std::string_view stored, char separator, NameRules rules) {
  const std::string mapped = safe_relative_name(stored, separator, rules);
  // Mapping an already mapped name must leave it unchanged.
  if (safe_relative_name(mapped, separator, rules) != mapped) return "mapping twice changes it";
  // The floor of 1 lets an empty stored name still map to a single character.
  if (mapped.size() > std::max<std::size_t>(stored.size(), 1)) return "longer than the stored name";
  const char other = separator == '/' ? '\\' : '/';
  if (mapped.find(other) != std::string::npos) return "the other separator";
  std::size_t start = 0;
  for (;;) {
    // find returns npos after the last separator; the min caps it to the size, so the last
    // component is checked too.
    const std::size_t end = std::min(mapped.find(separator, start), mapped.size());
    if (std::string broken = component_promise(std::string_view(mapped).substr(start, end - start), rules);
        !broken.empty()) {
      return broken;
    }
    if (end == mapped.size()) break;
    start = end + 1;
  }
  // Only the separator differs between separators.
  std::string in_other = mapped;
  std::replace(in_other.begin(), in_other.end(), separator, other);
  // Mapping with the other separator must give the same name with only the separators swapped.
  if (safe_relative_name(stored, other, rules) != in_other) return "more than the separator differs with the other one";
  return {};
}

}  // namespace quarvel::test
