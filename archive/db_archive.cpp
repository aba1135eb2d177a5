// Archive container and opening. The archive is a bare sequence of chunks:
//
//   0   4   chunk_id    1 (top bit ignored) marks the table chunk
//   4   4   chunk_size  payload bytes; a skip takes it as signed 32-bit
//   8   n   payload     table chunk: u32 unpacked_size, then the LZHUF stream
//
// The file is read with a standard stream during construction only.
#include "archive/db_archive.h"

#include <cstdint>
#include <fstream>
#include <new>
#include <vector>

#include "archive/byte_reader.h"
#include "archive/format_error.h"
#include "archive/lzhuf_decoder.h"

namespace quarvel {
namespace {

constexpr std::uint32_t TABLE_CHUNK_ID = 1;
constexpr std::uint32_t CHUNK_ID_FLAG = 0x80000000u;
constexpr int MAX_SKIPPED_CHUNKS = 100;
constexpr std::uint32_t OUTPUT_RESERVE_FACTOR = 5;

bool read_u32(std::istream& in, std::uint32_t& value) {
  std::byte raw[4];
  if (!in.read(reinterpret_cast<char*>(raw), 4)) return false;
  value = load_u32le(std::span<const std::byte, 4>(raw));
  return true;
}

}  // namespace

void ChunkWalker::run(FileTable& table, const std::string& archive_path) {
  for (int skipped = 0;;) {
    std::uint32_t chunk_id = 0;
    std::uint32_t chunk_size = 0;
    if (!read_u32(in_, chunk_id)) throw FormatError(Fault::flag_field);
    if (!read_u32(in_, chunk_size)) throw FormatError(Fault::offset_field);
    if ((chunk_id & ~CHUNK_ID_FLAG) == TABLE_CHUNK_ID) {
      read_table_chunk(chunk_size, table, archive_path);
      return;
    }
    const std::streamoff target = static_cast<std::streamoff>(in_.tellg()) +
                                  static_cast<std::int32_t>(chunk_size);
    if (target < 0 || !in_.seekg(target)) throw FormatError(Fault::seek);
    if (++skipped > MAX_SKIPPED_CHUNKS) throw FormatError(Fault::too_many_seeks);
  }
}

void ChunkWalker::read_table_chunk(std::uint32_t chunk_size, FileTable& table,
                                   const std::string& archive_path) {
  if (chunk_size >= CHUNK_ID_FLAG) throw FormatError(Fault::table_chunk_too_large);
  // Allocate no more than the file can fill: a forged size fails as a short read.
  const std::streamoff here = in_.tellg();
  in_.seekg(0, std::ios::end);
  const std::streamoff file_end = in_.tellg();
  if (here < 0 || file_end < here || chunk_size > static_cast<std::uint64_t>(file_end - here))
    throw FormatError(Fault::unpacked_index);
  in_.seekg(here);

  std::vector<std::byte> payload(chunk_size);
  if (!in_.read(reinterpret_cast<char*>(payload.data()), static_cast<std::streamsize>(chunk_size)))
    throw FormatError(Fault::unpacked_index);
  if (chunk_size < 4) throw FormatError(Fault::table_chunk_too_short);
  if (variant_ != ScrambleVariant::Plain) unscramble(payload, variant_);

  const std::uint32_t unpacked_size = load_u32le(std::span<const std::byte>(payload).first<4>());
  BitStack bits(std::span<const std::byte>(payload).subspan(4));
  std::vector<std::byte> out;
  out.reserve(std::size_t{OUTPUT_RESERVE_FACTOR} * chunk_size);
  bits.decode(unpacked_size, out);
  parse_table(out, table, archive_path);
}

DbArchive::DbArchive(std::string_view path, ScrambleVariant variant) : archive_path(path) {
  std::ifstream in(archive_path, std::ios::in | std::ios::binary);
  ChunkWalker(in, variant).run(table, archive_path);
  cursor = table.begin();
}

std::unique_ptr<DbArchive> open_db_archive(std::string_view path) noexcept {
  for (const ScrambleVariant variant : TRIAL_ORDER) {
    try {
      return std::make_unique<DbArchive>(path, variant);
    } catch (...) {
      // A FormatError or exhausted memory ends this attempt; the next one starts afresh.
    }
  }
  return nullptr;
}

}  // namespace quarvel
