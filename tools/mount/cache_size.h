// The --cache-size argument: a byte count with an optional binary suffix.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::mount {

inline constexpr std::uint64_t DEFAULT_CACHE_SIZE = std::uint64_t{1} << 30;  // mostly disk, in the cache folder
// The least a cache may be: what one decode of an entry too large to keep
// whole needs to hold at once (see decoded_entry.h).
inline constexpr std::uint64_t SMALLEST_CACHE_SIZE = std::uint64_t{8} << 20;

// "0", "4096", "64K", "256M", "2G", "1T" (K = 1024, either case); nothing for
// anything else or a size past 2^64.
std::optional<std::uint64_t> parse_cache_size(std::string_view text) noexcept;

// A byte count for messages: "512 bytes", "64 MiB", "1.5 GiB" (rounded up).
std::string size_text(std::uint64_t bytes);

}  // namespace quarvel::mount
