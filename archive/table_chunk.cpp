// Table chunks. A wrong variant usually shows in the payload's first four
// bytes, which are looked at before the rest is read.
#include "archive/table_chunk.h"

#include <cstdint>
#include <memory>

#include "archive/byte_reader.h"
#include "archive/format_error.h"
#include "archive/lzhuf_decoder.h"
#include "archive/table_decode.h"

namespace quarvel {

void check_table_head(std::span<const std::byte, 4> head, std::size_t payload_size, ScrambleVariant variant) {
  std::byte plain[4] = {head[0], head[1], head[2], head[3]};
  if (variant != ScrambleVariant::Plain) unscramble(plain, variant);
  const std::uint32_t unpacked_size = load_u32le(plain);
  if (payload_size < 4 || !lzhuf_output_reachable(payload_size - 4, unpacked_size)) throw FormatError(Fault::bitstack);
  if (!table_size_allowed(payload_size - 4, unpacked_size)) throw FormatError(Fault::table_too_large);
}

FileTable decode_table_chunk(std::span<std::byte> payload, ScrambleVariant variant) {
  if (variant != ScrambleVariant::Plain) unscramble(payload, variant);
  ByteReader reader(payload, Fault::table_chunk_too_short);
  const std::uint32_t unpacked_size = reader.u32le();
  BitStack bits(reader.bytes(payload.size() - 4));
  return decode_table(bits, unpacked_size);
}

FileTable read_table(const ArchiveBytes& archive, ScrambleVariant variant) {
  const TableChunk chunk = find_table_chunk(archive);
  std::byte head[4];
  if (!archive.read_at(chunk.offset, head)) throw FormatError(Fault::unpacked_index);
  check_table_head(head, chunk.size, variant);
  // The payload is needed only until it is decoded; unscrambling works in it.
  const auto payload = std::make_unique_for_overwrite<std::byte[]>(chunk.size);
  if (!archive.read_at(chunk.offset, {payload.get(), chunk.size})) throw FormatError(Fault::unpacked_index);
  return decode_table_chunk({payload.get(), chunk.size}, variant);
}

}  // namespace quarvel
