// Plain LZHUF decoder, written as the published algorithm reads (bit reads as
// calls, one push_back per byte, no shortcuts): the reference the tuned decoder
// is tested against and the baseline the benchmark measures it by.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarvel::fixture {

// Decodes until out holds at least unpacked_size bytes (the last match whole);
// FormatError(bitstack) when a bit past the input is asked for.
void simple_lzhuf_decode(std::span<const std::byte> input, std::uint32_t unpacked_size,
                         std::vector<std::byte>& out);

}  // namespace quarvel::fixture
