// Workload writers. Table archives put a data chunk before the table chunk, as
// real archives do; record sizes and offsets are plausible but point nowhere.
#include "bench/workloads.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

#include "archive/file_table.h"

namespace quarvel::bench {
namespace {

// Chunk ids as written into each chunk header: the data chunk goes first in every archive written
// here, followed by the table chunk.
constexpr std::uint32_t DATA_CHUNK_ID = 2;
constexpr std::uint32_t TABLE_CHUNK_ID = 1;

// Xor-shifts and multiplications by odd constants are each invertible modulo 2^32, so distinct
// indices give distinct, reproducible pseudo-random words.
std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// The layout of TableWorkload::plain_payload: the decoded record size as u32le, followed by the
// LZHUF stream of those bytes.
Bytes table_chunk_payload(const Bytes& records_bytes) {
  Bytes payload;
  fixture::put_u32le(payload, static_cast<std::uint32_t>(records_bytes.size()));
  const Bytes stream = fixture::lzhuf_encode(records_bytes);
  payload.insert(payload.end(), stream.begin(), stream.end());
  return payload;
}

// Eight bytes, u32le id then u32le size, written straight to the stream so that
// make_large_workload never holds the whole file in memory.
void write_chunk_header(std::ofstream& out, std::uint32_t id, std::uint32_t size) {
  Bytes header;
  fixture::put_u32le(header, id);
  fixture::put_u32le(header, size);
  out.write(reinterpret_cast<const char*>(header.data()), 8);
}

void write_bytes(std::ofstream& out, const Bytes& bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// For example "movies\\cutscene_0.bik" becomes "movies_cutscene_0.bik"; both separators are
// flattened so names from either host match.
std::string dest_name_of(std::string_view entry_name) {
  std::string name = lower_name(entry_name);
  std::replace(name.begin(), name.end(), '\\', '_');
  std::replace(name.begin(), name.end(), '/', '_');  // the Linux host lists '/'
  return name;
}

TableWorkload make_table_workload(const std::filesystem::path& dir, std::size_t records) {
  TableWorkload w;
  w.records = records;
  // The seed depends on the record count, so each count gets its own set of names.
  const std::vector<std::string> names = fixture::asset_names(records, 0x5EED0000u + static_cast<std::uint32_t>(records));
  std::vector<fixture::Record> table;
  table.reserve(records);
  // Offsets start just past an 8-byte chunk header and grow by each stored size, so the records
  // lie back to back.
  std::uint32_t offset = 8;
  for (std::size_t i = 0; i < records; ++i) {
    const std::uint32_t h = mix(static_cast<std::uint32_t>(i));
    // Real sizes run from 512 to 512 + 2^20 - 1; for example h % 2^20 = 1000 gives 1512, which is
    // stored as 773 when compressed.
    const std::uint32_t real = 512 + h % (1u << 20);
    // 86 of the 256 top-byte values are multiples of 3, so about two entries in three are
    // compressed.
    const bool compressed = (h >> 24) % 3 != 0;
    const std::uint32_t stored = compressed ? real / 2 + 17 : real;
    table.push_back(fixture::Record{names[i], real, stored, mix(h), offset, std::nullopt});
    offset += stored;
  }
  std::map<std::string, std::uint32_t> reference;
  // Names that collide after lower_name keep only the last offset, as the map's assignment
  // overwrites.
  for (const fixture::Record& r : table) reference[lower_name(r.name)] = r.offset;
  w.expected.assign(reference.begin(), reference.end());
  const Bytes records_bytes = fixture::encode_records(table);
  // This is the size before compression, the unpacked_size written at the front of the payload.
  w.decoded_size = records_bytes.size();
  w.plain_payload = table_chunk_payload(records_bytes);

  // A modest data chunk in front: the walk skips it with one seek.
  const Bytes data(64 * 1024, std::byte{0x5A});
  // Each variant scrambles its own copy of the plain payload; its path is stored at the variant's
  // value, e.g. "table_200000_plain.db".
  for (const ScrambleVariant v : {ScrambleVariant::ScrambledA, ScrambleVariant::ScrambledB, ScrambleVariant::Plain}) {
    Bytes payload = w.plain_payload;
    if (v != ScrambleVariant::Plain) fixture::scramble(payload, v);
    fixture::ChunkWriter writer;
    writer.chunk(DATA_CHUNK_ID, data).chunk(TABLE_CHUNK_ID, payload);
    const char* tag = v == ScrambleVariant::Plain ? "plain" : v == ScrambleVariant::ScrambledA ? "a" : "b";
    const auto path = dir / ("table_" + std::to_string(records) + "_" + tag + ".db");
    fixture::write_file(path, writer.bytes());
    w.archive[static_cast<std::size_t>(v)] = path;
  }
  return w;
}

ExtractWorkload make_small_workload(const std::filesystem::path& dir, std::size_t count, bool compressed) {
  const std::vector<std::string> names = fixture::asset_names(count, 0xF11E5u);
  std::vector<fixture::Entry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Sizes run from 1024 to 16384 bytes inclusive. The contents depend only on the index, so the
    // stored and compressed forms hold the same bytes.
    const std::uint32_t h = mix(static_cast<std::uint32_t>(i) + 77u);
    const std::size_t size = 1024 + h % (15 * 1024 + 1);
    entries.push_back(fixture::Entry{names[i], fixture::asset_data(size, h), compressed, std::nullopt});
  }
  const fixture::BuiltArchive built = fixture::build_archive(entries);

  ExtractWorkload w;
  w.compressed = compressed;
  w.archive = dir / (compressed ? "small_compressed.db" : "small_stored.db");
  fixture::write_file(w.archive, built.bytes);

  // Listing order is key order: sort entry indices by lower-cased name.
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::vector<std::string> keys(count);
  for (std::size_t i = 0; i < count; ++i) keys[i] = lower_name(names[i]);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  for (const std::size_t i : order) {
    w.dest_names.push_back(dest_name_of(names[i]));
    w.total_real += entries[i].data.size();
    if (compressed) {
      // built.records stays in entry order, so i picks this entry's compressed bytes exactly as
      // they lie in the archive.
      const std::size_t at = built.records[i].offset;
      w.stored.emplace_back(built.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            built.bytes.begin() + static_cast<std::ptrdiff_t>(at + built.records[i].compressed_size));
    }
    // The data is moved only after its size has been added to total_real above.
    w.contents.push_back(std::move(entries[i].data));
  }
  return w;
}

ExtractWorkload make_large_workload(const std::filesystem::path& dir, std::size_t count,
                                    std::size_t entry_size, bool compressed) {
  ExtractWorkload w;
  w.compressed = compressed;
  w.archive = dir / (compressed ? "large_compressed.db" : "large_stored.db");
  std::vector<fixture::Record> records;
  std::vector<Bytes> stored;
  std::size_t data_size = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes content = fixture::asset_data(entry_size, 0xB16u + static_cast<std::uint32_t>(i));
    Bytes packed = compressed ? fixture::lzo_compress(content) : Bytes{};
    const std::size_t stored_size = compressed ? packed.size() : content.size();
    const std::string name = "movies\\cutscene_" + std::to_string(i) + ".bik";
    // The data chunk's 8-byte header opens the file, so entry i begins at 8 plus the stored sizes
    // before it; for example, with 1000-byte stored entries, entry 1 sits at 1008.
    records.push_back(fixture::Record{name, static_cast<std::uint32_t>(content.size()),
                                      static_cast<std::uint32_t>(stored_size), 0,
                                      static_cast<std::uint32_t>(8 + data_size), std::nullopt});
    data_size += stored_size;
    w.dest_names.push_back(dest_name_of(name));
    w.total_real += content.size();
    w.contents.push_back(std::move(content));
    if (compressed) w.stored.push_back(std::move(packed));
  }
  // The 32-bit casts of data_size and the offsets below rely on this check.
  if (data_size + 8 > 0xFFFFFFFFu) throw std::runtime_error("large workload exceeds 32-bit offsets");

  std::ofstream out(w.archive, std::ios::binary | std::ios::trunc);
  write_chunk_header(out, DATA_CHUNK_ID, static_cast<std::uint32_t>(data_size));
  // w.stored is filled only when compressed is set, so it is indexed only then.
  for (std::size_t i = 0; i < count; ++i) write_bytes(out, compressed ? w.stored[i] : w.contents[i]);
  const Bytes payload = table_chunk_payload(fixture::encode_records(records));
  write_chunk_header(out, TABLE_CHUNK_ID, static_cast<std::uint32_t>(payload.size()));
  write_bytes(out, payload);
  // A failed write leaves the stream failed, so one check after all the writes covers every one of
  // them.
  if (!out) throw std::runtime_error("cannot write " + w.archive.string());
  // The names sort by their number, which is also the order written.
  return w;
}

}  // namespace quarvel::bench
