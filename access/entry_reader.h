// The one route to an entry's bytes, for the plug-in and quarvel-mount: the
// region checked once against the archive file, the bytes (a stored region as
// it is, a compressed one decoded) handed to a sink in order, and the file
// confirmed unchanged after the last of them was read, so that bytes from
// another version of the archive are never taken for the entry's. Trusts the
// file's stamp, taken when it was opened and checked against the listing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/file_table.h"
#include "archive/lzo1x_decoder.h"
#include "platform/archive_file.h"

namespace quarvel {

// Where an entry's bytes go: take() gets them in order. A sink may offer more
// than take(), each a capability the reader uses where it can.
class EntrySink : public DecodedSink {
 public:
  enum class Copy { done, failed, not_offered };

  // Takes [offset, offset + size) of a stored entry straight from the archive
  // file, without the bytes passing through this process (copy_file_range, a
  // mapped view). not_offered: the bytes come through take() instead.
  virtual Copy copy(const platform::ArchiveFile& archive, std::uint64_t offset, std::uint64_t size);
  // A buffer of the sink's own to read or decode into, so that what take()
  // is shown is already where the sink wants it: `wanted` bytes or more for
  // the entry in the fewest pieces, at least LZO1X_MIN_WINDOW (or the whole
  // entry) for a compressed one. Empty for a window of the reader's.
  virtual std::span<std::byte> window(std::size_t wanted);
};

// Takes every byte and keeps none: for a test of an entry.
class DiscardSink final : public EntrySink {
 public:
  bool take(std::span<const std::byte>) override { return true; }
};

// The entry read or decoded into a caller's buffer of at least real_size
// bytes, used as the whole window: what the sink is shown is already in place.
class InPlaceSink final : public EntrySink {
 public:
  explicit InPlaceSink(std::span<std::byte> bytes) noexcept : bytes_(bytes) {}
  bool take(std::span<const std::byte>) override { return true; }
  std::span<std::byte> window(std::size_t) override { return bytes_; }

 private:
  std::span<std::byte> bytes_;
};

class EntryReader {
 public:
  // FormatError (check_entry) when the entry cannot lie in the archive file
  // as it was opened.
  EntryReader(const platform::ArchiveFile& archive, const TableEntry& entry);

  // Hands the entry's real_size bytes to `sink`. A compressed stream is read a
  // buffer at a time; one that fits the window is decoded and checked whole
  // before the sink sees a byte. FormatError: cannot_map_region when the
  // region cannot be read, bad_compressed_data when the stream does not give
  // exactly real_size bytes, cannot_open_file when the archive changed while
  // it was read. False when the sink failed.
  bool read(EntrySink& sink);

  // Fills `out` with a stored entry's bytes from `offset` in the entry on
  // (the caller keeps offset + out.size() within real_size); the same
  // FormatErrors.
  void read_stored(std::uint64_t offset, std::span<std::byte> out);

 private:
  void read_region(std::uint64_t offset, std::span<std::byte> out) const;
  bool read_stored(EntrySink& sink, std::span<std::byte> window);
  bool decode(EntrySink& sink, std::span<std::byte> window);
  // FormatError(cannot_open_file) when the archive is no longer the version it was opened as.
  void confirm_unchanged() const;

  const platform::ArchiveFile& archive_;
  const TableEntry& entry_;
};

// Called after an entry's bytes are read and before the archive is confirmed
// unchanged: lets a test change the archive at exactly that moment. Null (the
// default) for none.
void set_read_hook(void (*hook)()) noexcept;

}  // namespace quarvel
