// Entry regions. Sums are made in 64 bits: offset + size wraps 32 bits.
#include "archive/entry_region.h"

#include <algorithm>

#include "archive/format_error.h"
#include "archive/lzo1x_decoder.h"

namespace quarvel {
namespace {

// Small enough that the window stays in the processor's cache while the
// decoder fills it and a write copies it out (a write of 4 MiB into new pages
// took five times as long per byte as writes of 256 KiB); the decoder's
// 48 KiB look-behind, moved to the front each time, is a cheap move there.
constexpr std::size_t DECODE_WINDOW = std::size_t{256} << 10;
constexpr std::size_t READ_WINDOW = std::size_t{1} << 20;
static_assert(DECODE_WINDOW >= LZO1X_MIN_WINDOW);
// LZO1X yields at most 255 bytes per input byte (a long match grows by 255 per
// extra zero byte), so a larger real size can never decode in full.
constexpr std::uint64_t LZO1X_MAX_EXPANSION = 255;

}  // namespace

void check_entry(const TableEntry& entry, std::uint64_t archive_size) {
  if (std::uint64_t{entry.offset} + entry.compressed_size > archive_size) throw FormatError(Fault::cannot_map_region);
  if (entry.compressed && std::uint64_t{entry.real_size} > LZO1X_MAX_EXPANSION * entry.compressed_size)
    throw FormatError(Fault::bad_compressed_data);
}

std::size_t window_size(const TableEntry& entry) noexcept {
  const std::size_t most = entry.compressed ? DECODE_WINDOW : READ_WINDOW;
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::min<std::uint64_t>(entry.real_size, most)));
}

}  // namespace quarvel
