// Entry bytes from an open archive file. A compressed entry's stream is read
// whole (it is bounded by the file, and the decoder needs it in one piece);
// what it decodes to passes through a window of fixed size, so a valid entry
// of gigabytes costs its stream plus that window.
#include "archive/entry_bytes.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "archive/format_error.h"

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

bool read_stored(const platform::ArchiveFile& file, const TableEntry& entry, std::span<std::byte> window,
                 DecodedSink& sink) {
  for (std::uint64_t done = 0; done < entry.real_size;) {
    const std::span<std::byte> piece =
        window.first(static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), entry.real_size - done)));
    if (!file.read_at(std::uint64_t{entry.offset} + done, piece)) throw FormatError(Fault::cannot_map_region);
    if (!sink.take(piece)) return false;
    done += piece.size();
  }
  return true;
}

}  // namespace

platform::OwnedBytes read_region(const platform::ArchiveFile& file, const TableEntry& entry) {
  check_region(file, entry);
  platform::OwnedBytes region;
  try {
    region = platform::OwnedBytes(entry.compressed_size);
  } catch (const std::bad_alloc&) {
    throw FormatError(Fault::cannot_map_region);  // a region this build cannot hold, as one it cannot map
  }
  if (!file.read_at(entry.offset, {region.data(), entry.compressed_size}))
    throw FormatError(Fault::cannot_map_region);
  return region;
}

bool decode_region(std::span<const std::byte> stream, const TableEntry& entry, std::span<std::byte> window,
                   DecodedSink& sink) {
  if (std::uint64_t{entry.real_size} > LZO1X_MAX_EXPANSION * stream.size())
    throw FormatError(Fault::bad_compressed_data);
  switch (lzo1x_decode(stream, entry.real_size, window, sink)) {
    case DecodeStatus::ok: return true;
    case DecodeStatus::sink_failed: return false;
    case DecodeStatus::bad_data: break;
  }
  throw FormatError(Fault::bad_compressed_data);
}

void check_region(const platform::ArchiveFile& file, const TableEntry& entry) {
  if (std::uint64_t{entry.offset} + entry.compressed_size > file.stamp().size)
    throw FormatError(Fault::cannot_map_region);
}

std::size_t window_size(const TableEntry& entry) noexcept {
  const std::size_t most = entry.compressed ? DECODE_WINDOW : READ_WINDOW;
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::min<std::uint64_t>(entry.real_size, most)));
}

bool read_entry(const platform::ArchiveFile& file, const TableEntry& entry, std::span<std::byte> window,
                DecodedSink& sink) {
  check_region(file, entry);
  if (!entry.compressed) return read_stored(file, entry, window, sink);
  const platform::OwnedBytes stream = read_region(file, entry);
  return decode_region({stream.data(), entry.compressed_size}, entry, window, sink);
}

}  // namespace quarvel
