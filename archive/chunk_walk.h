// The archive container: a bare sequence of chunks, walked up to the first
// table chunk. Asks only for bytes at offsets, from whatever holds the archive.
//
//   0   4   chunk_id    1 (top bit ignored) marks the table chunk
//   4   4   chunk_size  payload bytes; a skip takes it as signed 32-bit
//   8   n   payload     table chunk: u32 unpacked_size, then the LZHUF stream
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace quarvel {

// What the walk asks of an archive: its size and its bytes at an offset.
class ArchiveBytes {
 public:
  virtual std::uint64_t size() const noexcept = 0;
  // Fills `out` from the bytes at offset; false when they cannot all be read.
  virtual bool read_at(std::uint64_t offset, std::span<std::byte> out) const noexcept = 0;

 protected:
  ~ArchiveBytes() = default;
};

// Where the table chunk's payload lies; at least 4 bytes, all inside the archive.
struct TableChunk {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

// The first table chunk, after at most 100 other chunks. FormatError with the
// fault of the first defect: flag_field or offset_field for a header that
// cannot be read, seek for a skip before the start, too_many_seeks,
// table_chunk_too_large, unpacked_index for a payload past the end,
// table_chunk_too_short.
TableChunk find_table_chunk(const ArchiveBytes& archive);

}  // namespace quarvel
