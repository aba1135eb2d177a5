// The --cache-size argument: a byte count with an optional binary suffix.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarvel::mount {

inline constexpr std::uint64_t DEFAULT_CACHE_SIZE = std::uint64_t{1} << 30;  // mostly disk, in TMPDIR

// "0", "4096", "64K", "256M", "2G", "1T" (K = 1024, either case); nothing for
// anything else or a size past 2^64.
std::optional<std::uint64_t> parse_cache_size(std::string_view text) noexcept;

}  // namespace quarvel::mount
