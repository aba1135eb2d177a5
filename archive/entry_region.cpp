// Entry regions. Sums are made in 64 bits: offset + size wraps 32 bits.
#include "archive/entry_region.h"

#include <algorithm>

#include "archive/format_error.h"
#include "archive/lzo1x_decoder.h"

namespace quarvel {
namespace {

// Large enough that one write or one read moves a good piece; the decoder's
// look-behind kept at the front of each window costs about 1% of it.
constexpr std::size_t DECODE_WINDOW = std::size_t{4} << 20;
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
