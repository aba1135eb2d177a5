// Compressed entries decoded for the mount's cache: a small one held in
// memory, a larger one written window by window into an unlinked temporary
// file and read back with pread, so that the kernel holds its pages, not the
// program. Trusts the archive file only as far as read_entry checks it.
#pragma once
#include <cstdint>

#include "archive/file_table.h"
#include "platform/archive_file.h"
#include "tools/mount/decode_cache.h"

namespace quarvel::mount {

// Decoded entries up to this size stay in memory.
inline constexpr std::uint32_t IN_MEMORY_LIMIT = 1u << 20;

// The entry's real bytes. FormatError as make_entry_view gives it; NoRoom when
// no temporary file can be made (in TMPDIR, else in memory) or written.
DecodedPtr decode_entry(const platform::ArchiveFile& file, const TableEntry& entry);

}  // namespace quarvel::mount
