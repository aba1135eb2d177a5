// Writes the seed corpora of the fuzz targets, one folder per target below the
// folder named on the command line, from the fixture writer: every variant,
// empty, small and large tables, stored and compressed entries, LZO1X streams.
// Deterministic.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"

using namespace quarvel;
using namespace quarvel::fixture;

namespace {

namespace fs = std::filesystem;

struct Shape {
  const char* name;
  std::size_t entries;
  std::size_t entry_size;
  bool compress;
};

// Table sizes from none to a few thousand names; entry data kept small so
// that the seeds stay quick to execute.
constexpr Shape SHAPES[] = {
    {"empty", 0, 0, false},       {"one_stored", 1, 40, false}, {"one_compressed", 1, 300, true},
    {"mixed", 12, 120, false},    {"mixed_lzo", 12, 400, true}, {"big_table", 3000, 0, false},
};


std::vector<Entry> make_entries(const Shape& shape, std::uint32_t seed) {
  std::vector<Entry> entries;
  const std::vector<std::string> names = asset_names(shape.entries, seed);
  for (std::size_t i = 0; i < names.size(); ++i) {
    Entry e;
    e.name = names[i];
    // Vary the case so that lower-casing takes part; every third entry of a
    // compressed shape stays stored.
    if (i % 2 == 1 && !e.name.empty()) e.name[0] = static_cast<char>(e.name[0] & ~0x20);
    e.data = asset_data(shape.entry_size + i % 7, seed + static_cast<std::uint32_t>(i));
    e.compress = shape.compress && i % 3 != 2;
    entries.push_back(std::move(e));
  }
  if (shape.entries > 2) entries.push_back({"folder\\", {}, false, {}});
  return entries;
}

void put(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  write_file(dir / name, bytes);
}

Bytes with_prefix(std::initializer_list<std::uint32_t> words, std::uint8_t mode, const Bytes& tail) {
  Bytes out{std::byte{mode}};
  for (const std::uint32_t w : words) put_u32le(out, w);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  std::uint32_t seed = 1;
  constexpr ScrambleVariant VARIANTS[] = {ScrambleVariant::Plain, ScrambleVariant::ScrambledA,
                                          ScrambleVariant::ScrambledB};
  for (const Shape& shape : SHAPES) {
    for (const ScrambleVariant variant : VARIANTS) {
      const std::vector<Entry> entries = make_entries(shape, seed++);
      ArchiveOptions options;
      options.variant = variant;
      const BuiltArchive built = build_archive(entries, options);
      const std::string base = std::string(shape.name) + "_" + variant_name(variant);
      put(root / "open_archive", base, built.bytes);

      const Bytes records = encode_records(built.records);
      if (variant == ScrambleVariant::Plain) {
        put(root / "table", base, records);
        put(root / "lzhuf", base, table_payload(records, ScrambleVariant::Plain));
      }
      // One seed per entry kind for the view: offset and sizes as the table has them.
      for (std::size_t i = 0; i < built.records.size() && i < 3; ++i) {
        const Record& r = built.records[i];
        put(root / "entry_view", base + "_" + std::to_string(i),
            with_prefix({r.offset, r.compressed_size, r.real_size}, 0, built.bytes));
      }
    }
  }

  // Container shapes: leading chunks, the flagged table id, a table chunk first.
  const std::vector<Entry> few = make_entries(SHAPES[3], 99);
  ArchiveOptions flagged;
  flagged.table_chunk_id = 0x80000001u;
  flagged.leading_chunks = 3;
  put(root / "open_archive", "flagged_leading_chunks", build_archive(few, flagged).bytes);
  ArchiveOptions many;
  many.leading_chunks = 99;
  put(root / "open_archive", "ninety_nine_leading_chunks", build_archive(few, many).bytes);
  ChunkWriter table_first;
  table_first.chunk(1, table_payload(encode_records(std::vector<Record>{{"a", 0, 0, 0, 0, {}}}),
                                     ScrambleVariant::Plain));
  put(root / "open_archive", "table_first", table_first.bytes());

  // The decoder's literal examples: symbol 0, a match of spaces, a match from
  // the unwritten part of the ring.
  put(root / "lzhuf", "literal_zero", Bytes{std::byte{1}, {}, {}, {}, std::byte{0xC6}, {}});
  put(root / "lzhuf", "match_spaces",
      Bytes{std::byte{3}, {}, {}, {}, std::byte{0x8C}, std::byte{0}, std::byte{0}});
  put(root / "lzhuf", "match_far",
      Bytes{std::byte{3}, {}, {}, {}, std::byte{0x8C}, std::byte{0xFF}, std::byte{0xFC}});

  // Entry views over a plain blob: stored at odd offsets, compressed, empty.
  const Bytes blob = asset_data(9000, 7);
  const Bytes packed = lzo_compress(blob);
  put(root / "entry_view", "stored_odd_offset", with_prefix({4097, 3000, 3000}, 0, blob));
  put(root / "entry_view", "stored_empty", with_prefix({4096, 0, 0}, 0, blob));
  put(root / "entry_view", "compressed_whole",
      with_prefix({0, static_cast<std::uint32_t>(packed.size()), 9000}, 0, packed));
  put(root / "entry_view", "fitted", with_prefix({5, 600, 600}, 1, blob));

  // Streams for the LZO1X decoder: output size (which also picks the smallest
  // window), then a whole stream.
  const struct {
    const char* name;
    Bytes plain;
  } streams[] = {{"assets", asset_data(5000, 3)}, {"zeros", Bytes(40000)}, {"empty", Bytes{}}};
  for (const auto& s : streams) {
    Bytes seed_bytes;
    put_u32le(seed_bytes, static_cast<std::uint32_t>(s.plain.size()));
    const Bytes stream = lzo_compress(s.plain);
    seed_bytes.insert(seed_bytes.end(), stream.begin(), stream.end());
    put(root / "lzo1x_decode", s.name, seed_bytes);
  }

  // Larger windows, picked by the output size word (see
  // fuzz_lzo1x_decode.cpp): outputs of several windows' worth
  // through the smallest window, an odd one above it and one of a fourth of
  // the output.
  constexpr std::uint32_t SIZES = (1u << 20) + 1;
  Bytes padded_assets = asset_data(20000, 6);
  padded_assets.resize(300000);
  const struct {
    const char* name;
    Bytes plain;
    std::uint32_t window_pick;
  } sliding[] = {{"assets_smallest_window", asset_data(150000, 5), 1},
                 {"zeros_odd_window", Bytes(200000), 1 + 4 * 7},
                 {"padded_quarter_window", padded_assets, 3 + 4 * 3},
                 {"assets_exact_window", asset_data(5000, 3), 0}};
  for (const auto& s : sliding) {
    Bytes seed_bytes;
    put_u32le(seed_bytes, static_cast<std::uint32_t>(s.plain.size()) + s.window_pick * SIZES);
    const Bytes stream = lzo_compress(s.plain);
    seed_bytes.insert(seed_bytes.end(), stream.begin(), stream.end());
    put(root / "lzo1x_decode", s.name, seed_bytes);
  }
  return 0;
}
