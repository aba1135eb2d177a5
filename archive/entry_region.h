// Where an entry's bytes lie and what they can give: its region against the
// archive's size, and the most a compressed stream can decode to. The checks
// every read of an entry makes once, before any buffer is sized by the entry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/file_table.h"

namespace quarvel {

// FormatError(cannot_map_region) when the entry's region does not lie wholly
// inside an archive of archive_size bytes; for a compressed entry
// FormatError(bad_compressed_data) when its real size is more than its stream
// could ever give.
void check_entry(const TableEntry& entry, std::uint64_t archive_size);

// The window an entry's bytes pass through: the whole of a small one, a fixed
// size for a large one (larger for a compressed one, whose decoder keeps its
// look-behind at the front of each window).
std::size_t window_size(const TableEntry& entry) noexcept;

}  // namespace quarvel
