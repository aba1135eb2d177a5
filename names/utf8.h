// UTF-8 as names are read for display and for patterns: a sequence is valid
// only in its shortest form and outside the surrogates. Bytes only.
#pragma once
#include <cstddef>
#include <string_view>

namespace quarvel {

// The length of the valid UTF-8 sequence that starts at `at` (< text.size()),
// or 0 when the byte there does not start one (overlong forms and surrogates
// included).
std::size_t utf8_length(std::string_view text, std::size_t at) noexcept;

// What a pattern's '?' takes at `at`: one character where a valid sequence
// starts there, else one byte.
inline std::size_t character_length(std::string_view text, std::size_t at) noexcept {
  const std::size_t length = utf8_length(text, at);
  return length == 0 ? 1 : length;
}

}  // namespace quarvel
