// Entry bytes from an open archive file. A compressed entry's stream is read
// into a buffer of fixed size, refilled as the decoder uses it up, and what it
// decodes to passes through a window of fixed size, so a valid entry of
// gigabytes costs those two buffers and nothing more.
#include "archive/entry_bytes.h"

#include <algorithm>
#include <vector>

#include "archive/format_error.h"

namespace quarvel {
namespace {

// Small enough that the window stays in the processor's cache while the
// decoder fills it and a write copies it out (a write of 4 MiB into new pages
// took five times as long per byte as writes of 256 KiB); the decoder's
// 48 KiB look-behind, moved to the front each time, is a cheap move there.
constexpr std::size_t DECODE_WINDOW = std::size_t{256} << 10;
constexpr std::size_t READ_WINDOW = std::size_t{1} << 20;
// The compressed stream is read this much at a time: large enough that the
// decoder's refills (a move of a few bytes and one read) cost nothing.
constexpr std::size_t INPUT_BUFFER = std::size_t{512} << 10;
static_assert(DECODE_WINDOW >= LZO1X_MIN_WINDOW && INPUT_BUFFER >= LZO1X_MIN_INPUT);
// LZO1X yields at most 255 bytes per input byte (a long match grows by 255 per
// extra zero byte), so a larger real size can never decode in full.
constexpr std::uint64_t LZO1X_MAX_EXPANSION = 255;

// The entry's region, read in order from the file.
class RegionSource final : public EncodedSource {
 public:
  RegionSource(const platform::ArchiveFile& file, const TableEntry& entry) noexcept
      : file_(file), at_(entry.offset) {}

  std::size_t read(std::span<std::byte> out) override {
    if (!file_.read_at(at_, out)) return 0;
    at_ += out.size();
    return out.size();
  }

 private:
  const platform::ArchiveFile& file_;
  std::uint64_t at_;
};

bool read_stored(const platform::ArchiveFile& file, const TableEntry& entry, std::span<std::byte> window,
                 DecodedSink& sink) {
  for (std::uint64_t done = 0; done < entry.real_size;) {
    const std::span<std::byte> piece =
        window.first(static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), entry.real_size - done)));
    read_stored_at(file, entry, done, piece);
    if (!sink.take(piece)) return false;
    done += piece.size();
  }
  return true;
}

bool decode(const platform::ArchiveFile& file, const TableEntry& entry, std::span<std::byte> window,
            DecodedSink& sink) {
  // compressed_size is 32 bits, so the smaller of it and the buffer fits a size_t.
  std::vector<std::byte> input(std::min<std::size_t>(entry.compressed_size, INPUT_BUFFER));
  RegionSource source(file, entry);
  switch (lzo1x_decode(source, entry.compressed_size, input, entry.real_size, window, sink)) {
    case DecodeStatus::ok: return true;
    case DecodeStatus::sink_failed: return false;
    case DecodeStatus::source_failed: throw FormatError(Fault::cannot_map_region);
    case DecodeStatus::bad_data: break;
  }
  throw FormatError(Fault::bad_compressed_data);
}

}  // namespace

void check_region(const platform::ArchiveFile& file, const TableEntry& entry) {
  if (std::uint64_t{entry.offset} + entry.compressed_size > file.stamp().size)
    throw FormatError(Fault::cannot_map_region);
}

void check_entry(const platform::ArchiveFile& file, const TableEntry& entry) {
  check_region(file, entry);
  if (entry.compressed && std::uint64_t{entry.real_size} > LZO1X_MAX_EXPANSION * entry.compressed_size)
    throw FormatError(Fault::bad_compressed_data);
}

void read_stored_at(const platform::ArchiveFile& file, const TableEntry& entry, std::uint64_t offset,
                    std::span<std::byte> out) {
  check_region(file, entry);
  if (!file.read_at(std::uint64_t{entry.offset} + offset, out)) throw FormatError(Fault::cannot_map_region);
}

std::size_t window_size(const TableEntry& entry) noexcept {
  const std::size_t most = entry.compressed ? DECODE_WINDOW : READ_WINDOW;
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::min<std::uint64_t>(entry.real_size, most)));
}

bool read_entry(const platform::ArchiveFile& file, const TableEntry& entry, std::span<std::byte> window,
                DecodedSink& sink) {
  check_entry(file, entry);
  return entry.compressed ? decode(file, entry, window, sink) : read_stored(file, entry, window, sink);
}

}  // namespace quarvel
