// Parsed by hand: strtoull would take signs, spaces and wrap silently.
#include "tools/mount/cache_size.h"

#include <limits>
#include <string>

namespace quarvel::mount {

std::optional<std::uint64_t> parse_cache_size(std::string_view text) noexcept {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  int shift = 0;
  if (!text.empty()) {
    // A last letter K, M, G or T, in either case, sets a binary shift, so "64K" becomes 64 << 10 =
    // 65536; any other last character is left to the digit check.
    switch (text.back()) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      case 't': case 'T': shift = 40; break;
      default: break;
    }
    if (shift != 0) text.remove_suffix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit fits in 64 bits just when value is at most (MAX - digit) / 10, rounded
    // down.
    if (value > (MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // The shift must not push bits out: "16777216T" is 2^24 << 40 = 2^64 and is refused.
  if (value > (MAX >> shift)) return std::nullopt;
  return value << shift;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  constexpr const char* UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int unit = 0;
  while (unit < 5 && (bytes >> (10 * (unit + 1))) >= 1024) ++unit;
  // Tenths of the unit, rounded up, without overflow: the unit is 2^(10(unit+1)).
  const int shift = 10 * (unit + 1);
  // Worked through for 1025 bytes: unit 0 (KiB), whole 1, rest 1, tenths 10 + (10 + 1023) / 1024 =
  // 11, giving "1.1 KiB".
  const std::uint64_t whole = bytes >> shift;
  const std::uint64_t rest = bytes - (whole << shift);
  // rest < 2^60, so rest * 10 plus a unit stays below 2^64.
  const std::uint64_t tenths = whole * 10 + (rest * 10 + (std::uint64_t{1} << shift) - 1) / (std::uint64_t{1} << shift);
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text += '.';
    text += static_cast<char>('0' + tenths % 10);
  }
  text += ' ';
  text += UNITS[unit];
  return text;
}

}  // namespace quarvel::mount
