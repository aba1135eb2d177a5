// The bytes of one entry, read from the archive file its caller holds open
// (DbArchive::reopen): a stored entry's region as it is, a compressed one
// decoded, either way handed to a sink in order, one window at a time, so
// that what an entry costs in memory does not grow with its size.
#pragma once
#include <cstddef>
#include <span>

#include "archive/file_table.h"
#include "archive/lzo1x_decoder.h"
#include "platform/archive_file.h"
#include "platform/owned_bytes.h"

namespace quarvel {

// FormatError(cannot_map_region) when the entry's region does not lie wholly
// inside the file.
void check_region(const platform::ArchiveFile& file, const TableEntry& entry);

// The entry's whole region: its stored bytes, or its compressed stream.
// FormatError(cannot_map_region) when the region lies outside the file or
// cannot be read or held.
platform::OwnedBytes read_region(const platform::ArchiveFile& file, const TableEntry& entry);

// Decodes a compressed entry's stream through `window` (at least
// LZO1X_MIN_WINDOW bytes, or real_size), handing the bytes to `sink`.
// FormatError(bad_compressed_data) when it does not give exactly real_size
// bytes; false when the sink failed.
bool decode_region(std::span<const std::byte> stream, const TableEntry& entry, std::span<std::byte> window,
                   DecodedSink& sink);

// The window read_entry wants for this entry: the whole of a small one, a
// fixed size for a large one.
std::size_t window_size(const TableEntry& entry) noexcept;

// Hands the entry's real_size bytes to `sink` in order through `window`
// (window_size(entry) bytes). A compressed entry that fits the window is
// decoded and checked whole before the sink sees a byte. FormatError:
// cannot_map_region when the region lies outside the file or cannot be read,
// bad_compressed_data when the stream does not give exactly real_size bytes.
// False when the sink failed.
bool read_entry(const platform::ArchiveFile& file, const TableEntry& entry, std::span<std::byte> window,
                DecodedSink& sink);

}  // namespace quarvel
