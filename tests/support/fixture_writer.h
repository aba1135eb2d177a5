// Builds db archives byte by byte for tests, fuzz seeds, samples and benchmarks:
// table records, an LZHUF encoder, the scrambler, LZO1X-compressed entries and
// chunk containers, well-formed or deliberately malformed. Test code only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/table_unscrambler.h"

namespace quarvel::fixture {

using Bytes = std::vector<std::byte>;

Bytes bytes_of(std::string_view text);
void put_u16le(Bytes& out, std::uint16_t value);
void put_u32le(Bytes& out, std::uint32_t value);

// One table record. entry_length defaults to name.size() + 16; set it to forge one.
struct Record {
  std::string name;
  std::uint32_t real_size = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t checksum = 0;
  std::uint32_t offset = 0;
  std::optional<std::uint16_t> entry_length;
};

// The decoded table: records back to back, no header, no terminator.
Bytes encode_records(std::span<const Record> records);

// Knobs for tests that need a particular stream. The defaults are the format.
struct LzhufOptions {
  bool matches = true;                  // false: literals only, one symbol per byte
  std::int32_t rebuild_weight = 16384;  // root weight at which the tree is rebuilt
};

// LZHUF bit stream (without the unpacked_size prefix) that decodes to exactly
// `plain`. Greedy longest-match search over the 4096-byte ring; the last byte is
// padded with zero bits.
Bytes lzhuf_encode(std::span<const std::byte> plain, const LzhufOptions& options = {});

// LZHUF stream (without the unpacked_size prefix) that decodes to `unit`
// (1 to 4096 bytes) followed by copies of it, at least `size` bytes in all:
// the unit as literals, then 60-byte matches one unit back, so the output
// grows by 60 bytes a match. Once the tree has learnt its one match symbol a
// match costs ten bits: the stream is about size / 48 bytes, written without
// a match search, which makes tables of gigabytes cheap to forge.
Bytes lzhuf_repeat(std::span<const std::byte> unit, std::uint64_t size);

// stored = permutation[plain] XOR key: the exact inverse of unscramble. Written
// independently of the library's unscrambler so that a shared mistake shows.
void scramble(std::span<std::byte> payload, ScrambleVariant variant);

// A table chunk's payload: u32le unpacked_size, then the LZHUF stream of
// `records_bytes`, scrambled as a whole unless the variant is Plain.
Bytes table_payload(std::span<const std::byte> records_bytes, ScrambleVariant variant);

// An LZO1X stream of real_size zero bytes (36 or more), made almost wholly of
// one match's length extension: about real_size / 255 bytes, the densest a
// stream can be.
Bytes lzo_zeros_stream(std::uint64_t real_size);

// LZO1X-1 compression with liblzo2.
Bytes lzo_compress(std::span<const std::byte> plain);

// Chunk container, written in order.
class ChunkWriter {
 public:
  ChunkWriter& chunk(std::uint32_t chunk_id, std::span<const std::byte> payload);
  ChunkWriter& header(std::uint32_t chunk_id, std::uint32_t chunk_size);  // header only
  ChunkWriter& raw(std::span<const std::byte> bytes);
  const Bytes& bytes() const noexcept { return bytes_; }
  std::size_t size() const noexcept { return bytes_.size(); }

 private:
  Bytes bytes_;
};

// A whole archive: one data chunk (id 2) holding every entry's stored bytes,
// then the table chunk. Entries with an offset are placed exactly there (it
// must not lie before the data written so far); the rest follow each other.
struct Entry {
  std::string name;
  Bytes data;
  bool compress = false;  // store LZO1X data (real size != compressed size)
  std::optional<std::uint32_t> offset;
};

struct ArchiveOptions {
  ScrambleVariant variant = ScrambleVariant::Plain;
  std::uint32_t table_chunk_id = 1;
  std::size_t leading_chunks = 0;  // empty chunks (id 3) before the data chunk
};

struct BuiltArchive {
  Bytes bytes;
  std::vector<Record> records;  // as written into the table, in entry order
};

BuiltArchive build_archive(std::span<const Entry> entries, const ArchiveOptions& options = {});

// Deterministic, realistic game-asset names ("textures\\terrain\\grass_04.dds"),
// a few with upper-case letters ("Interface\\hud\\Tooltip_02.png"), unique after
// lower-casing. Table keys are lower_name of these.
std::vector<std::string> asset_names(std::size_t count, std::uint32_t seed);

// Deterministic, compressible pseudo-asset content.
Bytes asset_data(std::size_t size, std::uint32_t seed);

void write_file(const std::filesystem::path& path, std::span<const std::byte> bytes);
// A file's bytes, whole; empty when it cannot be read.
Bytes read_file(const std::filesystem::path& path);

}  // namespace quarvel::fixture
