// Fuzz target for the LZO1X dry run against the library's bounded decoder.
// Input: u32le output size (taken modulo 1 MiB + 1), then the stream. The dry
// run must say "fills exactly" when and only when lzo1x_decompress_safe
// decodes the stream cleanly into exactly that many bytes.
#include <lzo/lzo1x.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "archive/lzo1x_walk.h"

namespace {

constexpr std::uint32_t MAX_OUTPUT = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = lzo_init() == LZO_E_OK;
  if (!ready) std::abort();
  if (size < 4) return 0;
  const std::uint32_t capacity = (static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                                  static_cast<std::uint32_t>(data[2]) << 16 |
                                  static_cast<std::uint32_t>(data[3]) << 24) %
                                 (MAX_OUTPUT + 1);
  // The stream in a buffer of its own size, so that the sanitizer sees any
  // read past its end.
  const std::vector<std::uint8_t> stream(data + 4, data + size);
  std::vector<unsigned char> out(capacity + 1);
  lzo_uint produced = capacity;
  const int rc = lzo1x_decompress_safe(stream.data(), stream.size(), out.data(), &produced, nullptr);
  const bool library = rc == LZO_E_OK && produced == capacity;
  const bool walk = quarvel::lzo1x_fills_exactly(
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(stream.data()), stream.size()), capacity);
  if (walk != library) std::abort();
  return 0;
}
