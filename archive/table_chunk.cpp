// Table decoding. A wrong variant's unscrambling yields garbage that decodes
// to garbage, often as long as a real table: a record length out of range
// among the first bytes dooms the attempt, so the decode stops there rather
// than at its end.
#include "archive/table_chunk.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "archive/byte_reader.h"
#include "archive/format_error.h"
#include "archive/lzhuf_decoder.h"

namespace quarvel {
namespace {

constexpr std::uint32_t OUTPUT_RESERVE_FACTOR = 5;

class RecordLengthWatcher final : public DecodeWatcher {
 public:
  void produced(std::span<const std::byte> bytes) override { next_ = check_record_lengths(bytes, next_); }

 private:
  std::size_t next_ = 0;  // where the first record not yet checked starts
};

}  // namespace

bool table_head_plausible(std::span<const std::byte, 4> head, std::size_t payload_size,
                          ScrambleVariant variant) noexcept {
  std::byte plain[4] = {head[0], head[1], head[2], head[3]};
  if (variant != ScrambleVariant::Plain) unscramble(plain, variant);
  return payload_size >= 4 && lzhuf_output_reachable(payload_size - 4, load_u32le(plain));
}

FileTable decode_table_chunk(std::span<std::byte> payload, ScrambleVariant variant) {
  if (variant != ScrambleVariant::Plain) unscramble(payload, variant);
  ByteReader reader(payload, Fault::table_chunk_too_short);
  const std::uint32_t unpacked_size = reader.u32le();
  const std::span<const std::byte> stream = reader.bytes(payload.size() - 4);
  // The decoded bytes are needed only until their names are copied
  // (parse_table frees them). Never more than the decode can grow to, and
  // summed in 64 bits: five times a large chunk wraps a 32-bit size_t.
  std::vector<std::byte> out;
  const std::uint64_t reservation =
      std::min(std::uint64_t{OUTPUT_RESERVE_FACTOR} * payload.size(), lzhuf_output_capacity(unpacked_size));
  if (reservation > out.max_size()) throw std::bad_alloc();  // a table this build cannot hold
  out.reserve(static_cast<std::size_t>(reservation));
  RecordLengthWatcher watcher;
  BitStack(stream).decode(unpacked_size, out, &watcher);
  return parse_table(std::move(out));
}

FileTable read_table(const ArchiveBytes& archive, ScrambleVariant variant) {
  const TableChunk chunk = find_table_chunk(archive);
  std::byte head[4];
  if (!archive.read_at(chunk.offset, head)) throw FormatError(Fault::unpacked_index);
  if (!table_head_plausible(head, chunk.size, variant)) throw FormatError(Fault::bitstack);
  // The payload is needed only until it is decoded; unscrambling works in it.
  const auto payload = std::make_unique_for_overwrite<std::byte[]>(chunk.size);
  if (!archive.read_at(chunk.offset, {payload.get(), chunk.size})) throw FormatError(Fault::unpacked_index);
  return decode_table_chunk({payload.get(), chunk.size}, variant);
}

}  // namespace quarvel
