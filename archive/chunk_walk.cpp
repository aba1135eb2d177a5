// The chunk walk. A skip may land past the end of the archive, as a stream's
// seek may; the next header then cannot be read.
#include "archive/chunk_walk.h"

#include "archive/byte_reader.h"
#include "archive/format_error.h"

namespace quarvel {
namespace {

constexpr std::uint32_t TABLE_CHUNK_ID = 1;
constexpr std::uint32_t CHUNK_ID_FLAG = 0x80000000u;
constexpr int MAX_SKIPPED_CHUNKS = 100;
constexpr std::uint32_t CHUNK_HEADER = 8;

bool read_u32(const ArchiveBytes& archive, std::uint64_t at, std::uint32_t& value) {
  std::byte raw[4];
  if (!archive.read_at(at, raw)) return false;
  value = load_u32le(std::span<const std::byte, 4>(raw));
  return true;
}

TableChunk table_chunk_at(const ArchiveBytes& archive, std::uint64_t payload, std::uint32_t chunk_size) {
  if (chunk_size >= CHUNK_ID_FLAG) throw FormatError(Fault::table_chunk_too_large);
  // A forged size fails here, before anything is sized by it.
  if (payload > archive.size() || chunk_size > archive.size() - payload) throw FormatError(Fault::unpacked_index);
  if (chunk_size < 4) throw FormatError(Fault::table_chunk_too_short);
  return {payload, chunk_size};
}

}  // namespace

TableChunk find_table_chunk(const ArchiveBytes& archive) {
  std::uint64_t at = 0;
  for (int skipped = 0;;) {
    std::uint32_t chunk_id = 0;
    std::uint32_t chunk_size = 0;
    if (!read_u32(archive, at, chunk_id)) throw FormatError(Fault::flag_field);
    if (!read_u32(archive, at + 4, chunk_size)) throw FormatError(Fault::offset_field);
    at += CHUNK_HEADER;
    if ((chunk_id & ~CHUNK_ID_FLAG) == TABLE_CHUNK_ID) return table_chunk_at(archive, at, chunk_size);
    const std::int64_t target = static_cast<std::int64_t>(at) + static_cast<std::int32_t>(chunk_size);
    if (target < 0) throw FormatError(Fault::seek);
    at = static_cast<std::uint64_t>(target);
    if (++skipped > MAX_SKIPPED_CHUNKS) throw FormatError(Fault::too_many_seeks);
  }
}

}  // namespace quarvel
