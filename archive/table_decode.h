// A table chunk's stream into its FileTable: the records are parsed as the
// decoder produces them, so the decoded table is never held whole, and a table
// whose declared size is out of all proportion to its stream is refused before
// any of it is decoded. Trusts the decoder and the parser.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/file_table.h"
#include "archive/lzhuf_decoder.h"

namespace quarvel {

// Real tables decode to about twice their stream: names share their folders,
// but sizes, checksums and offsets hardly compress (1.9 times for 200,000
// entries of game-asset names). A stream can give 48 times its size, which is
// what a table of repeated records comes near: 1 GiB from a 27 MB chunk took
// seconds and gigabytes to open. So a table may declare at most 8 times its
// stream, four times what real ones need, or 16 MiB whatever its stream: a
// small table of any shape opens, and decoding 16 MiB costs a fraction of a
// second and a few tens of MB at most.
inline constexpr std::uint64_t MAX_TABLE_EXPANSION = 8;
inline constexpr std::uint32_t TABLE_SIZE_FLOOR = std::uint32_t{16} << 20;

// False when unpacked_size is beyond what a table of stream_bytes may declare.
bool table_size_allowed(std::size_t stream_bytes, std::uint32_t unpacked_size) noexcept;

// The table the stream at bits decodes to, parsed as it is decoded; the
// faults of BitStack::decode and parse_table, in the order they arise, and
// FormatError(table_too_large) for a size table_size_allowed refuses, after
// the decoder's own test and before any bit is read.
FileTable decode_table(BitStack& bits, std::uint32_t unpacked_size);

}  // namespace quarvel
