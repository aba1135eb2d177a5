// Compressed entries decoded for the mount's cache: a small one held in
// memory, a larger one decoded by a thread of its own into an unnamed file of
// the cache folder and read back from it (or spliced from it into a reply) as
// soon as the bytes asked for are there, so that the kernel holds its pages,
// not the program, and no reader waits for more than it asks. An entry larger
// than the room one decode may take is held a part at a time, so that the
// cache stays within its size whatever the entry's size. Trusts the archive
// file only as far as the entry reader checks it.
#pragma once
#include <cstdint>

#include "archive/file_table.h"
#include "platform/archive_file.h"
#include "tools/mount/cache_folder.h"
#include "tools/mount/decode_cache.h"

namespace quarvel::mount {

// Decoded entries up to this size stay in memory.
inline constexpr std::uint32_t IN_MEMORY_LIMIT = 1u << 20;

// The entry's real bytes. A small entry is decoded before this returns, with
// the FormatErrors of make_entry_view; a larger one only has its region
// checked (the entry reader's FormatError) and is decoded meanwhile into
// a file of `folder` that holds at most `room` bytes of it (at least
// SMALLEST_CACHE_SIZE): its read() waits for the bytes it asks for, and
// fails, with failure() saying why, when the decode stops before them. An
// entry up to `room` is decoded to its end and kept whole; a larger one is
// decoded only a little further than its readers have asked, keeping its last
// `room` bytes decoded: bytes before those need another decode. NoRoom,
// naming the folder and the size, when the file cannot be made, or later as
// its failure when it cannot be written. `file` and `folder` must stay while
// the result lives.
DecodedPtr decode_entry(const platform::ArchiveFile& file, const TableEntry& entry, const CacheFolder& folder,
                        std::uint64_t room);

}  // namespace quarvel::mount
