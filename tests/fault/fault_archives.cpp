// Helpers of the fault tests; they trust the fixture writer for well-formed
// archives and build the forged parts themselves.
#include "tests/fault/fault_archives.h"

namespace quarvel::test {

using fixture::Bytes;

Bytes archive_with_records(std::span<const std::byte> data, std::span<const fixture::Record> records) {
  fixture::ChunkWriter writer;
  writer.chunk(2, data);
  writer.chunk(1, fixture::table_payload(fixture::encode_records(records), ScrambleVariant::Plain));
  return writer.bytes();
}

std::vector<fixture::Entry> sample_entries(std::uint32_t seed, std::size_t count) {
  std::vector<fixture::Entry> entries;
  const auto names = fixture::asset_names(count, seed);
  for (std::size_t i = 0; i < names.size(); ++i) {
    fixture::Entry e;
    e.name = names[i];
    e.data = fixture::asset_data(200 + 700 * i, seed * 31 + static_cast<std::uint32_t>(i));
    e.compress = i % 2 == 1;
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace quarvel::test
