// Compressed entries decoded for the mount's cache: a small one held in
// memory, a larger one decoded by a thread of its own into an unlinked
// temporary file and read back from it (or spliced from it into a reply) as
// soon as the bytes asked for are there, so that the kernel holds its pages,
// not the program, and no reader waits for more than it asks. Trusts the
// archive file only as far as the entry reader checks it.
#pragma once
#include <cstdint>

#include "archive/file_table.h"
#include "platform/archive_file.h"
#include "tools/mount/decode_cache.h"

namespace quarvel::mount {

// Decoded entries up to this size stay in memory.
inline constexpr std::uint32_t IN_MEMORY_LIMIT = 1u << 20;

// The entry's real bytes. A small entry is decoded before this returns, with
// the FormatErrors of make_entry_view; a larger one only has its region
// checked (the entry reader's FormatError) and is decoded meanwhile: its
// read() waits for the bytes it asks for, and fails, with failure() saying
// why, when the decode stops before them. NoRoom when no temporary file can be
// made (in TMPDIR, else in memory), or later as its failure when it cannot be
// written. `file` must stay open while the result lives.
DecodedPtr decode_entry(const platform::ArchiveFile& file, const TableEntry& entry);

}  // namespace quarvel::mount
