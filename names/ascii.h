// ASCII case folding, the one the table's keys, device words and patterns
// share: only A-Z, so that no locale and no code page changes a name's meaning.
#pragma once

namespace quarvel {

constexpr bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace quarvel
