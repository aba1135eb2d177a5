// Validity of UTF-8 sequences, by the table of well-formed byte ranges.
#include "names/utf8.h"

namespace quarvel {
namespace {

constexpr bool in(unsigned char byte, unsigned char low, unsigned char high) noexcept {
  return byte >= low && byte <= high;
}

}  // namespace

std::size_t utf8_length(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  // Leads 0xC0, 0xC1 and 0xF5 upward start only overlong or out-of-range forms, so they fall
  // through to 0.
  if (in(lead, 0xc2, 0xdf)) {
    length = 2;
  } else if (in(lead, 0xe0, 0xef)) {
    length = 3;
    // Narrowing the second byte's range rejects overlong forms after 0xE0 and surrogates after
    // 0xED.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (in(lead, 0xf0, 0xf4)) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    // A second byte above 0x8F after 0xF4 would go past U+10FFFF.
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // The length is checked before any byte after the lead is read: E2 82 at the end gives left 2,
  // below 3, so 0.
  if (left < length || !in(byte(1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!in(byte(i), 0x80, 0xbf)) return 0;
  }
  return length;
}

}  // namespace quarvel
