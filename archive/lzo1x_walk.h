// A dry run of the bounded LZO1X decoder: walks a stream's instructions with
// every check lzo1x_decompress_safe makes (input and output room, look-behind
// distance, length overflow, input left over), but writes no byte. Lets an
// entry's stream be judged before a buffer of its claimed size is committed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace quarvel {

// True exactly when lzo1x_decompress_safe, given `in` and an output of
// `capacity` bytes, would succeed and produce all `capacity` bytes. Reads
// nothing outside `in`.
bool lzo1x_fills_exactly(std::span<const std::byte> in, std::size_t capacity) noexcept;

}  // namespace quarvel
