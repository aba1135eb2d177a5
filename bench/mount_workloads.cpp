// Writes the archives scripts/bench-mount.sh times quarvel-mount on: the
// extraction workloads of the main benchmark (20,000 small entries and four
// large ones of 1 GiB together, stored and compressed) and 200,000 one-byte
// entries for the time to a first listing; with --cache-only, the decode
// cache's: two compressed entries of 160 MiB (read in turn) and one of 4 GiB.
// Usage: quarvel_mount_workloads DIR [--listing-only | --cache-only]
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "tests/support/fixture_writer.h"

namespace {

using namespace quarvel;

constexpr std::size_t SMALL_COUNT = 20000;
constexpr std::size_t LARGE_COUNT = 4;
constexpr std::size_t LARGE_SIZE = std::size_t{256} << 20;
constexpr std::size_t LISTING_COUNT = 200000;
constexpr std::size_t TURN_SIZE = std::size_t{160} << 20;
constexpr std::size_t HUGE_SIZE = 0xFFFFFFFFu;  // the largest an entry can be

// Every entry is the same one byte: the tree is what is measured.
void write_listing_archive(const std::filesystem::path& path) {
  const fixture::Bytes data = fixture::bytes_of("x");
  std::vector<fixture::Record> records;
  for (std::string& name : fixture::asset_names(LISTING_COUNT, 0x11571u)) {
    records.push_back({std::move(name), 1, 1, 0, 8, {}});
  }
  fixture::ChunkWriter writer;
  writer.chunk(2, data);
  writer.chunk(1, fixture::table_payload(fixture::encode_records(records), ScrambleVariant::Plain));
  fixture::write_file(path, writer.bytes());
}

}  // namespace

int main(int argc, char** argv) {
  const bool listing_only = argc == 3 && std::string(argv[2]) == "--listing-only";
  const bool cache_only = argc == 3 && std::string(argv[2]) == "--cache-only";
  if (argc != 2 && !listing_only && !cache_only) {
    std::fputs("usage: quarvel_mount_workloads DIR [--listing-only | --cache-only]\n", stderr);
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    if (cache_only) {
      // Each in a folder of its own: the workload names its archive after its kind.
      std::filesystem::create_directories(dir / "in_turn");
      std::filesystem::create_directories(dir / "huge");
      bench::make_large_workload(dir / "in_turn", 2, TURN_SIZE, true);
      bench::make_large_workload(dir / "huge", 1, HUGE_SIZE, true);
      return 0;
    }
    for (const bool compressed : {false, true}) {
      if (listing_only) break;
      bench::make_small_workload(dir, SMALL_COUNT, compressed);
      bench::make_large_workload(dir, LARGE_COUNT, LARGE_SIZE, compressed);
    }
    write_listing_archive(dir / "listing_200000.db");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quarvel_mount_workloads: %s\n", e.what());
    return 1;
  }
  return 0;
}
