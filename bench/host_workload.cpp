// Writes the archives that scripts/bench-host.sh extracts with quarvel-host,
// tar and bsdtar: small entries stored and compressed, many entries, a few
// large ones, and compressed entries of zeros (one of 4 GiB - 1 bytes, eight
// of 512 MiB) for the peak memory of extraction. Uses the fixture writer, so
// it is built with the benchmarks.
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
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

// Compressed entries of zeros, their streams back to back in one data chunk,
// each the densest one for its size: extraction must stream them, not buffer
// them. "huge" is one of the largest real size a record can hold (its stream
// about 16.8 MB); "wide" is eight of 512 MiB, for the memory of eight workers.
fx::Bytes zeros_archive(std::uint32_t count, std::uint32_t real_size) {
  constexpr std::uint32_t DATA_OFFSET = 8;  // right after the data chunk's header
  const fx::Bytes stream = fx::lzo_zeros_stream(real_size);
  const std::vector<std::string> names = fx::asset_names(count, 11);
  fx::Bytes data;
  std::vector<fx::Record> records;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t offset = DATA_OFFSET + std::uint64_t{i} * stream.size();
    if (offset + stream.size() > UINT32_MAX) throw std::length_error("the streams do not fit the data chunk");
    records.push_back({names[i], real_size, static_cast<std::uint32_t>(stream.size()), 0,
                       static_cast<std::uint32_t>(offset), {}});
    data.insert(data.end(), stream.begin(), stream.end());
  }
  fx::ChunkWriter writer;
  writer.chunk(2, data).chunk(1, fx::table_payload(fx::encode_records(records), quarvel::ScrambleVariant::Plain));
  return writer.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quarvel_host_workload small_stored|small_compressed|many|large|huge|wide OUTPUT\n");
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
  if (list.empty() && kind != "huge" && kind != "wide") {
    std::fprintf(stderr, "quarvel_host_workload: unknown workload '%s'\n", kind.c_str());
    return 2;
  }
  try {
    if (kind == "huge") {
      fx::write_file(argv[2], zeros_archive(1, 0xFFFFFFFFu));
    } else if (kind == "wide") {
      fx::write_file(argv[2], zeros_archive(8, 512u << 20));
    } else {
      fx::write_file(argv[2], fx::build_archive(list).bytes);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quarvel_host_workload: %s\n", e.what());
    return 1;
  }
  return 0;
}
