// Writes the archives that scripts/bench-host.sh extracts with quarvel-host,
// tar and bsdtar: small entries stored and compressed, many entries, a few
// large ones, and one compressed entry of 4 GiB - 1 bytes for the peak memory
// of extraction. Uses the fixture writer, so it is built with the benchmarks.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"

namespace fx = quarvel::fixture;

namespace {

// Sizes spread evenly over [low, high] KiB, from a fixed seed.
std::vector<fx::Entry> entries(std::size_t count, std::size_t low_kib, std::size_t high_kib, bool compress) {
  const std::vector<std::string> names = fx::asset_names(count, 7);
  std::vector<fx::Entry> out;
  out.reserve(count);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    const std::size_t size = low_kib * 1024 + state % ((high_kib - low_kib) * 1024 + 1);
    out.push_back({names[i], fx::asset_data(size, static_cast<std::uint32_t>(i)), compress, std::nullopt});
  }
  return out;
}

// One compressed entry of the largest real size a record can hold, its stream
// the densest one (about 16.8 MB): extraction must stream it, not buffer it.
fx::Bytes huge_entry_archive() {
  constexpr std::uint32_t REAL_SIZE = 0xFFFFFFFFu;
  constexpr std::uint32_t DATA_OFFSET = 8;  // right after the data chunk's header
  const fx::Bytes stream = fx::lzo_zeros_stream(REAL_SIZE);
  const std::vector<fx::Record> records = {
      {"movies\\intro_4g.bik", REAL_SIZE, static_cast<std::uint32_t>(stream.size()), 0, DATA_OFFSET, {}}};
  fx::ChunkWriter writer;
  writer.chunk(2, stream).chunk(1, fx::table_payload(fx::encode_records(records), quarvel::ScrambleVariant::Plain));
  return writer.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quarvel_host_workload small_stored|small_compressed|many|large|huge OUTPUT\n");
    return 2;
  }
  const std::string kind = argv[1];
  std::vector<fx::Entry> list;
  if (kind == "small_stored") list = entries(20000, 1, 16, false);
  if (kind == "small_compressed") list = entries(20000, 1, 16, true);
  if (kind == "many") list = entries(200000, 1, 4, false);
  if (kind == "large") {
    const std::vector<std::string> names = fx::asset_names(4, 9);
    for (std::uint32_t i = 0; i < 4; ++i) list.push_back({names[i], fx::asset_data(256u << 20, i), false, {}});
  }
  if (list.empty() && kind != "huge") {
    std::fprintf(stderr, "quarvel_host_workload: unknown workload '%s'\n", kind.c_str());
    return 2;
  }
  try {
    fx::write_file(argv[2], kind == "huge" ? huge_entry_archive() : fx::build_archive(list).bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quarvel_host_workload: %s\n", e.what());
    return 1;
  }
  return 0;
}
