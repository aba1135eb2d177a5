// Baseline for the table decoder's benchmark: LZHUF decoding written as plainly
// as the published algorithm reads (bit reads as calls, one push_back per byte,
// no shortcuts). Trusts nothing; compared byte for byte against the project's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarvel::bench {

// Decodes until out holds at least unpacked_size bytes (the last match whole);
// FormatError(bitstack) when a bit past the input is asked for.
void simple_lzhuf_decode(std::span<const std::byte> input, std::uint32_t unpacked_size,
                         std::vector<std::byte>& out);

}  // namespace quarvel::bench
