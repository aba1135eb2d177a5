// Escaping of names for terminals and for JSON. Works on bytes only: no locale.
#include "tools/common/name_text.h"

#include <cstdio>

#include "names/utf8.h"

namespace quarvel::tools {
namespace {

constexpr bool in(unsigned char byte, unsigned char low, unsigned char high) noexcept {
  return byte >= low && byte <= high;
}

// U+0080..U+009F, the C1 controls, as UTF-8.
bool is_c1_control(std::string_view sequence) noexcept {
  return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xc2 &&
         in(static_cast<unsigned char>(sequence[1]), 0x80, 0x9f);
}

// Characters that change how the text around them is shown while showing
// nothing themselves: bidirectional controls (U+061C, U+200E/F, U+202A-202E,
// U+2066-2069) and zero-width ones (U+200B-200D, U+2060, U+FEFF). A name
// holding one could read as another name.
bool is_hidden(std::string_view sequence) noexcept {
  const auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(sequence[i])); };
  char32_t code = 0;
  if (sequence.size() == 2) code = ((b(0) & 0x1f) << 6) | (b(1) & 0x3f);
  if (sequence.size() == 3) code = ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
  return code == 0x061c || (code >= 0x200b && code <= 0x200f) || (code >= 0x202a && code <= 0x202e) || code == 0x2060 ||
         (code >= 0x2066 && code <= 0x2069) || code == 0xfeff;
}

void append_escaped(std::string& out, const char* format, unsigned value) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, format, value);
  out += escaped;
}

}  // namespace

std::string printable(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const auto byte = static_cast<unsigned char>(name[at]);
    const std::size_t length = utf8_length(name, at);
    if (length == 1 && byte >= 0x20 && byte != 0x7f) {
      out += name[at];
    } else if (length > 1 && !is_c1_control(name.substr(at, length)) && !is_hidden(name.substr(at, length))) {
      out += name.substr(at, length);
    } else {
      // One escaped byte; the next one is looked at afresh.
      append_escaped(out, "\\x%02x", byte);
      at += 1;
      continue;
    }
    at += length;
  }
  return out;
}

std::string quoted_name(std::string_view name) {
  std::string out = "'";
  out += printable(name);
  out += '\'';
  return out;
}

std::string json_quoted(std::string_view name) {
  std::string out = "\"";
  out.reserve(name.size() + 2);
  for (std::size_t at = 0; at < name.size();) {
    const auto byte = static_cast<unsigned char>(name[at]);
    const std::size_t length = utf8_length(name, at);
    if (length == 0) {
      append_escaped(out, "\\udc%02x", byte);
      at += 1;
      continue;
    }
    if (length > 1) {
      if (is_c1_control(name.substr(at, length))) {
        append_escaped(out, "\\u%04x", static_cast<unsigned char>(name[at + 1]));
      } else {
        out += name.substr(at, length);
      }
    } else if (byte == '"' || byte == '\\') {
      out += '\\';
      out += name[at];
    } else if (byte < 0x20 || byte == 0x7f) {
      append_escaped(out, "\\u%04x", byte);
    } else {
      out += name[at];
    }
    at += length;
  }
  out += '"';
  return out;
}

}  // namespace quarvel::tools
