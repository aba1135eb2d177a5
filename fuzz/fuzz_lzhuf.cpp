// Fuzz target for the LZHUF table decoder alone. Input: u32le unpacked_size,
// then the bit stream. The decoder must either fail with "bitstack out of range"
// or stop with at least unpacked_size and at most 59 bytes more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "archive/byte_reader.h"
#include "archive/format_error.h"
#include "archive/lzhuf_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  const std::uint32_t unpacked_size = quarvel::load_u32le(input.first<4>());
  const std::span<const std::byte> stream = input.subspan(4);
  quarvel::BitStack bits(stream);
  std::vector<std::byte> out;
  try {
    bits.decode(unpacked_size, out);
  } catch (const quarvel::FormatError& e) {
    if (e.fault() != quarvel::Fault::bitstack) std::abort();
    return 0;
  }
  if (out.size() < unpacked_size || out.size() > std::uint64_t{unpacked_size} + quarvel::MAX_MATCH - 1)
    std::abort();
  if (bits.current > bits.end) std::abort();
  return 0;
}
