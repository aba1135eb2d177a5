// The table chunk's payload turned into the file table: unscrambled as its
// variant says, LZHUF-decoded, its records parsed. Bytes in, table out.
//
//   0   4   unpacked_size  decoded size of the records
//   4   n   LZHUF stream
#pragma once
#include <cstddef>
#include <span>

#include "archive/chunk_walk.h"
#include "archive/file_table.h"
#include "archive/table_unscrambler.h"

namespace quarvel {

// What the payload's first four bytes, as `variant` unscrambles them, tell
// of the table: FormatError(bitstack) for an unpacked_size that no stream of
// payload_size - 4 bytes can reach, table_too_large for one more than such a
// stream may declare (table_size_allowed). A wrong variant usually shows
// here, before the rest of the payload is read.
void check_table_head(std::span<const std::byte, 4> head, std::size_t payload_size, ScrambleVariant variant);

// The table of a whole payload (at least 4 bytes), unscrambled in place for a
// scrambled variant, its records parsed as they are decoded (decode_table).
// FormatError at the first defect: bitstack for a stream that cannot give
// unpacked_size bytes, table_too_large, entry_length, entry_too_short or
// bad_index for a malformed record.
FileTable decode_table_chunk(std::span<std::byte> payload, ScrambleVariant variant);

// The table of a whole archive read as `variant`: its table chunk found, its
// payload read (a wrong variant usually fails on its first four bytes, before
// the rest is read) and decoded. FormatError at the first defect, the read of
// a payload that cannot be read failing as unpacked_index.
FileTable read_table(const ArchiveBytes& archive, ScrambleVariant variant);

}  // namespace quarvel
