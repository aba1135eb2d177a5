// The bytes of one entry, read from the archive file its caller holds open
// (DbArchive::reopen): a stored entry's region as it is, a compressed one
// decoded, either way handed to a sink in order, one window at a time, so
// that what an entry costs in memory does not grow with its size. Trusts the
// file only for its size; every region is checked against it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/file_table.h"
#include "archive/lzo1x_decoder.h"
#include "platform/archive_file.h"

namespace quarvel {

// Takes every byte and keeps none: for a test of an entry, or a decoder that
// works in its caller's buffer.
class DiscardSink final : public DecodedSink {
 public:
  bool take(std::span<const std::byte>) override { return true; }
};

// FormatError(cannot_map_region) when the entry's region does not lie wholly
// inside the file.
void check_region(const platform::ArchiveFile& file, const TableEntry& entry);

// check_region, and for a compressed entry FormatError(bad_compressed_data)
// when its real size is more than its stream could ever give: cheap checks to
// make before any buffer is sized by the entry.
void check_entry(const platform::ArchiveFile& file, const TableEntry& entry);

// Fills `out` with a stored entry's bytes from `offset` in the entry on (the
// caller keeps offset + out.size() within real_size). FormatError
// (cannot_map_region) when its region lies outside the file, even where the
// bytes asked for lie inside, or they cannot be read.
void read_stored_at(const platform::ArchiveFile& file, const TableEntry& entry, std::uint64_t offset,
                    std::span<std::byte> out);

// The window read_entry wants for this entry: the whole of a small one, a
// fixed size for a large one.
std::size_t window_size(const TableEntry& entry) noexcept;

// Hands the entry's real_size bytes to `sink` in order through `window`
// (window_size(entry) bytes, or real_size to decode in place). A compressed
// entry's stream is read a buffer of fixed size at a time; one that fits the
// window is decoded and checked whole before the sink sees a byte.
// FormatError: cannot_map_region when the region lies outside the file or
// cannot be read, bad_compressed_data when the stream does not give exactly
// real_size bytes. False when the sink failed.
bool read_entry(const platform::ArchiveFile& file, const TableEntry& entry, std::span<std::byte> window,
                DecodedSink& sink);

}  // namespace quarvel
