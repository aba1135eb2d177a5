// The bytes of one entry, read from the archive file its caller holds open
// (DbArchive::reopen): a stored entry's region as it is, a compressed one
// decoded, either way handed to a sink in order, one window at a time, so
// that what an entry costs in memory does not grow with its size.
#pragma once
#include <cstddef>
#include <span>

#include "archive/file_table.h"
#include "archive/lzo1x_decoder.h"
#include "platform/mapped_file.h"

namespace quarvel {

// FormatError(cannot_map_region) when the entry's region does not lie wholly
// inside the file.
void check_region(const platform::ArchiveFile& file, const TableEntry& entry);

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
