// Parsed by hand: strtoull would take signs, spaces and wrap silently.
#include "tools/mount/cache_size.h"

#include <limits>

namespace quarvel::mount {

std::optional<std::uint64_t> parse_cache_size(std::string_view text) noexcept {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  int shift = 0;
  if (!text.empty()) {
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
    if (value > (MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value > (MAX >> shift)) return std::nullopt;
  return value << shift;
}

}  // namespace quarvel::mount
